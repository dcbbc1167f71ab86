// Hostile servers (tests/peers/hostile.py): replies that trickle, records
// that never end or never stop coming, replies that cannot be decoded, a
// list nested a million deep, datagrams longer than the receive buffer, and
// binding services that answer ports and addresses out of range or
// universal addresses whose host is a name or a legacy numeric form. Every
// call must end with its status within its time-out plus a margin; a call
// whose arguments fail to encode must never reach the server; and other
// threads must not wait while a call is held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/transport_create.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/peers.h"
#include "support/stack_thread.h"
#include "support/transport_case.h"
#include "transport/address.h"
#include "transport/netconfig.h"
#include "transport/rpcb_lookup.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
namespace proc = norv_test::test_proc;

namespace {

using norv_test::transport_case;

// The budget of a call against a server that holds it, and the margin a
// loaded machine (or Wine) may add to it. A call that must end at once gets
// a longer budget and has to end within its first half.
constexpr int32_t budget_s = 2;
constexpr int64_t margin_ms = 3000;
constexpr int32_t at_once_budget_s = 10;

// ThreadSanitizer takes hundreds of times longer than a plain build over
// the deep list (a million nodes offered): 6 to 12 s with the suite running
// beside it, and at times past the call's time-out, against 30 ms natively
// and under AddressSanitizer. There the case would measure the sanitizer,
// so it runs in the other builds only.
#if defined(__SANITIZE_THREAD__)
constexpr bool deep_list_runs = false;
#else
constexpr bool deep_list_runs = true;
#endif
constexpr uint32_t record_query = 900;  // calls of a procedure the recorder received
constexpr uint32_t broken_query = 901;  // connections that ended inside a record
constexpr uint32_t getaddr_program = 0x20006E77;

const transport_case tcp{"tcp", sys::af_inet, true};
const transport_case udp{"udp", sys::af_inet, false};

client_handle *client_at(const transport_case &t, const std::string &host, uint16_t port,
                         uint32_t program)
{
    sys::sockaddr_any a = norv_test::address_of(t.family, host, port);
    net_address server{sizeof a, t.family == sys::af_inet ? 16u : 28u, a.bytes};
    norv::netconfig entry = norv_test::entry_for(t);
    return norv::clnt_transport_create(sys::invalid_socket, &entry, &server, program, 1, 0, 0);
}

client_handle *hostile_client(const char *peer)
{
    const auto &p = norv_test::peers();
    bool stream = std::strncmp(peer, "TCP_", 4) == 0;
    return client_at(stream ? tcp : udp, p.misbehave_host, p.misbehave(peer), p.program);
}

// A singly linked list through the exported optional-data filter, as a
// host would write it: one recursion per node.
struct node {
    int32_t value;
    node *next;
};

norv_bool NORV_CALL xdr_node(xdr_stream *s, void *object)
{
    auto *n = static_cast<node *>(object);
    return xdr_int(s, &n->value) && xdr_pointer(s, &n->next, sizeof(node), xdr_node);
}

norv_bool NORV_CALL xdr_list(xdr_stream *s, void *object)
{
    return xdr_pointer(s, object, sizeof(node), xdr_node);
}

size_t length_of(const node *n)
{
    size_t count = 0;
    for (; n != nullptr; n = n->next)
        ++count;
    return count;
}

int64_t now_ms() { return sys::monotonic_ms(); }

// ---- Calls held or fooled by the server -----------------------------------------------

struct hostile_case {
    const char *peer;
    rpc_status status;
    bool at_once;    // ends well before its time-out
    bool deep_list;  // the results are a list, decoded on a thread of the default stack
};

void PrintTo(const hostile_case &c, std::ostream *os) { *os << c.peer; }

class Hostile : public ::testing::TestWithParam<hostile_case> {};

TEST_P(Hostile, CallEndsWithinItsTimeout)
{
    NORV_REQUIRE_PEERS();
    const hostile_case &h = GetParam();
    if (h.deep_list && !deep_list_runs) {
        GTEST_SKIP() << "the deep list is too slow to decode under ThreadSanitizer";
    }
    ASSERT_NE(norv_test::peers().misbehave(h.peer), 0) << h.peer;
    client_handle *c = hostile_client(h.peer);
    ASSERT_NE(c, nullptr);
    rpc_status status = RS_SUCCESS;
    int64_t elapsed = 0;
    const norv_timeval timeout{h.at_once ? at_once_budget_s : budget_s, 0};
    if (h.deep_list) {
        // The decode stops at the nesting bound, far from the end of the
        // stack; what it decoded is released by the free pass.
        node *list = nullptr;
        bool ran = norv_test::run_with_stack(norv_test::default_thread_stack, [&] {
            int64_t start = now_ms();
            status = c->ops->call(c, 1, xdr_void, nullptr, xdr_list, &list, timeout);
            elapsed = now_ms() - start;
            EXPECT_GT(length_of(list), 0u);
            EXPECT_TRUE(c->ops->free_results(c, xdr_list, &list));
        });
        ASSERT_TRUE(ran);
        EXPECT_EQ(list, nullptr);
    } else {
        int32_t argument = 4711, result = 0;
        int64_t start = now_ms();
        status = c->ops->call(c, 1, xdr_int, &argument, xdr_int, &result, timeout);
        elapsed = now_ms() - start;
        if (status == RS_SUCCESS) {
            EXPECT_EQ(result, argument) << h.peer;
        }
    }
    EXPECT_EQ(status, h.status) << h.peer;
    rpc_error e{};
    c->ops->get_error(c, &e);
    EXPECT_EQ(e.status, h.status);
    if (h.at_once) {
        // Well before the time-out, with room for a sanitizer build on a
        // loaded machine.
        EXPECT_LT(elapsed, at_once_budget_s * 1000 - 2000) << h.peer;
    } else {
        EXPECT_GE(elapsed, budget_s * 1000 - 100) << h.peer;
        EXPECT_LT(elapsed, budget_s * 1000 + margin_ms) << h.peer;
    }
    c->ops->destroy(c);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Hostile,
    ::testing::Values(hostile_case{"TCP_TRICKLE", RS_TIMED_OUT, false, false},
                      hostile_case{"TCP_ENDLESS_FRAGMENTS", RS_TIMED_OUT, false, false},
                      hostile_case{"TCP_EMPTY_RECORDS", RS_TIMED_OUT, false, false},
                      hostile_case{"TCP_WRONG_XID_DRIP", RS_TIMED_OUT, false, false},
                      hostile_case{"TCP_BAD_REJECT", RS_CANT_DECODE_RES, true, false},
                      hostile_case{"TCP_BIG_VERIFIER", RS_CANT_DECODE_RES, true, false},
                      hostile_case{"UDP_BAD_REJECT", RS_CANT_DECODE_RES, true, false},
                      hostile_case{"UDP_BIG_VERIFIER", RS_CANT_DECODE_RES, true, false},
                      // Datagrams longer than the receive buffer: the strays
                      // (another call's reply, this call's from another port)
                      // are dropped, and only the call's own reply fails it.
                      hostile_case{"UDP_OVERSIZED_STRAY", RS_SUCCESS, true, false},
                      hostile_case{"UDP_OVERSIZED_REPLY", RS_CANT_DECODE_RES, true, false},
                      hostile_case{"TCP_DEEP_LIST", RS_CANT_DECODE_RES, true, true}),
    [](const ::testing::TestParamInfo<hostile_case> &info) {
        return std::string(info.param.peer);
    });

// The time set by CTL_SET_TIMEOUT is the total of every later call too,
// whatever time-out the call brings.
TEST(HostileTimeout, SetTimeoutIsTheCallsTotal)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = hostile_client("TCP_TRICKLE");
    ASSERT_NE(c, nullptr);
    norv_timeval total{1, 0};
    ASSERT_TRUE(c->ops->control(c, CTL_SET_TIMEOUT, &total));
    int32_t argument = 5, result = 0;
    int64_t start = now_ms();
    EXPECT_EQ(c->ops->call(c, 1, xdr_int, &argument, xdr_int, &result, {25, 0}), RS_TIMED_OUT);
    int64_t elapsed = now_ms() - start;
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 1000 + margin_ms);
    c->ops->destroy(c);
}

// A list of 10,000 nodes goes out and comes back (the peer echoes the
// arguments after a record of another call) through the host's recursive
// filter on a thread with the Windows default stack of 1 MiB, and is freed
// the same way.
TEST(HostileNesting, TenThousandNodesFitASmallStack)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = hostile_client("TCP_FOREIGN_XID");
    ASSERT_NE(c, nullptr);
    std::vector<node> nodes(10000);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].value = static_cast<int32_t>(i);
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    node *head = nodes.data();
    node *answer = nullptr;
    bool ran = norv_test::run_with_stack(norv_test::default_thread_stack, [&] {
        EXPECT_EQ(c->ops->call(c, 1, xdr_list, &head, xdr_list, &answer, {30, 0}), RS_SUCCESS);
        size_t i = 0, wrong = 0;
        for (const node *n = answer; n != nullptr; n = n->next, ++i)
            wrong += n->value != static_cast<int32_t>(i);
        EXPECT_EQ(i, nodes.size());
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(c->ops->free_results(c, xdr_list, &answer));
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(answer, nullptr);
    c->ops->destroy(c);
}

// ---- Arguments that fail to encode ------------------------------------------------

// Writes `bytes` bytes of zeros as the arguments; with then_fail it fails
// after them, as a filter does that meets a value it cannot encode.
struct filler_args {
    uint32_t bytes;
    bool then_fail;
};

norv_bool NORV_CALL xdr_filler_args(xdr_stream *s, void *object)
{
    auto *a = static_cast<filler_args *>(object);
    static const uint8_t filler[4096] = {};
    for (uint32_t left = a->bytes; left > 0;) {
        uint32_t n = left < sizeof filler ? left : static_cast<uint32_t>(sizeof filler);
        if (!s->ops->put_bytes(s, filler, n))
            return 0;
        left -= n;
    }
    return a->then_fail ? 0 : 1;
}

uint32_t recorder_count(const transport_case &t, uint32_t query, uint32_t argument)
{
    const auto &p = norv_test::peers();
    const char *peer = t.stream ? "TCP_RECORDER" : "UDP_RECORDER";
    client_handle *c = client_at(t, p.misbehave_host, p.misbehave(peer), p.program);
    EXPECT_NE(c, nullptr);
    if (c == nullptr)
        return 0xFFFFFFFFu;
    uint32_t count = 0xFFFFFFFFu;
    EXPECT_EQ(c->ops->call(c, query, xdr_u_int, &argument, xdr_u_int, &count, {5, 0}), RS_SUCCESS);
    c->ops->destroy(c);
    return count;
}

struct encode_case {
    const char *name;
    transport_case transport;
    uint32_t bytes;       // written before the filter fails
    uint32_t procedure;   // the failing call's, one per case
    bool partly_written;  // more than the 64 KiB record buffer: part went out
};

void PrintTo(const encode_case &c, std::ostream *os) { *os << c.name; }

class EncodeFailure : public ::testing::TestWithParam<encode_case> {};

TEST_P(EncodeFailure, ServerReceivesNoCall)
{
    NORV_REQUIRE_PEERS();
    const encode_case &e = GetParam();
    const auto &p = norv_test::peers();
    const char *peer = e.transport.stream ? "TCP_RECORDER" : "UDP_RECORDER";
    client_handle *c = client_at(e.transport, p.misbehave_host, p.misbehave(peer), p.program);
    ASSERT_NE(c, nullptr);
    uint32_t broken_before = e.transport.stream ? recorder_count(tcp, broken_query, 0) : 0;

    filler_args args{e.bytes, true};
    uint32_t ignored = 0;
    EXPECT_EQ(c->ops->call(c, e.procedure, xdr_filler_args, &args, xdr_u_int, &ignored, {5, 0}),
              RS_CANT_ENCODE_ARGS);

    uint32_t count = 0xFFFFFFFFu;
    uint32_t of = e.procedure;
    rpc_status next = c->ops->call(c, record_query, xdr_u_int, &of, xdr_u_int, &count, {5, 0});
    if (e.partly_written) {
        // The connection was broken off inside the record: the server saw
        // a connection end, and the client fails as after a peer close.
        EXPECT_TRUE(next == RS_CANT_SEND || next == RS_CANT_RECV) << next;
        uint32_t broken = broken_before;
        for (int i = 0; i < 100 && broken == broken_before; ++i) {
            sys::sleep_ms(20);
            broken = recorder_count(tcp, broken_query, 0);
        }
        EXPECT_EQ(broken, broken_before + 1);
    } else {
        // Nothing went out, and the client goes on as before.
        EXPECT_EQ(next, RS_SUCCESS);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(recorder_count(e.transport, record_query, e.procedure), 0u);
    c->ops->destroy(c);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, EncodeFailure,
    ::testing::Values(encode_case{"TcpPartOfTheArguments", tcp, 8, 51, false},
                      encode_case{"TcpAllOfTheArguments", tcp, 4000, 52, false},
                      encode_case{"TcpBeyondTheRecordBuffer", tcp, 200000, 53, true},
                      encode_case{"UdpPartOfTheArguments", udp, 8, 54, false},
                      encode_case{"UdpAllOfTheArguments", udp, 4000, 55, false}),
    [](const ::testing::TestParamInfo<encode_case> &info) { return std::string(info.param.name); });

// ---- A server that stops reading -------------------------------------------------

// Far more than the socket buffers of both ends hold, so that the sends
// wait for the server, which reads nothing for its first 6 s.
constexpr uint32_t stalled_argument_bytes = 32u << 20;
constexpr int64_t stall_ms = 6000;

// Polls the TCP recorder until a count reaches at least `wanted` (the
// stalled server reads only after its stall); returns the last count.
uint32_t recorder_count_reaching(uint32_t query, uint32_t argument, uint32_t wanted)
{
    uint32_t count = recorder_count(tcp, query, argument);
    for (int i = 0; i < 200 && count < wanted; ++i) {
        sys::sleep_ms(50);
        count = recorder_count(tcp, query, argument);
    }
    return count;
}

struct stalled_case {
    const char *name;
    norv_timeval timeout;
    uint32_t procedure;  // one per case
    bool arrives;        // the server receives the whole call
};

void PrintTo(const stalled_case &c, std::ostream *os) { *os << c.name; }

class StalledServer : public ::testing::TestWithParam<stalled_case> {};

TEST_P(StalledServer, SendsEndWithTheCallsTime)
{
    NORV_REQUIRE_PEERS();
    const stalled_case &t = GetParam();
    client_handle *c = hostile_client("TCP_STALLED");
    ASSERT_NE(c, nullptr);
    const uint32_t broken_before = recorder_count(tcp, broken_query, 0);

    filler_args args{stalled_argument_bytes, false};
    uint32_t ignored = 0;
    int64_t start = now_ms();
    EXPECT_EQ(c->ops->call(c, t.procedure, xdr_filler_args, &args, xdr_u_int, &ignored, t.timeout),
              RS_TIMED_OUT);
    int64_t elapsed = now_ms() - start;

    if (t.arrives) {
        // A call without time of its own waits until the server has taken
        // every byte, however long that is.
        EXPECT_GE(elapsed, stall_ms / 2);
        EXPECT_LT(elapsed, stall_ms + margin_ms);
        EXPECT_EQ(recorder_count_reaching(record_query, t.procedure, 1), 1u);
        EXPECT_EQ(recorder_count(tcp, broken_query, 0), broken_before);
    } else {
        EXPECT_GE(elapsed, t.timeout.tv_sec * 1000 - 100);
        EXPECT_LT(elapsed, t.timeout.tv_sec * 1000 + margin_ms);
        // Part of the call was on the connection: it was broken off there,
        // and the client fails at once as after a peer close.
        start = now_ms();
        rpc_status next = c->ops->call(c, proc::add, xdr_void, nullptr, xdr_void, nullptr, {10, 0});
        EXPECT_TRUE(next == RS_CANT_SEND || next == RS_CANT_RECV) << next;
        EXPECT_LT(now_ms() - start, 5000);
        EXPECT_EQ(recorder_count_reaching(broken_query, 0, broken_before + 1), broken_before + 1);
        EXPECT_EQ(recorder_count(tcp, record_query, t.procedure), 0u);
    }
    c->ops->destroy(c);
}

INSTANTIATE_TEST_SUITE_P(
    Stalled, StalledServer,
    ::testing::Values(stalled_case{"TimedCallEndsAtItsTimeOut", {2, 0}, 61, false},
                      stalled_case{"CallWithoutTimeSendsItAll", {0, 0}, 62, true}),
    [](const ::testing::TestParamInfo<stalled_case> &info) {
        return std::string(info.param.name);
    });

// ---- Binding services whose answers name no usable address -----------------------

struct lookup_case {
    const char *name;
    transport_case transport;
    uint32_t program;
    const char *binder_switches;  // for the real binding service; null: the hostile one
};

void PrintTo(const lookup_case &c, std::ostream *os) { *os << c.name; }

class UnusableAnswer : public ::testing::TestWithParam<lookup_case> {};

TEST_P(UnusableAnswer, LookupRefusesIt)
{
    NORV_REQUIRE_PEERS();
    const lookup_case &l = GetParam();
    const auto &p = norv_test::peers();
    std::string host;
    if (l.binder_switches == nullptr) {
        if (p.hostile_binder.empty())
            GTEST_SKIP() << "the hostile binding service runs in the single form only";
        host = p.hostile_binder;
    } else {
        host = l.transport.family == sys::af_inet ? p.host : p.host6;
    }
    norv_test::binder_switches guard(l.binder_switches != nullptr ? l.binder_switches : "");
    ASSERT_TRUE(guard.accepted());
    norv::netconfig entry = norv_test::entry_for(l.transport);
    norv::get_create_error()->status = RS_SUCCESS;
    norv_timeval timeout{5, 0};
    int64_t start = now_ms();
    net_address *found = norv::rpcb_find_address(l.program != 0 ? l.program : p.program, 1, &entry,
                                                 host.c_str(), nullptr, &timeout);
    EXPECT_EQ(found, nullptr);
    norv::net_address_free(found);
    EXPECT_EQ(norv::get_create_error()->status, RS_ADDR_CONVERSION_FAILED);
    EXPECT_LT(now_ms() - start, 5000);
}

INSTANTIATE_TEST_SUITE_P(
    Binders, UnusableAnswer,
    ::testing::Values(lookup_case{"GetportAbove65535", udp, 0, nullptr},
                      lookup_case{"GetportAbove65535ForTcp", tcp, 0, nullptr},
                      lookup_case{"UniversalAddressOctetAbove255", udp, getaddr_program, nullptr},
                      lookup_case{"Ipv6UniversalAddressOctetAbove255",
                                  transport_case{"udp6", sys::af_inet6, false}, 0,
                                  "--getaddr-answer=::1.390.159"}),
    [](const ::testing::TestParamInfo<lookup_case> &info) { return std::string(info.param.name); });

// Universal addresses whose host part is a name or a legacy numeric form,
// each of which the resolver would turn into the real server's address
// (127.0.0.1, or ::1 for the names of the harness's hosts file): the lookup
// refuses them without asking the resolver. The IPv4 rows turn the
// portmapper off so that the lookup asks GETADDR. The test program's UDP
// port, 7202, is the tail .28.34.
const transport_case udp6{"udp6", sys::af_inet6, false};

INSTANTIATE_TEST_SUITE_P(
    NonNumericHosts, UnusableAnswer,
    ::testing::Values(lookup_case{"Localhost", udp, 0, "--no-v2 --getaddr-answer=localhost.28.34"},
                      lookup_case{"NameOfThePrivateHostsFile", udp, 0,
                                  "--no-v2 --getaddr-answer=norv-peer-alias.28.34"},
                      lookup_case{"ThreeParts", udp, 0, "--no-v2 --getaddr-answer=127.0.1.28.34"},
                      lookup_case{"TwoParts", udp, 0, "--no-v2 --getaddr-answer=127.1.28.34"},
                      lookup_case{"OneNumber", udp, 0, "--no-v2 --getaddr-answer=2130706433.28.34"},
                      lookup_case{"Hexadecimal", udp, 0,
                                  "--no-v2 --getaddr-answer=0x7f.0.0.1.28.34"},
                      lookup_case{"Octal", udp, 0, "--no-v2 --getaddr-answer=0177.0.0.1.28.34"},
                      lookup_case{"Ipv6NameOfThePrivateHostsFile", udp6, 0,
                                  "--getaddr-answer=norv-peer-alias6.28.34"},
                      lookup_case{"Ipv6ZoneSuffix", udp6, 0, "--getaddr-answer=::1%1.28.34"}),
    [](const ::testing::TestParamInfo<lookup_case> &info) { return std::string(info.param.name); });

// What makes the rows above worth having: their names do resolve in the
// harness, and the same answer with a numeric host is taken.
TEST(UnusableAnswerFixture, NamesResolveAndNumericHostsAreTaken)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    uint8_t four[4] = {};
    ASSERT_EQ(norv::text_to_inet_addr(sys::af_inet, "norv-peer-alias", four), 1)
        << "the harness's hosts file is not in place";
    EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{127, 0, 0, 1}));
    uint8_t sixteen[16] = {};
    ASSERT_EQ(norv::text_to_inet_addr(sys::af_inet6, "norv-peer-alias6", sixteen), 1);
    EXPECT_EQ(sixteen[15], 1);

    struct row {
        transport_case transport;
        const char *switches;
        std::string host;
    };
    const row rows[] = {
        {udp, "--no-v2 --getaddr-answer=127.0.0.1.28.34", p.host},
        {udp6, "--getaddr-answer=::1.28.34", p.host6},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.switches);
        norv_test::binder_switches guard(r.switches);
        ASSERT_TRUE(guard.accepted());
        norv::netconfig entry = norv_test::entry_for(r.transport);
        norv_timeval timeout{5, 0};
        net_address *found =
            norv::rpcb_find_address(p.program, 1, &entry, r.host.c_str(), nullptr, &timeout);
        ASSERT_NE(found, nullptr);
        uint16_t port = 0;
        std::memcpy(&port, found->bytes + 2, 2);
        EXPECT_EQ(sys::net_to_host16(port), 7202);
        norv::net_address_free(found);
    }
}

// ---- Other threads while one call is held -----------------------------------------

// While one thread's call is held by a server that keeps sending, another
// thread creates a client of the test program, calls it, frees the results
// and destroys it, and frees the results of and destroys a client made
// before; each step ends well before the held call's 10 s (a step that
// waited for the held call would take most of them).
TEST(HostileThreads, OthersGoOnWhileOneCallIsHeld)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    client_handle *earlier = client_at(tcp, p.host, p.tcp_port, p.program);
    ASSERT_NE(earlier, nullptr);
    const char *text = "still here";
    char *earlier_answer = nullptr;
    ASSERT_EQ(earlier->ops->call(earlier, proc::echo, norv::xdr_unbounded_string, &text,
                                 norv::xdr_unbounded_string, &earlier_answer, {5, 0}),
              RS_SUCCESS);

    std::atomic<bool> started{false};
    rpc_status held_status = RS_SUCCESS;
    std::thread held([&] {
        client_handle *c = hostile_client("TCP_ENDLESS_FRAGMENTS");
        started = true;
        ASSERT_NE(c, nullptr);
        int32_t argument = 1, result = 0;
        held_status = c->ops->call(c, 1, xdr_int, &argument, xdr_int, &result, {10, 0});
        c->ops->destroy(c);
    });
    while (!started)
        sys::sleep_ms(10);
    sys::sleep_ms(500);

    auto timed = [](const char *step, auto &&work) {
        int64_t start = now_ms();
        work();
        EXPECT_LT(now_ms() - start, 3000) << step;
    };
    for (const transport_case &t : {tcp, udp}) {
        SCOPED_TRACE(t.netid);
        client_handle *c = nullptr;
        char *answer = nullptr;
        timed("create",
              [&] { c = client_at(t, p.host, t.stream ? p.tcp_port : p.udp_port, p.program); });
        ASSERT_NE(c, nullptr);
        timed("call", [&] {
            EXPECT_EQ(c->ops->call(c, proc::echo, norv::xdr_unbounded_string, &text,
                                   norv::xdr_unbounded_string, &answer, {5, 0}),
                      RS_SUCCESS);
        });
        timed("free_results",
              [&] { EXPECT_TRUE(c->ops->free_results(c, norv::xdr_unbounded_string, &answer)); });
        timed("destroy", [&] { c->ops->destroy(c); });
    }
    timed("free_results of an earlier client", [&] {
        EXPECT_TRUE(
            earlier->ops->free_results(earlier, norv::xdr_unbounded_string, &earlier_answer));
    });
    timed("destroy of an earlier client", [&] { earlier->ops->destroy(earlier); });
    held.join();
    EXPECT_EQ(held_status, RS_TIMED_OUT);
}

}  // namespace
