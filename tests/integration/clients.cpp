// The stream and datagram clients made with clnt_transport_create against
// the harness's peers: every procedure of the Remote Tea test program over
// tcp, udp, tcp6 and udp6, the refusals it maps, time behaviour measured on
// the wire, the misbehaving peers, AUTH_SYS with the short-hand credential,
// threads, and the slot limit with real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>  // POSIX only: the descriptor limit for the 1024-client case
#endif

#include "client/transport_create.h"
#include "frame/alloc.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "rpc/auth.h"
#include "support/peers.h"
#include "support/program_calls.h"
#include "support/timing.h"
#include "support/transport_case.h"
#include "transport/netconfig.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
namespace proc = norv_test::test_proc;

namespace {

// ---- Transports, addresses and clients ---------------------------------------

using norv_test::address_of;
using norv_test::entry_for;
using norv_test::transport_case;

net_address net_of(sys::sockaddr_any &a)
{
    net_address n{};
    n.maxlen = sizeof a;
    n.len = a.family == sys::af_inet ? 16 : 28;
    n.bytes = a.bytes;
    return n;
}

// A client of the transport for the test program (or another port of the
// peers' host), made the way the library makes its own.
client_handle *make_client(const transport_case &t, uint16_t port = 0, uint32_t version = 0)
{
    const auto &p = norv_test::peers();
    if (port == 0)
        port = t.stream ? p.tcp_port : p.udp_port;
    sys::sockaddr_any address =
        address_of(t.family, t.family == sys::af_inet ? p.host : p.host6, port);
    net_address server = net_of(address);
    norv::netconfig entry = entry_for(t);
    return norv::clnt_transport_create(sys::invalid_socket, &entry, &server, p.program,
                                       version != 0 ? version : p.version_high, 0, 0);
}

const norv_timeval five_seconds{5, 0};

// ---- Filters of the test program's procedures --------------------------------

struct two_ints {
    int32_t a, b;
};
norv_bool NORV_CALL xdr_two_ints(xdr_stream *s, void *o)
{
    auto *v = static_cast<two_ints *>(o);
    return xdr_int(s, &v->a) && xdr_int(s, &v->b);
}

struct three_words {
    uint32_t a, b, c;
};
norv_bool NORV_CALL xdr_three_words(xdr_stream *s, void *o)
{
    auto *v = static_cast<three_words *>(o);
    return xdr_u_int(s, &v->a) && xdr_u_int(s, &v->b) && xdr_u_int(s, &v->c);
}

struct opaque_data {
    uint8_t *bytes;
    uint32_t length;
};
constexpr uint32_t opaque_limit = 16u << 20;
norv_bool NORV_CALL xdr_opaque_data(xdr_stream *s, void *o)
{
    auto *v = static_cast<opaque_data *>(o);
    return norv::xdr_bytes(s, &v->bytes, &v->length, opaque_limit);
}

struct credential_answer {
    int32_t flavor;
    uint32_t stamp;
    char *machine;
    uint32_t uid, gid;
    uint32_t gid_count;
    int32_t *gids;
    uint8_t *short_body;
    uint32_t short_length;
};
norv_bool NORV_CALL xdr_credential_answer(xdr_stream *s, void *o)
{
    auto *c = static_cast<credential_answer *>(o);
    if (!xdr_int(s, &c->flavor))
        return 0;
    if (c->flavor == AUTH_SYS)
        return xdr_u_int(s, &c->stamp) && norv::xdr_unbounded_string(s, &c->machine) &&
               xdr_u_int(s, &c->uid) && xdr_u_int(s, &c->gid) &&
               norv::xdr_array(s, &c->gids, &c->gid_count, 16, sizeof(int32_t), xdr_int);
    if (c->flavor == AUTH_SHORT)
        return norv::xdr_bytes(s, &c->short_body, &c->short_length, 400);
    return 1;
}

rpc_status add(client_handle *client, int32_t a, int32_t b, int32_t *sum,
               norv_timeval timeout = five_seconds)
{
    two_ints operands{a, b};
    return client->ops->call(client, proc::add, xdr_two_ints, &operands, xdr_int, sum, timeout);
}

rpc_status null_call(client_handle *client, norv_timeval timeout = five_seconds)
{
    return client->ops->call(client, proc::null, xdr_void, nullptr, xdr_void, nullptr, timeout);
}

// Calls of proc from this client's address and port, as the server counts.
// A datagram client's total time, when set, is lifted for the question.
uint32_t tally(client_handle *client, uint32_t of_proc)
{
    uint32_t count = 0xFFFFFFFFu;
    norv_timeval retry{};
    bool datagram = client->ops->control(client, CTL_GET_RETRY_TIMEOUT, &retry) != 0;
    norv_timeval saved{};
    client->ops->control(client, CTL_GET_TIMEOUT, &saved);
    norv_timeval unset{-1, -1};
    if (datagram)
        client->ops->control(client, CTL_SET_TIMEOUT, &unset);
    EXPECT_EQ(client->ops->call(client, proc::tally, xdr_u_int, &of_proc, xdr_u_int, &count,
                                five_seconds),
              RS_SUCCESS);
    if (datagram)
        client->ops->control(client, CTL_SET_TIMEOUT, &saved);
    return count;
}

rpc_error error_of(client_handle *client)
{
    rpc_error e{};
    client->ops->get_error(client, &e);
    return e;
}

class Clients : public ::testing::TestWithParam<transport_case> {
protected:
    void SetUp() override
    {
        NORV_REQUIRE_PEERS();
        client_ = make_client(GetParam());
        ASSERT_NE(client_, nullptr) << norv_test::create_error_line("clnt_transport_create");
    }
    void TearDown() override
    {
        if (client_ != nullptr)
            client_->ops->destroy(client_);
    }
    client_handle *client_ = nullptr;
};

}  // namespace

// ---- Every procedure ---------------------------------------------------------

TEST_P(Clients, EveryProcedureAnswersAndDecodedResultsAreFreed)
{
    client_handle *c = client_;
    EXPECT_STREQ(c->netid, GetParam().netid);

    // The hot path: a null call and a call whose results need no memory
    // allocate nothing.
    uint64_t before = norv::mem_allocation_count();
    EXPECT_EQ(null_call(c), RS_SUCCESS);
    int32_t sum = 0;
    EXPECT_EQ(add(c, 40, 2, &sum), RS_SUCCESS);
    EXPECT_EQ(norv::mem_allocation_count(), before);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(add(c, 0x7FFFFFFF, 1, &sum), RS_SUCCESS);
    EXPECT_EQ(sum, static_cast<int32_t>(0x80000000u));

    const char *text = "over every transport";
    char *echoed = nullptr;
    ASSERT_EQ(c->ops->call(c, proc::echo, norv::xdr_unbounded_string, &text,
                           norv::xdr_unbounded_string, &echoed, five_seconds),
              RS_SUCCESS);
    EXPECT_STREQ(echoed, text);
    EXPECT_TRUE(c->ops->free_results(c, norv::xdr_unbounded_string, &echoed));
    EXPECT_EQ(echoed, nullptr);

    uint32_t ms = 50, waited = 0;
    EXPECT_EQ(c->ops->call(c, proc::delay, xdr_u_int, &ms, xdr_u_int, &waited, five_seconds),
              RS_SUCCESS);
    EXPECT_EQ(waited, 50u);

    uint32_t n = 5000;
    opaque_data blob{};
    ASSERT_EQ(c->ops->call(c, proc::blob, xdr_u_int, &n, xdr_opaque_data, &blob, five_seconds),
              RS_SUCCESS);
    ASSERT_EQ(blob.length, n);
    bool pattern = true;
    for (uint32_t i = 0; i < n; ++i)
        pattern = pattern && blob.bytes[i] == norv_test::blob_byte(i);
    EXPECT_TRUE(pattern);

    // The decoded blob goes straight back as SINK's and DIGEST's argument.
    uint32_t length = 0, digest = 0;
    EXPECT_EQ(c->ops->call(c, proc::sink, xdr_opaque_data, &blob, xdr_u_int, &length, five_seconds),
              RS_SUCCESS);
    EXPECT_EQ(length, n);
    EXPECT_EQ(
        c->ops->call(c, proc::digest, xdr_opaque_data, &blob, xdr_u_int, &digest, five_seconds),
        RS_SUCCESS);
    EXPECT_EQ(digest, norv_test::fnv1a(blob.bytes, blob.length));
    EXPECT_TRUE(c->ops->free_results(c, xdr_opaque_data, &blob));
    EXPECT_EQ(blob.bytes, nullptr);

    credential_answer who{};
    ASSERT_EQ(
        c->ops->call(c, proc::whoami, xdr_void, nullptr, xdr_credential_answer, &who, five_seconds),
        RS_SUCCESS);
    EXPECT_EQ(who.flavor, AUTH_NONE);
    c->ops->free_results(c, xdr_credential_answer, &who);

    norv_test::where_answer where = norv_test::call_where(c);
    ASSERT_EQ(where.status, RS_SUCCESS);
    EXPECT_EQ(where.netid, GetParam().netid);

    EXPECT_EQ(c->ops->call(c, proc::noreply, xdr_void, nullptr, xdr_void, nullptr, {0, 300000}),
              RS_TIMED_OUT);
    // A stream client's wait now stays at the 300 ms of that call; give the
    // next calls their time back.
    norv_timeval normal = five_seconds;
    if (GetParam().stream)
        c->ops->control(c, CTL_SET_TIMEOUT, &normal);
    EXPECT_EQ(add(c, 1, 1, &sum), RS_SUCCESS);
}

TEST_P(Clients, UnknownProcedureVersionAndProgramAreRefused)
{
    client_handle *c = client_;
    EXPECT_EQ(c->ops->call(c, 99, xdr_void, nullptr, xdr_void, nullptr, five_seconds),
              RS_PROC_UNAVAIL);

    uint32_t version = 3;
    ASSERT_TRUE(c->ops->control(c, CTL_SET_VERS, &version));
    EXPECT_EQ(null_call(c), RS_PROG_VERS_MISMATCH);
    rpc_error e = error_of(c);
    EXPECT_EQ(e.u1.low_version, norv_test::peers().version_low);
    EXPECT_EQ(e.u2.high_version, norv_test::peers().version_high);

    version = norv_test::peers().version_low;
    ASSERT_TRUE(c->ops->control(c, CTL_SET_VERS, &version));
    EXPECT_EQ(null_call(c), RS_SUCCESS);
    uint32_t program = norv_test::peers().program + 1;
    ASSERT_TRUE(c->ops->control(c, CTL_SET_PROG, &program));
    EXPECT_EQ(null_call(c), RS_PROG_UNAVAIL);
}

// FAIL refuses the call as its arguments say; each refusal maps onto its
// status and details.
TEST_P(Clients, FailKindsMapOntoTheError)
{
    namespace kind = norv_test::fail_kind;
    struct row {
        three_words args;
        rpc_status status;
        uint32_t detail1, detail2;  // checked when not 0xFFFFFFFF
    };
    const uint32_t any = 0xFFFFFFFFu;
    const row rows[] = {
        {{kind::system_err, 0, 0}, RS_SYSTEM_ERROR, any, any},
        {{kind::garbage_args, 0, 0}, RS_CANT_DECODE_ARGS, any, any},
        {{kind::auth_error, AUTH_TOOWEAK, 0}, RS_AUTH_ERROR, AUTH_TOOWEAK, any},
        {{kind::auth_error, AUTH_BADCRED, 0}, RS_AUTH_ERROR, AUTH_BADCRED, any},
        {{kind::proc_unavail, 0, 0}, RS_PROC_UNAVAIL, any, any},
        {{kind::prog_unavail, 0, 0}, RS_PROG_UNAVAIL, any, any},
        {{kind::prog_mismatch, 3, 7}, RS_PROG_VERS_MISMATCH, 3, 7},
        {{kind::rpc_mismatch, 0, 0}, RS_VERS_MISMATCH, 2, 2},
    };
    for (const row &r : rows) {
        three_words args = r.args;
        EXPECT_EQ(client_->ops->call(client_, proc::fail, xdr_three_words, &args, xdr_void, nullptr,
                                     five_seconds),
                  r.status)
            << "kind " << r.args.a;
        rpc_error e = error_of(client_);
        if (r.detail1 != any) {
            EXPECT_EQ(static_cast<uint32_t>(e.u1.detail1), r.detail1) << "kind " << r.args.a;
        }
        if (r.detail2 != any) {
            EXPECT_EQ(static_cast<uint32_t>(e.u2.detail2), r.detail2) << "kind " << r.args.a;
        }
    }
    int32_t sum = 0;
    EXPECT_EQ(add(client_, 2, 3, &sum), RS_SUCCESS);  // still usable
}

// ---- AUTH_SYS and the short-hand credential -----------------------------------

TEST_P(Clients, UnixCredentialsAndTheShortHandCycle)
{
    client_handle *c = client_;
    auth_handle *unix_auth = norv::authunix_create_local();
    ASSERT_NE(unix_auth, nullptr);
    auth_handle *none = c->auth;
    c->auth = unix_auth;

    credential_answer who{};
    ASSERT_EQ(
        c->ops->call(c, proc::whoami, xdr_void, nullptr, xdr_credential_answer, &who, five_seconds),
        RS_SUCCESS);
    ASSERT_EQ(who.flavor, AUTH_SYS);
    char name[65] = {};
    ASSERT_EQ(sys::host_name(name, sizeof name - 1), 0);
    EXPECT_STREQ(who.machine, name);
    EXPECT_EQ(who.uid, 0u);
    EXPECT_EQ(who.gid, 0u);
    ASSERT_EQ(who.gid_count, 1u);
    EXPECT_EQ(who.gids[0], 0);
    uint32_t first_stamp = who.stamp;
    c->ops->free_results(c, xdr_credential_answer, &who);

    // SHORT hands out a short-hand credential good for one call; the client
    // adopts it from the verifier.
    uint32_t accepts = 1;
    ASSERT_EQ(c->ops->call(c, proc::short_, xdr_u_int, &accepts, xdr_void, nullptr, five_seconds),
              RS_SUCCESS);
    ASSERT_EQ(
        c->ops->call(c, proc::whoami, xdr_void, nullptr, xdr_credential_answer, &who, five_seconds),
        RS_SUCCESS);
    EXPECT_EQ(who.flavor, AUTH_SHORT);
    EXPECT_EQ(who.short_length, 8u);
    c->ops->free_results(c, xdr_credential_answer, &who);

    // The next call's short-hand credential is rejected; the client refreshes
    // to the full credential and sends again, and the call succeeds.
    ASSERT_EQ(
        c->ops->call(c, proc::whoami, xdr_void, nullptr, xdr_credential_answer, &who, five_seconds),
        RS_SUCCESS);
    EXPECT_EQ(who.flavor, AUTH_SYS);
    EXPECT_GE(who.stamp, first_stamp);
    c->ops->free_results(c, xdr_credential_answer, &who);

    c->auth = none;
    unix_auth->ops->destroy(unix_auth);
}

// ---- Time ----------------------------------------------------------------------

// A call of 500 ms succeeds against a reply that takes 100 ms.
TEST_P(Clients, HalfSecondTimeoutSucceedsAgainstAShortDelay)
{
    uint32_t ms = 100, waited = 0;
    EXPECT_EQ(
        client_->ops->call(client_, proc::delay, xdr_u_int, &ms, xdr_u_int, &waited, {0, 500000}),
        RS_SUCCESS);
    EXPECT_EQ(waited, 100u);
}

TEST_P(Clients, ZeroTimeouts)
{
    client_handle *c = client_;
    if (GetParam().stream) {
        // Sent and not waited for, with a results filter; batched without.
        EXPECT_EQ(c->ops->call(c, proc::noreply, xdr_void, nullptr, xdr_void, nullptr, {0, 0}),
                  RS_TIMED_OUT);
        EXPECT_EQ(c->ops->call(c, proc::null, xdr_void, nullptr, nullptr, nullptr, {0, 0}),
                  RS_SUCCESS);
        EXPECT_EQ(c->ops->call(c, proc::null, xdr_void, nullptr, nullptr, nullptr, {0, 0}),
                  RS_SUCCESS);
        // TALLY's record carries the batched ones along, ahead of itself.
        EXPECT_EQ(tally(c, proc::null), 2u);
        EXPECT_EQ(tally(c, proc::noreply), 1u);
    } else {
        // Nothing is sent at all.
        EXPECT_EQ(null_call(c, {0, 0}), RS_TIMED_OUT);
        EXPECT_EQ(tally(c, proc::null), 0u);
    }
}

// The datagram client retransmits at the retry interval until the total
// time is spent; the server counts every transmission.
class DatagramClients : public Clients {};

TEST_P(DatagramClients, RetransmissionsAtTheRetryInterval)
{
    client_handle *c = client_;
    norv_timeval retry{0, 100000};
    ASSERT_TRUE(c->ops->control(c, CTL_SET_RETRY_TIMEOUT, &retry));
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(c->ops->call(c, proc::noreply, xdr_void, nullptr, xdr_void, nullptr, {0, 450000}),
              RS_TIMED_OUT);
    int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 450 - norv_test::clock_tick_ms);
    EXPECT_LT(elapsed, 5000);
    // At 0, 100, 200, 300 and 400 ms from the first send; each interval is
    // charged in full, so a loaded machine stretches the call instead.
    EXPECT_EQ(tally(c, proc::noreply), 5u);

    // A total time set through control replaces the call's own.
    norv_timeval total{0, 250000};
    ASSERT_TRUE(c->ops->control(c, CTL_SET_TIMEOUT, &total));
    start = sys::monotonic_ms();
    EXPECT_EQ(c->ops->call(c, proc::noreply, xdr_void, nullptr, xdr_void, nullptr, {25, 0}),
              RS_TIMED_OUT);
    elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 250 - norv_test::clock_tick_ms);
    EXPECT_LT(elapsed, 5000);
}

// The stream client's wait bounds each wait for data, the call's own
// time-out notwithstanding once it is fixed through control.
class StreamClients : public Clients {};

TEST_P(StreamClients, WaitBoundsEachRead)
{
    client_handle *c = client_;
    norv_timeval wait{0, 300000};
    ASSERT_TRUE(c->ops->control(c, CTL_SET_TIMEOUT, &wait));
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(c->ops->call(c, proc::noreply, xdr_void, nullptr, xdr_void, nullptr, {25, 0}),
              RS_TIMED_OUT);
    int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 280);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(tally(c, proc::noreply), 1u);
}

// ---- Threads ---------------------------------------------------------------------

TEST_P(Clients, ThreadsSharingOneHandleEachGetTheirOwnAnswers)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                int32_t sum = 0;
                if (add(client_, t * 1000, i, &sum) != RS_SUCCESS || sum != t * 1000 + i)
                    ++wrong;
            }
            thread_end_tls_release();
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_P(Clients, ThreadsOnTheirOwnClientsRunInParallel)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            client_handle *own = make_client(GetParam());
            if (own == nullptr) {
                ++wrong;
                thread_end_tls_release();
                return;
            }
            uint32_t ms = 100, waited = 0;
            if (own->ops->call(own, proc::delay, xdr_u_int, &ms, xdr_u_int, &waited,
                               five_seconds) != RS_SUCCESS)
                ++wrong;
            for (int i = 0; i < 20; ++i) {
                int32_t sum = 0;
                if (add(own, t, i, &sum) != RS_SUCCESS || sum != t + i)
                    ++wrong;
            }
            own->ops->destroy(own);
            thread_end_tls_release();
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_P(Clients, DestroyWaitsForACallInProgress)
{
    // The peer answers 1 s after the call reached it, which is after the
    // start, so a destroy that waits for the call cannot return before then.
    // (Comparing with a time the caller takes after its call returns would
    // race: the call leaves the handle before the caller's thread reads the
    // clock.) The peer cannot say when the call reached it, so the destroy
    // comes 300 ms after the caller's thread ran: time enough to be inside
    // the call on a loaded machine, and far below the answer's 1 s.
    client_handle *c = client_;
    rpc_status status = RS_FAILED;
    std::atomic<bool> calling{false};
    const int64_t started = sys::monotonic_ms();
    std::thread caller([&] {
        uint32_t ms = 1000, waited = 0;
        calling = true;
        status =
            c->ops->call(c, proc::delay, xdr_u_int, &ms, xdr_u_int, &waited, norv_timeval{30, 0});
        thread_end_tls_release();
    });
    while (!calling)
        sys::sleep_ms(1);
    sys::sleep_ms(300);
    c->ops->destroy(c);
    client_ = nullptr;
    const int64_t destroyed_after = sys::monotonic_ms() - started;
    caller.join();
    EXPECT_EQ(status, RS_SUCCESS);
    // A destroy that did not wait returns at about 300 ms.
    EXPECT_GE(destroyed_after, 1000 - norv_test::clock_tick_ms);
}

static std::string netid_name(const ::testing::TestParamInfo<transport_case> &info)
{
    return info.param.netid;
}

INSTANTIATE_TEST_SUITE_P(Transports, Clients,
                         ::testing::Values(transport_case{"tcp", sys::af_inet, true},
                                           transport_case{"udp", sys::af_inet, false},
                                           transport_case{"tcp6", sys::af_inet6, true},
                                           transport_case{"udp6", sys::af_inet6, false}),
                         netid_name);
INSTANTIATE_TEST_SUITE_P(Transports, DatagramClients,
                         ::testing::Values(transport_case{"udp", sys::af_inet, false},
                                           transport_case{"udp6", sys::af_inet6, false}),
                         netid_name);
INSTANTIATE_TEST_SUITE_P(Transports, StreamClients,
                         ::testing::Values(transport_case{"tcp", sys::af_inet, true},
                                           transport_case{"tcp6", sys::af_inet6, true}),
                         netid_name);

// ---- Large transfers over TCP -----------------------------------------------------

TEST(StreamClientLarge, BlobAndSinkOfSeveralMebibytes)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = make_client({"tcp", sys::af_inet, true});
    ASSERT_NE(c, nullptr);
    uint32_t n = 6u << 20;
    opaque_data blob{};
    ASSERT_EQ(c->ops->call(c, proc::blob, xdr_u_int, &n, xdr_opaque_data, &blob, {30, 0}),
              RS_SUCCESS);
    ASSERT_EQ(blob.length, n);
    size_t bad = 0;
    for (uint32_t i = 0; i < n; ++i)
        bad += blob.bytes[i] != norv_test::blob_byte(i);
    EXPECT_EQ(bad, 0u);
    uint32_t digest = 0;
    EXPECT_EQ(c->ops->call(c, proc::digest, xdr_opaque_data, &blob, xdr_u_int, &digest, {30, 0}),
              RS_SUCCESS);
    EXPECT_EQ(digest, norv_test::fnv1a(blob.bytes, blob.length));
    EXPECT_TRUE(c->ops->free_results(c, xdr_opaque_data, &blob));
    c->ops->destroy(c);
}

// ---- Misbehaving peers --------------------------------------------------------------

// Each peer answers a call with its argument as results, in its own wrong
// way. Int arguments and results need no memory, so no case may allocate:
// lengths from the wire never turn into allocations.
struct misbehave_case {
    const char *peer;
    rpc_status status;
    int32_t error_number;   // checked for RS_CANT_RECV
    int32_t transmissions;  // the peer's tally of the call; -1: not asked
    // The peer answers from another address or port. The client charges the
    // time each such stray really took, so on a loaded machine the call can
    // end before its last transmissions; without strays every interval is
    // charged in full and the count is fixed.
    bool strays = false;
};

void PrintTo(const misbehave_case &c, std::ostream *os) { *os << c.peer; }

class Misbehaving : public ::testing::TestWithParam<misbehave_case> {};

TEST_P(Misbehaving, CallEndsAsExpectedWithoutAllocating)
{
    NORV_REQUIRE_PEERS();
    const misbehave_case &m = GetParam();
    const auto &p = norv_test::peers();
    uint16_t port = p.misbehave(m.peer);
    ASSERT_NE(port, 0) << m.peer;
    bool stream = std::strncmp(m.peer, "TCP_", 4) == 0;
    transport_case t{stream ? "tcp" : "udp", sys::af_inet, stream};
    sys::sockaddr_any address = address_of(sys::af_inet, p.misbehave_host, port);
    net_address server = net_of(address);
    norv::netconfig entry = entry_for(t);
    client_handle *c =
        norv::clnt_transport_create(sys::invalid_socket, &entry, &server, p.program, 1, 0, 0);
    ASSERT_NE(c, nullptr);
    if (stream) {
        norv_timeval wait{0, 300000};
        c->ops->control(c, CTL_SET_TIMEOUT, &wait);
    } else if (m.status == RS_SUCCESS) {
        // The right answer follows the stray at once; an interval far above
        // the time a loaded machine may take for that leaves one
        // transmission unless the stray itself brought another.
        norv_timeval retry{3, 0};
        c->ops->control(c, CTL_SET_RETRY_TIMEOUT, &retry);
    } else {
        norv_timeval retry{0, 100000};
        c->ops->control(c, CTL_SET_RETRY_TIMEOUT, &retry);
    }

    int32_t argument = 4711, result = 0;
    uint64_t before = norv::mem_allocation_count();
    int64_t start = sys::monotonic_ms();
    const norv_timeval total =
        !stream && m.status == RS_SUCCESS ? norv_timeval{5, 0} : norv_timeval{0, 450000};
    rpc_status status = c->ops->call(c, proc::add, xdr_int, &argument, xdr_int, &result, total);
    int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_EQ(norv::mem_allocation_count(), before);
    EXPECT_EQ(status, m.status);
    EXPECT_LT(elapsed, 10000);
    if (status == RS_SUCCESS) {
        EXPECT_EQ(result, argument);
    }
    if (m.status == RS_CANT_RECV) {
        EXPECT_EQ(error_of(c).u1.error_number, m.error_number);
    }
    if (m.status == RS_TIMED_OUT) {
        EXPECT_GE(elapsed, 280);
    }
    if (m.transmissions >= 0 && m.strays) {
        uint32_t sent = tally(c, proc::add);
        EXPECT_GE(sent, 2u);
        EXPECT_LE(sent, static_cast<uint32_t>(m.transmissions));
    } else if (m.transmissions >= 0) {
        EXPECT_EQ(tally(c, proc::add), static_cast<uint32_t>(m.transmissions));
    }

    if (std::strcmp(m.peer, "TCP_HUGE_HEADER") == 0) {
        // The reply sat at the start of a fragment announced as 2 GiB; the
        // next call has to skip the rest of it, which never comes.
        before = norv::mem_allocation_count();
        EXPECT_EQ(c->ops->call(c, proc::add, xdr_int, &argument, xdr_int, &result, {0, 450000}),
                  RS_TIMED_OUT);
        EXPECT_EQ(norv::mem_allocation_count(), before);
    }
    c->ops->destroy(c);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Misbehaving,
    ::testing::Values(misbehave_case{"UDP_FOREIGN_XID", RS_SUCCESS, 0, 1},
                      misbehave_case{"UDP_SHORT", RS_SUCCESS, 0, 1},
                      misbehave_case{"UDP_SILENT", RS_TIMED_OUT, 0, 5},
                      misbehave_case{"UDP_OTHER_PORT", RS_TIMED_OUT, 0, 5, true},
                      misbehave_case{"UDP_OTHER_ADDR", RS_TIMED_OUT, 0, 5, true},
                      misbehave_case{"TCP_SILENT", RS_TIMED_OUT, 0, -1},
                      misbehave_case{"TCP_CLOSE", RS_CANT_RECV, sys::wsa_econnreset, -1},
                      misbehave_case{"TCP_CUT_REPLY", RS_CANT_RECV, sys::wsa_econnreset, -1},
                      misbehave_case{"TCP_FOREIGN_XID", RS_SUCCESS, 0, -1},
                      misbehave_case{"TCP_ZERO_HEADER", RS_TIMED_OUT, 0, -1},
                      misbehave_case{"TCP_BYTEWISE", RS_SUCCESS, 0, -1},
                      misbehave_case{"TCP_HUGE_HEADER", RS_SUCCESS, 0, -1}),
    [](const ::testing::TestParamInfo<misbehave_case> &info) {
        return std::string(info.param.peer);
    });

// ---- The slot limit with real sockets -------------------------------------------

// 1024 live datagram clients, each on a socket of its own; the 1025th is
// refused; then more than twice as many made and destroyed in turn.
TEST(ClientSlots, TableSizeOfLiveClientsAndClientsInTurn)
{
    NORV_REQUIRE_PEERS();
#if !defined(_WIN32)
    // POSIX only: 1025 sockets and the harness's own descriptors exceed the
    // usual soft limit of 1024.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1200) {
        limit.rlim_cur = limit.rlim_max < 1200 ? limit.rlim_max : 1200;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
    transport_case udp{"udp", sys::af_inet, false};
    std::vector<client_handle *> live;
    for (int i = 0; i < 1024; ++i) {
        client_handle *c = make_client(udp);
        ASSERT_NE(c, nullptr) << i << ": " << norv_test::create_error_line("clnt_transport_create");
        live.push_back(c);
    }
    EXPECT_EQ(make_client(udp), nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_SYSTEM_ERROR);
    EXPECT_EQ(norv::get_create_error()->detail.u1.error_number, sys::wsa_emfile);
    for (size_t i = 0; i < live.size(); i += 97) {
        int32_t sum = 0;
        EXPECT_EQ(add(live[i], static_cast<int32_t>(i), 1, &sum), RS_SUCCESS) << i;
    }
    for (client_handle *c : live)
        c->ops->destroy(c);

    // Made and destroyed in turn, the clients always find a free slot.
    for (int i = 0; i < 2100; ++i) {
        client_handle *c = make_client(udp);
        ASSERT_NE(c, nullptr) << i << ": " << norv_test::create_error_line("clnt_transport_create");
        if (i % 128 == 0) {
            EXPECT_EQ(null_call(c), RS_SUCCESS) << i;
        }
        c->ops->destroy(c);
    }
}
