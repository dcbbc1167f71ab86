// The server library in one process with its callers: the library's own
// client over tcp, udp, tcp6 and udp6 on the loopback addresses, dispatches
// that inspect the call, several threads serving one server, the ways it
// stops, and what its bounds do to a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/sys.h"
#include "norv_svc.h"
#include "rpc/auth.h"
#include "support/netconfig_file.h"

namespace {

namespace sys = norv::sys;

constexpr uint32_t prog = 0x20007001;
constexpr uint32_t proc_add = 1;     // int, int -> int
constexpr uint32_t proc_whoami = 2;  // void -> uid, gid, group count, then the machine name
constexpr uint32_t proc_block = 3;   // void -> void, waits for the test's release
constexpr uint32_t proc_stop = 4;    // stops the server, then replies
constexpr uint32_t proc_twice = 5;   // replies twice; the second must fail
constexpr uint32_t proc_refuse = 6;  // AUTH_TOOWEAK unless AUTH_SYS
constexpr uint32_t proc_silent = 7;  // never replies

// The transport table the tests give to netconfig_file, with one line for each netid the fixture
// and clients use.
const char *const netconfig_text = "udp tpi_clts v inet udp - -\n"
                                   "tcp tpi_cots_ord v inet tcp - -\n"
                                   "udp6 tpi_clts v inet6 udp - -\n"
                                   "tcp6 tpi_cots_ord v inet6 tcp - -\n";

struct pair_args {
    int32_t a;
    int32_t b;
};

// One filter serves both directions: the client encodes the arguments with it and the dispatch
// decodes them. It stops at the first failure, so a call carrying a single int fails on b.
norv_bool NORV_CALL xdr_pair(xdr_stream *s, void *object)
{
    auto *p = static_cast<pair_args *>(object);
    return xdr_int(s, &p->a) && xdr_int(s, &p->b);
}

// The result of proc_whoami. The machine name is not sent back; the dispatch checks it and reports
// a wrong one through groups.
struct whoami {
    uint32_t uid, gid, groups;
    uint32_t flavor;
};

// The flavor goes first on the wire although it is the last field of the struct. Both ends use
// this filter, so the order has to change only here.
norv_bool NORV_CALL xdr_whoami(xdr_stream *s, void *object)
{
    auto *w = static_cast<whoami *>(object);
    return xdr_u_int(s, &w->flavor) && xdr_u_int(s, &w->uid) && xdr_u_int(s, &w->gid) &&
           xdr_u_int(s, &w->groups);
}

// What the dispatch shares with the test.
struct shared_state {
    // Guards released, blocked, second_reply_refused and caller_family. The counter runs is
    // atomic, and svc is set before the server threads start and only read after that.
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    // Counts arrivals and is never lowered, so it still includes dispatches that have since been
    // released.
    int blocked = 0;           // dispatches waiting in proc_block
    std::atomic<int> runs{0};  // dispatches of any procedure
    norv_svc *svc = nullptr;
    bool second_reply_refused = false;
    std::string caller_family;

    // Nothing sets released back to false, so after this call any later proc_block passes straight
    // through. Calling it again is harmless, as the fixture's destructor does after tests that
    // have already released.
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
    // Returns once at least count dispatches have reached proc_block, or false after 30 seconds,
    // so a lost call fails the test rather than hanging it.
    bool wait_blocked(int count)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return blocked >= count; });
    }
};

// Runs on any of the server's threads, possibly several at once, so shared data is touched under
// the lock or atomically. The context is used at once and must point to a shared_state; the Setup
// test registers a null one, but never runs that server with an endpoint.
void NORV_CALL dispatch(norv_svc_call *call, void *context)
{
    auto *state = static_cast<shared_state *>(context);
    state->runs++;
    switch (norv_svc_procedure(call)) {
    case 0:
        norv_svc_reply(call, xdr_void, nullptr);
        return;
    case proc_add: {
        pair_args p{};
        // Returning without a reply is enough: the library reports the bad arguments itself, and
        // the client sees RS_CANT_DECODE_ARGS.
        if (!norv_svc_get_args(call, xdr_pair, &p))
            return;
        // Added as unsigned because signed overflow is undefined. The test sends 0x7FFFFFFF and 2
        // and expects the wrapped 0x80000001.
        int32_t sum = int32_t(uint32_t(p.a) + uint32_t(p.b));
        norv_svc_reply(call, xdr_int, &sum);
        return;
    }
    case proc_whoami: {
        whoami w{};
        w.flavor = norv_svc_credential(call)->flavor;
        const norv_unix_credential *u = norv_svc_unix_credential(call);
        // Without an AUTH_SYS credential there is nothing to copy, and the fields keep their
        // zeros, as the AUTH_NONE call expects.
        if (u != nullptr) {
            w.uid = u->uid;
            w.gid = u->gid;
            w.groups = u->group_count;
            // Folds the count and the members into one number: groups 7, 8 and 9 give 3 + 700 +
            // 800 + 900 = 2403, so a lost or altered group shows up in the result.
            for (uint32_t i = 0; i < u->group_count; ++i)
                w.groups += u->groups[i] * 100;
            // A wrong machine name overwrites the sum with a value that no test expects.
            if (std::strcmp(u->machine_name, "svc-test-host") != 0)
                w.groups = 0xFFFFFFFF;
        }
        const net_address *caller = norv_svc_caller(call);
        uint16_t family;
        // The family sits in the first two bytes of the address. Copying them avoids reading a
        // byte buffer through a pointer of another type.
        std::memcpy(&family, caller->bytes, 2);
        {
            // Stored before the reply goes out, so the test can read it as soon as its call
            // returns. The inner block drops the lock before replying.
            std::lock_guard<std::mutex> lock(state->m);
            state->caller_family = family == sys::af_inet    ? "inet"
                                   : family == sys::af_inet6 ? "inet6"
                                                             : "?";
        }
        norv_svc_reply(call, xdr_whoami, &w);
        return;
    }
    case proc_block: {
        // The wait gives up the mutex, which lets the test see the new count in wait_blocked and
        // later call release. If no release comes within 60 seconds, the dispatch replies anyway.
        std::unique_lock<std::mutex> lock(state->m);
        state->blocked++;
        state->cv.notify_all();
        state->cv.wait_for(lock, std::chrono::seconds(60), [&] { return state->released; });
        // Unlocked first so that sending the reply does not hold up others who need the state.
        lock.unlock();
        norv_svc_reply(call, xdr_void, nullptr);
        return;
    }
    case proc_stop:
        // Stops before replying on purpose: the caller still expects RS_SUCCESS, so a stop must
        // let a running dispatch finish and answer.
        norv_svc_stop(state->svc);
        norv_svc_reply(call, xdr_void, nullptr);
        return;
    case proc_twice: {
        int32_t one = 1;
        norv_svc_reply(call, xdr_int, &one);
        std::lock_guard<std::mutex> lock(state->m);
        state->second_reply_refused = !norv_svc_reply(call, xdr_int, &one);
        return;
    }
    case proc_refuse:
        if (norv_svc_credential(call)->flavor != AUTH_SYS) {
            norv_svc_auth_error(call, AUTH_TOOWEAK);
            return;
        }
        norv_svc_reply(call, xdr_void, nullptr);
        return;
    case proc_silent:
        return;
    default:
        norv_svc_error(call, PROC_UNAVAIL);
    }
}

// A server with the dispatch on versions 1 and 3, listening on the
// loopback address of each netid asked for, served by some threads.
class server_fixture {
public:
    // Does the whole setup in an order that matters: limits, then endpoints, then programs, and
    // the threads last. By the time a thread starts, every member exists and the state knows its
    // server.
    explicit server_fixture(std::vector<std::string> netids, int threads = 1,
                            void (*configure)(norv_svc *) = nullptr)
    {
        svc_ = norv_svc_create();
        EXPECT_NE(svc_, nullptr);
        state.svc = svc_;
        // Called before the first listen, so the limits are in force before any connection can
        // arrive.
        if (configure)
            configure(svc_);
        for (const std::string &n : netids) {
            const char *host = n.back() == '6' ? "::1" : "127.0.0.1";
            int32_t port = norv_svc_listen(svc_, n.c_str(), host, 0);
            EXPECT_GT(port, 0) << norv_svc_last_error();
            // Kept in the order of the netids, so port(1) of {"tcp", "udp"} is the udp port.
            ports_.push_back(uint16_t(port));
        }
        EXPECT_EQ(norv_svc_register(svc_, prog, 1, dispatch, &state, 0), 0);
        // Version 2 is left unregistered so that a client can ask for it and be told the range 1
        // to 3.
        EXPECT_EQ(norv_svc_register(svc_, prog, 3, dispatch, &state, 0), 0);
        // All the threads run the same server. Results are stored in the order the threads finish,
        // so they cannot be matched to particular threads.
        for (int i = 0; i < threads; ++i)
            runners_.emplace_back([this] {
                int32_t result = norv_svc_run(svc_);
                std::lock_guard<std::mutex> lock(results_lock_);
                results_.push_back(result);
            });
    }
    // Releasing comes first: a dispatch still held in proc_block would keep its thread, and so the
    // join, waiting for up to 60 seconds. Destroying comes last, once no thread uses the server.
    ~server_fixture()
    {
        state.release();
        stop_and_join();
        norv_svc_destroy(svc_);
    }
    void stop_and_join()
    {
        if (svc_ != nullptr)
            norv_svc_stop(svc_);
        join();
    }
    // Only waits and does not stop anything, so a test can prove that the server ended by other
    // means. Clearing the list makes the destructor's second join do nothing.
    void join()
    {
        for (auto &t : runners_)
            t.join();
        runners_.clear();
    }
    uint16_t port(size_t i) const { return ports_[i]; }
    norv_svc *svc() const { return svc_; }
    // Returns a copy made under the lock. The list is complete only after join, because each
    // thread adds its entry when its run returns.
    std::vector<int32_t> results()
    {
        std::lock_guard<std::mutex> lock(results_lock_);
        return results_;
    }

    shared_state state;

private:
    norv_svc *svc_ = nullptr;
    std::vector<uint16_t> ports_;
    std::vector<std::thread> runners_;
    std::mutex results_lock_;
    std::vector<int32_t> results_;
};

// The class "tcp" or "udp" with the host of the netid's family gives the
// client of that netid.
client_handle *client_for(const std::string &netid, uint16_t port, uint32_t version = 1)
{
    // The first three letters of the netid are the class, so "udp6" becomes "udp" and the host
    // "::1" selects the family. The result may be null, and the caller destroys it.
    norv_timeval timeout = {10, 0};
    bool six = netid.back() == '6';
    client_handle *c = norv_clnt_create_addr(six ? "::1" : "127.0.0.1", port, prog, version,
                                             netid.substr(0, 3).c_str(), &timeout);
    if (c != nullptr) {
        EXPECT_EQ(std::string(c->netid), netid);
    }
    return c;
}

// Shortens a call through the handle's operations table; the timeout is in whole seconds.
rpc_status call(client_handle *c, uint32_t proc, xdr_filter af, void *a, xdr_filter rf, void *r,
                int seconds = 10)
{
    norv_timeval timeout = {seconds, 0};
    return c->ops->call(c, proc, af, a, rf, r, timeout);
}

// The member is set up before each test body and outlives it, so the table is in place for all
// servers and clients created inside.
class Transports : public testing::TestWithParam<std::string> {
protected:
    norv_test::netconfig_file netconfig_{netconfig_text};
};

// The parameter is also the test's name suffix, so a failure names its transport.
INSTANTIATE_TEST_SUITE_P(Loopback, Transports, testing::Values("tcp", "udp", "tcp6", "udp6"),
                         [](const testing::TestParamInfo<std::string> &i) { return i.param; });

TEST_P(Transports, AnswersCallsAndWhatNoDispatchCan)
{
    server_fixture server({GetParam()});
    client_handle *c = client_for(GetParam(), server.port(0));
    ASSERT_NE(c, nullptr) << clnt_sperrno(norv_clnt_rpcerrstatus());

    pair_args args{0x7FFFFFFF, 2};
    int32_t sum = 0;
    ASSERT_EQ(call(c, proc_add, xdr_pair, &args, xdr_int, &sum), RS_SUCCESS);
    EXPECT_EQ(sum, int32_t(0x80000001u));
    EXPECT_EQ(call(c, 0, xdr_void, nullptr, xdr_void, nullptr), RS_SUCCESS);

    rpc_error e{};
    // No case of the dispatch handles 99, so its default branch answers.
    EXPECT_EQ(call(c, 99, xdr_void, nullptr, xdr_void, nullptr), RS_PROC_UNAVAIL);
    // Arguments short of what the procedure decodes.
    EXPECT_EQ(call(c, proc_add, xdr_int, &sum, xdr_int, &sum), RS_CANT_DECODE_ARGS);
    // The client has been given no AUTH_SYS credential at this point, so the dispatch refuses it.
    EXPECT_EQ(call(c, proc_refuse, xdr_void, nullptr, xdr_void, nullptr), RS_AUTH_ERROR);
    // Describes the most recent call on this handle, so it has to be read before the next one.
    c->ops->get_error(c, &e);
    EXPECT_EQ(e.u1.auth_reason, AUTH_TOOWEAK);
    int32_t first = 0;
    EXPECT_EQ(call(c, proc_twice, xdr_void, nullptr, xdr_int, &first), RS_SUCCESS);
    EXPECT_EQ(first, 1);
    {
        std::lock_guard<std::mutex> lock(server.state.m);
        EXPECT_TRUE(server.state.second_reply_refused);
    }
    c->ops->destroy(c);

    // Creating the client succeeds even though version 2 is not served; the mismatch appears only
    // when a call is made.
    c = client_for(GetParam(), server.port(0), 2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(call(c, 0, xdr_void, nullptr, xdr_void, nullptr), RS_PROG_VERS_MISMATCH);
    c->ops->get_error(c, &e);
    EXPECT_EQ(e.u1.low_version, 1u);
    EXPECT_EQ(e.u2.high_version, 3u);
    // Points the same handle at an unregistered program. It still asks for version 2, but with no
    // such program the answer is RS_PROG_UNAVAIL and not a version mismatch.
    uint32_t other = prog + 1;
    ASSERT_TRUE(c->ops->control(c, CTL_SET_PROG, &other));
    EXPECT_EQ(call(c, 0, xdr_void, nullptr, xdr_void, nullptr), RS_PROG_UNAVAIL);
    c->ops->destroy(c);
}

TEST_P(Transports, HandsTheDispatchTheCredentialAndTheCaller)
{
    server_fixture server({GetParam()});
    client_handle *c = client_for(GetParam(), server.port(0));
    ASSERT_NE(c, nullptr);
    whoami w{};
    ASSERT_EQ(call(c, proc_whoami, xdr_void, nullptr, xdr_whoami, &w), RS_SUCCESS);
    EXPECT_EQ(w.flavor, uint32_t(AUTH_NONE));
    EXPECT_EQ(w.groups, 0u);

    int32_t groups[3] = {7, 8, 9};
    auth_handle *unix_auth = norv::authunix_create("svc-test-host", 1234, 56, 3, groups);
    ASSERT_NE(unix_auth, nullptr);
    // The test keeps ownership of the credential: it destroys it below and clears the pointer, so
    // that the client is not destroyed while pointing at freed memory.
    c->auth = unix_auth;
    ASSERT_EQ(call(c, proc_whoami, xdr_void, nullptr, xdr_whoami, &w), RS_SUCCESS);
    EXPECT_EQ(w.flavor, uint32_t(AUTH_SYS));
    EXPECT_EQ(w.uid, 1234u);
    EXPECT_EQ(w.gid, 56u);
    EXPECT_EQ(w.groups, 3u + 700 + 800 + 900);
    // The same procedure that refuses a caller without AUTH_SYS now accepts this one.
    EXPECT_EQ(call(c, proc_refuse, xdr_void, nullptr, xdr_void, nullptr), RS_SUCCESS);
    {
        std::lock_guard<std::mutex> lock(server.state.m);
        EXPECT_EQ(server.state.caller_family, GetParam().back() == '6' ? "inet6" : "inet");
    }
    unix_auth->ops->destroy(unix_auth);
    c->auth = nullptr;
    c->ops->destroy(c);
}

// One dispatch is held until the test releases it; calls on other
// connections (or other datagrams) must be served meanwhile, so they would
// time out if the server ran one dispatch at a time.
TEST_P(Transports, SlowDispatchDoesNotHoldTheOthers)
{
    server_fixture server({GetParam()}, 4);
    std::thread slow([&] {
        client_handle *c = client_for(GetParam(), server.port(0));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(call(c, proc_block, xdr_void, nullptr, xdr_void, nullptr, 60), RS_SUCCESS);
        c->ops->destroy(c);
        thread_end_tls_release();
    });
    // Without this wait the short calls could all finish before the slow one arrives, and the test
    // would prove nothing.
    ASSERT_TRUE(server.state.wait_blocked(1));
    client_handle *c = client_for(GetParam(), server.port(0));
    ASSERT_NE(c, nullptr);
    // The held dispatch occupies one of four threads for the whole loop, since release comes only
    // afterwards. Each result depends on i, so a reply to an earlier call would be noticed.
    for (int i = 0; i < 20; ++i) {
        pair_args args{i, 1};
        int32_t sum = 0;
        ASSERT_EQ(call(c, proc_add, xdr_pair, &args, xdr_int, &sum, 20), RS_SUCCESS);
        EXPECT_EQ(sum, i + 1);
    }
    c->ops->destroy(c);
    server.state.release();
    slow.join();
}

TEST(Stopping, FromADispatchEndsEveryRunningThread)
{
    norv_test::netconfig_file netconfig(netconfig_text);
    server_fixture server({"tcp", "udp"}, 3);
    client_handle *c = client_for("udp", server.port(1));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(call(c, proc_stop, xdr_void, nullptr, xdr_void, nullptr), RS_SUCCESS);
    c->ops->destroy(c);
    // Uses join alone, without a stop from here: the threads can end only because the dispatch
    // stopped the server.
    server.join();
    EXPECT_EQ(server.results(), (std::vector<int32_t>{0, 0, 0}));
    // Stopped stays stopped: a later run returns at once.
    EXPECT_EQ(norv_svc_run(server.svc()), 0);
}

TEST(Stopping, FromAnotherThreadWhileDispatchesRun)
{
    norv_test::netconfig_file netconfig(netconfig_text);
    server_fixture server({"tcp"}, 4);
    std::thread held([&] {
        client_handle *c = client_for("tcp", server.port(0));
        ASSERT_NE(c, nullptr);
        // The status is ignored, since this test is about how the server's threads return and not
        // what the held caller sees.
        call(c, proc_block, xdr_void, nullptr, xdr_void, nullptr, 60);
        c->ops->destroy(c);
        thread_end_tls_release();
    });
    ASSERT_TRUE(server.state.wait_blocked(1));
    // Called while one dispatch is known to be held. Releasing only after this makes sure the stop
    // really overlaps a running dispatch.
    norv_svc_stop(server.svc());
    // The three idle threads return; the fourth once its dispatch ends.
    server.state.release();
    server.join();
    held.join();
    // One zero for each of the four threads, including the one that was busy when the stop came.
    EXPECT_EQ(server.results(), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST(Stopping, BeforeRunMakesRunReturnAtOnce)
{
    norv_svc *svc = norv_svc_create();
    ASSERT_GT(norv_svc_listen(svc, "udp", "127.0.0.1", 0), 0);
    // The stop is remembered, so a run that starts later returns 0 and does not wait for traffic.
    // No program is registered, as none is needed for this.
    norv_svc_stop(svc);
    EXPECT_EQ(norv_svc_run(svc), 0);
    norv_svc_destroy(svc);
}

TEST(Setup, ReportsWhatCannotBeDone)
{
    norv_svc *svc = norv_svc_create();
    ASSERT_NE(svc, nullptr);
    // Running with no endpoint is an error, -1, unlike the 0 of a server that was stopped.
    EXPECT_EQ(norv_svc_run(svc), -1);
    EXPECT_NE(std::string(norv_svc_last_error()).find("no endpoint"), std::string::npos);
    struct bad {
        const char *netid;
        const char *address;
        const char *reason;
    };
    // Each reason is only a piece of the expected message. Addresses must be numeric and of the
    // netid's family, so "localhost" is refused as well.
    for (const bad &b :
         {bad{"sctp", nullptr, "unknown netid"}, bad{"tcp", "::1", "not a numeric IPv4"},
          bad{"udp6", "127.0.0.1", "not a numeric IPv6"},
          bad{"tcp", "localhost", "not a numeric"}}) {
        EXPECT_EQ(norv_svc_listen(svc, b.netid, b.address, 0), -1) << b.netid;
        EXPECT_NE(std::string(norv_svc_last_error()).find(b.reason), std::string::npos)
            << norv_svc_last_error();
    }
    int32_t port = norv_svc_listen(svc, "tcp", "127.0.0.1", 0);
    ASSERT_GT(port, 0);
    // Asks for the port that the line above has just taken on the same address, so the bind must
    // fail.
    EXPECT_EQ(norv_svc_listen(svc, "tcp", "127.0.0.1", uint16_t(port)), -1);
    EXPECT_NE(std::string(norv_svc_last_error()).find("bind"), std::string::npos);
    // The same port number for another transport is another socket.
    EXPECT_EQ(norv_svc_listen(svc, "udp", "127.0.0.1", uint16_t(port)), port);

    EXPECT_EQ(norv_svc_register(svc, prog, 1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(norv_svc_register(svc, prog, 1, dispatch, nullptr, 0), 0);
    // Repeats the program and version just accepted. The first failure above, with a null
    // dispatch, must not have left an entry, or that registration would have been refused.
    EXPECT_EQ(norv_svc_register(svc, prog, 1, dispatch, nullptr, 0), -1);
    EXPECT_NE(std::string(norv_svc_last_error()).find("already registered"), std::string::npos);
    // Version 2 is still unused here, so the refusal can only be due to the unknown flag 0x80.
    EXPECT_EQ(norv_svc_register(svc, prog, 2, dispatch, nullptr, 0x80), -1);
    // An unknown limit, a record bound of 8 and an idle time of 0 are each refused; 4096 shows
    // that the record bound does accept a sensible value.
    EXPECT_EQ(norv_svc_set_limit(svc, 99, 1), -1);
    EXPECT_EQ(norv_svc_set_limit(svc, NORV_SVC_MAX_RECORD, 8), -1);
    EXPECT_EQ(norv_svc_set_limit(svc, NORV_SVC_IDLE_MS, 0), -1);
    EXPECT_EQ(norv_svc_set_limit(svc, NORV_SVC_MAX_RECORD, 4096), 0);
    norv_svc_destroy(svc);
    // Destroying a null server must be harmless.
    norv_svc_destroy(nullptr);
}

// ---- Raw peers ------------------------------------------------------------------

sys::socket_t connect_to(uint16_t port, int type = sys::sock_stream)
{
    // Talks to the IPv4 loopback address only. For a datagram socket, connect just fixes the peer,
    // so the tests can use send and recv for both types. The caller closes the socket.
    sys::socket_t s = sys::open_socket(
        sys::af_inet, type, type == sys::sock_stream ? sys::ipproto_tcp : sys::ipproto_udp);
    sys::sockaddr_any a{};
    a.in4.family = sys::af_inet;
    a.in4.port = sys::host_to_net16(port);
    a.in4.addr[0] = 127;
    a.in4.addr[3] = 1;
    EXPECT_EQ(sys::calls().connect(s, &a.in4, sizeof a.in4), 0);
    return s;
}

// Builds a call of 10 words, 40 bytes, with empty credential and verifier and no arguments. It
// suits any procedure without arguments, such as proc_block. There is no record mark, so TCP users
// must add one.
std::vector<uint8_t> null_call(uint32_t xid, uint32_t proc = 0)
{
    std::vector<uint8_t> m;
    for (uint32_t w : {xid, 0u, 2u, prog, 1u, proc, 0u, 0u, 0u, 0u})
        for (int shift = 24; shift >= 0; shift -= 8)
            m.push_back(uint8_t(w >> shift));
    return m;
}

// Whether the server closed the connection within the time: a read that
// ends (0) or fails (a reset), rather than waits.
bool closed_within(sys::socket_t s, int milliseconds)
{
    int64_t start = sys::monotonic_ms();
    uint8_t buffer[512];
    for (;;) {
        // The limit covers the whole loop: each pass waits only for the time left, and data that
        // arrives before the close is read and thrown away.
        int left = milliseconds - int(sys::monotonic_ms() - start);
        if (left <= 0 || sys::calls().wait_readable(s, left) != 1)
            return false;
        if (sys::calls().recv(s, buffer, sizeof buffer) <= 0)
            return true;
    }
}

// Opens a new TCP connection each time and returns false if it cannot be made or the null call
// fails. This lets it test both for a free connection slot and for a server that is gone.
bool answered(uint16_t port)
{
    norv_timeval timeout = {10, 0};
    client_handle *c = norv_clnt_create_addr("127.0.0.1", port, prog, 1, "tcp", &timeout);
    if (c == nullptr)
        return false;
    bool ok = call(c, 0, xdr_void, nullptr, xdr_void, nullptr) == RS_SUCCESS;
    c->ops->destroy(c);
    return ok;
}

TEST(Bounds, ConnectionsOverTheLimitAreClosed)
{
    norv_test::netconfig_file netconfig(netconfig_text);
    server_fixture server(
        {"tcp"}, 1, [](norv_svc *svc) { norv_svc_set_limit(svc, NORV_SVC_MAX_CONNECTIONS, 2); });
    sys::socket_t a = connect_to(server.port(0));
    sys::socket_t b = connect_to(server.port(0));
    // Both are accepted (a reply proves it) before the third arrives.
    for (sys::socket_t s : {a, b}) {
        auto m = null_call(1);
        // The record mark written byte by byte: 0x80 for the last fragment, then the length, 40,
        // which fits in the last byte.
        std::vector<uint8_t> rec = {0x80, 0, 0, uint8_t(m.size())};
        rec.insert(rec.end(), m.begin(), m.end());
        ASSERT_EQ(sys::calls().send(s, rec.data(), int(rec.size())), int(rec.size()));
        ASSERT_EQ(sys::calls().wait_readable(s, 10000), 1);
        uint8_t reply[64];
        EXPECT_GT(sys::calls().recv(s, reply, sizeof reply), 0);
    }
    // The connect itself may succeed although the limit of 2 is reached, because the system
    // completes it before the server accepts; the refusal shows as a close.
    sys::socket_t c = connect_to(server.port(0));
    EXPECT_TRUE(closed_within(c, 10000));
    sys::close_socket(a);
    // A slot is free again once the server has seen the close.
    bool served = false;
    // The server notices the close of a in its own time, so this tries up to 50 times with pauses
    // of 100 ms, about 5 seconds, before giving up.
    for (int i = 0; i < 50 && !served; ++i) {
        served = answered(server.port(0));
        if (!served)
            sys::sleep_ms(100);
    }
    EXPECT_TRUE(served);
    sys::close_socket(b);
    sys::close_socket(c);
}

TEST(Bounds, IdleAndUnfinishedConnectionsAreClosed)
{
    norv_test::netconfig_file netconfig(netconfig_text);
    // Short times of 300 ms keep the test quick, and the record bound of 1024 lets a length just
    // above it be announced.
    server_fixture server({"tcp"}, 1, [](norv_svc *svc) {
        norv_svc_set_limit(svc, NORV_SVC_IDLE_MS, 300);
        norv_svc_set_limit(svc, NORV_SVC_RECORD_MS, 300);
        norv_svc_set_limit(svc, NORV_SVC_MAX_RECORD, 1024);
    });
    sys::socket_t idle = connect_to(server.port(0));
    sys::socket_t partial = connect_to(server.port(0));
    // The mark announces 40 bytes but only 2 follow, so the record stays unfinished and the record
    // time has to end it.
    uint8_t half[6] = {0x80, 0, 0, 40, 0, 0};
    ASSERT_EQ(sys::calls().send(partial, half, sizeof half), int(sizeof half));
    sys::socket_t oversized = connect_to(server.port(0));
    uint8_t big[4] = {0x80, 0, 0x04, 0x01};  // 1025 bytes, one over the bound
    ASSERT_EQ(sys::calls().send(oversized, big, sizeof big), int(sizeof big));
    // Waits far longer than the 300 ms limits, so a slow machine does not fail the test.
    for (sys::socket_t s : {oversized, idle, partial})
        EXPECT_TRUE(closed_within(s, 20000));
    // Closing the three bad connections must leave the server able to serve a new one.
    EXPECT_TRUE(answered(server.port(0)));
    for (sys::socket_t s : {idle, partial, oversized})
        sys::close_socket(s);
}

TEST(DuplicateRequests, ARetransmissionWhileTheFirstRunsIsNotRunAgain)
{
    norv_test::netconfig_file netconfig(netconfig_text);
    // Two threads are needed: one is held in proc_block while the other reads the repeats and
    // answers the ping.
    server_fixture server({"udp"}, 2);
    sys::socket_t s = connect_to(server.port(0), sys::sock_dgram);
    auto blocked = null_call(77, proc_block);
    ASSERT_EQ(sys::calls().send(s, blocked.data(), int(blocked.size())), int(blocked.size()));
    ASSERT_TRUE(server.state.wait_blocked(1));
    // Read after the first request has reached its dispatch, so that run is already counted.
    int before = server.state.runs.load();
    // The same request twice more while its dispatch is held: dropped. A
    // new one is served by the other thread.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(sys::calls().send(s, blocked.data(), int(blocked.size())), int(blocked.size()));
    auto ping = null_call(78);
    ASSERT_EQ(sys::calls().send(s, ping.data(), int(ping.size())), int(ping.size()));
    uint8_t reply[128];
    ASSERT_EQ(sys::calls().wait_readable(s, 10000), 1);
    ASSERT_GE(sys::calls().recv(s, reply, sizeof reply), 4);
    // The xid leads the reply, highest byte first, so byte 3 is its low byte. That identifies the
    // reply because both xids are below 256.
    EXPECT_EQ(reply[3], 78);  // the ping's reply comes first: 77 is still held
    server.state.release();
    ASSERT_EQ(sys::calls().wait_readable(s, 10000), 1);
    ASSERT_GE(sys::calls().recv(s, reply, sizeof reply), 4);
    EXPECT_EQ(reply[3], 77);
    // Once answered, a retransmission gets the cached reply.
    ASSERT_EQ(sys::calls().send(s, blocked.data(), int(blocked.size())), int(blocked.size()));
    ASSERT_EQ(sys::calls().wait_readable(s, 10000), 1);
    ASSERT_GE(sys::calls().recv(s, reply, sizeof reply), 4);
    EXPECT_EQ(reply[3], 77);
    // Four copies of request 77 were sent in all, and the three repeats added nothing to the
    // count.
    EXPECT_EQ(server.state.runs.load(), before + 1);  // only the ping ran
    sys::close_socket(s);
}

TEST(Destroy, ClosesTheEndpoints)
{
    norv_test::netconfig_file netconfig(netconfig_text);
    uint16_t port;
    {
        // The inner block ends the fixture's life, which destroys the server, before the port is
        // tried again.
        server_fixture server({"tcp"});
        port = server.port(0);
        EXPECT_TRUE(answered(port));
    }
    EXPECT_FALSE(answered(port));
}

}  // namespace
