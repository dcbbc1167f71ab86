// Broadcast calls against the Remote Tea peers across a veth pair: the test
// runs in its own namespace and reaches the binding service and the test
// program only through the subnet's broadcast address. The binding service
// decodes what arrives (its call log), and the program's WHOAMI reports the
// credential as Remote Tea read it.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/broadcast.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/netconfig_file.h"
#include "support/peers.h"
#include "xdr/xdr.h"

namespace {

namespace sys = norv::sys;
using norv_test::peers;

constexpr const char *udp_line = "udp tpi_clts v inet udp - -\n";
constexpr const char *udp6_line = "udp6 tpi_clts v inet6 udp - -\n";

struct answer {
    std::string result;
    std::string server;
};

// The answers one broadcast of one thread saw; the callback returns nonzero
// once it holds stop_after of them.
struct answer_log {
    std::vector<answer> answers;
    size_t stop_after = SIZE_MAX;
    std::atomic<int> *own_signal = nullptr;    // set at the first answer
    std::atomic<int> *other_signal = nullptr;  // waited for at the first answer
};
thread_local answer_log *t_log = nullptr;

std::string address_text(const struct sockaddr_in *server)
{
    sys::sockaddr_in4 a{};
    std::memcpy(&a, server, sizeof a);
    return std::string(sys::ipv4_to_text(a.addr)) + ":" +
           std::to_string(sys::net_to_host16(a.port));
}

norv_bool NORV_CALL log_echo(void *results, const struct sockaddr_in *server)
{
    const char *text = *static_cast<char **>(results);
    t_log->answers.push_back({text != nullptr ? text : "(null)", address_text(server)});
    if (t_log->answers.size() == 1 && t_log->own_signal != nullptr) {
        // Hold this broadcast open until the other thread's is answered too,
        // so that both are in progress at the same time.
        *t_log->own_signal = 1;
        const int64_t until = sys::monotonic_ms() + 5000;
        while (*t_log->other_signal == 0 && sys::monotonic_ms() < until)
            sys::sleep_ms(5);
    }
    return t_log->answers.size() >= t_log->stop_after ? 1 : 0;
}

// The credential as WHOAMI returns it.
struct credential {
    int32_t flavor;
    uint32_t stamp;
    char *machine;
    uint32_t uid;
    uint32_t gid;
    uint32_t gid_count;
    uint32_t *gids;
};

norv_bool NORV_CALL xdr_credential(xdr_stream *stream, void *object)
{
    auto *c = static_cast<credential *>(object);
    if (!xdr_int(stream, &c->flavor))
        return 0;
    if (c->flavor != 1)
        return 1;
    return xdr_u_int(stream, &c->stamp) && norv::xdr_unbounded_string(stream, &c->machine) &&
           xdr_u_int(stream, &c->uid) && xdr_u_int(stream, &c->gid) &&
           norv::xdr_array(stream, &c->gids, &c->gid_count, 16, sizeof(uint32_t), xdr_u_int);
}

struct whoami_copy {
    int32_t flavor = -1;
    std::string machine;
    uint32_t uid = 99, gid = 99;
    std::vector<uint32_t> gids;
};
whoami_copy g_whoami;
int g_whoami_answers = 0;

norv_bool NORV_CALL copy_credential(void *results, const struct sockaddr_in *)
{
    const auto *c = static_cast<const credential *>(results);
    g_whoami.flavor = c->flavor;
    g_whoami.machine = c->machine != nullptr ? c->machine : "";
    g_whoami.uid = c->uid;
    g_whoami.gid = c->gid;
    g_whoami.gids.assign(c->gids, c->gids + c->gid_count);
    return ++g_whoami_answers == 2 ? 1 : 0;
}

size_t count_lines(const std::vector<std::string> &lines, const std::string &part)
{
    size_t n = 0;
    for (const std::string &line : lines)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

std::string callit_line(uint32_t binder_version, uint32_t version, uint32_t procedure, int args)
{
    return " v" + std::to_string(binder_version) + " p5 prog=" + std::to_string(peers().program) +
           " vers=" + std::to_string(version) + " proc=" + std::to_string(procedure) +
           " args=" + std::to_string(args);
}

// Waits up to 8 s until the binding service has logged a line containing
// each of the parts.
bool wait_for_calls(const std::vector<std::string> &parts)
{
    const int64_t until = sys::monotonic_ms() + 8000;
    for (;;) {
        const auto calls = norv_test::binder_calls();
        bool all = true;
        for (const std::string &part : parts)
            all = all && count_lines(calls, part) > 0;
        if (all)
            return true;
        if (sys::monotonic_ms() > until)
            return false;
        sys::sleep_ms(100);
    }
}

class BroadcastPair : public testing::Test {
protected:
    void SetUp() override
    {
        NORV_REQUIRE_PEERS();
        if (!peers().pair)
            GTEST_SKIP() << "needs the two-namespace form of the harness";
        server = peers().host + ":" + std::to_string(peers().udp_port);
        norv_test::binder_clear_calls();
    }

    // ECHO of text to every host, with the answers going to log.
    rpc_status echo(const char *text, answer_log &log, uint32_t version = 1)
    {
        t_log = &log;
        char *argument = const_cast<char *>(text);
        char *result = nullptr;
        rpc_status status = norv_clnt_broadcast(
            peers().program, version, norv_test::test_proc::echo, norv::xdr_unbounded_string,
            &argument, norv::xdr_unbounded_string, &result, log_echo);
        EXPECT_EQ(result, nullptr) << "the last answer was not freed";
        t_log = nullptr;
        return status;
    }

    std::string server;  // where the program answers over UDP
};

// The one run that goes through both cycles: 4 s and 8 s.
TEST_F(BroadcastPair, EchoIsAnsweredTwicePerCycleUntilTheCyclesEnd)
{
    norv_test::netconfig_file file(std::string(udp_line) + udp6_line);
    answer_log log;
    const int64_t start = sys::monotonic_ms();
    EXPECT_EQ(echo("hello", log), RS_TIMED_OUT);
    const int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 11500);
    EXPECT_LT(elapsed, 60000);

    // One answer from rpcbind (its universal address) and one from the
    // portmapper (the sender with the program's port) in each cycle.
    ASSERT_EQ(log.answers.size(), 4u);
    for (const answer &a : log.answers) {
        EXPECT_EQ(a.result, "hello");
        EXPECT_EQ(a.server, server);
    }
    const auto calls = norv_test::binder_calls();
    EXPECT_EQ(count_lines(calls, callit_line(3, 1, norv_test::test_proc::echo, 12)), 2u);
    EXPECT_EQ(count_lines(calls, callit_line(2, 1, norv_test::test_proc::echo, 12)), 2u);
}

TEST_F(BroadcastPair, StoppingAtTheFirstAnswerSucceedsWhereverUdp6Is)
{
    for (const std::string &content :
         {std::string(udp_line) + udp6_line, std::string(udp6_line) + udp_line}) {
        SCOPED_TRACE(content);
        norv_test::netconfig_file file(content);
        answer_log log;
        log.stop_after = 1;
        const int64_t start = sys::monotonic_ms();
        EXPECT_EQ(echo("first", log), RS_SUCCESS);
        EXPECT_LT(sys::monotonic_ms() - start, 4000) << "the first cycle must end at the answer";
        ASSERT_EQ(log.answers.size(), 1u);
        EXPECT_EQ(log.answers[0].result, "first");
        EXPECT_EQ(log.answers[0].server, server);
    }
}

TEST_F(BroadcastPair, NoCallbackWhenNoServerAnswers)
{
    norv_test::netconfig_file file(std::string(udp_line) + udp6_line);
    const std::string other = "prog=" + std::to_string(peers().program + 1) + " vers=1";
    const std::string unserved = "prog=" + std::to_string(peers().program) + " vers=3";
    struct row {
        const char *name;
        uint32_t program;
        uint32_t version;
        const char *switches;  // of the binding service
        std::string logged;    // how its call log shows both remote calls
    };
    const row rows[] = {
        {"program not registered", peers().program + 1, 1, "", other},
        {"version not served", peers().program, 3, "", unserved},
        {"binding service answers PROG_UNAVAIL", peers().program, 1, "--no-v2 --no-v34", "refused"},
        {"binding service answers PROG_MISMATCH", peers().program, 1, "--low-version=5", "refused"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        norv_test::binder_switches switches(r.switches);
        ASSERT_TRUE(switches.accepted());
        norv_test::binder_clear_calls();
        answer_log log;
        t_log = &log;
        *norv::get_broadcast_callback() = log_echo;
        char *argument = const_cast<char *>("nobody");
        char *result = nullptr;
        // Short cycles: what matters is that nothing reaches the callback.
        EXPECT_EQ(norv::broadcast_over_class(r.program, r.version, norv_test::test_proc::echo,
                                             norv::xdr_unbounded_string, &argument,
                                             norv::xdr_unbounded_string, &result,
                                             norv::broadcast_udp_adapter, 1000, 1000, "udp"),
                  RS_TIMED_OUT);
        EXPECT_TRUE(log.answers.empty());
        t_log = nullptr;
        // The binding service may still be busy with a forwarded call; the
        // next row must not start before it has logged both of this row's.
        EXPECT_TRUE(wait_for_calls({" v3 p5 " + r.logged, " v2 p5 " + r.logged}))
            << "the remote calls did not arrive";
    }
}

TEST_F(BroadcastPair, TwoThreadsEachGetTheirOwnAnswers)
{
    norv_test::netconfig_file file(std::string(udp_line) + udp6_line);
    std::atomic<int> alpha_answered{0}, beta_answered{0};
    answer_log alpha, beta;
    alpha.stop_after = beta.stop_after = 2;
    alpha.own_signal = &alpha_answered;
    alpha.other_signal = &beta_answered;
    beta.own_signal = &beta_answered;
    beta.other_signal = &alpha_answered;
    rpc_status alpha_status = RS_FAILED, beta_status = RS_FAILED;
    auto broadcast = [this](const char *text, answer_log *log, rpc_status *status) {
        *status = echo(text, *log);
        thread_end_tls_release();
    };
    std::thread a(broadcast, "alpha", &alpha, &alpha_status);
    std::thread b(broadcast, "beta", &beta, &beta_status);
    a.join();
    b.join();
    EXPECT_EQ(alpha_status, RS_SUCCESS);
    EXPECT_EQ(beta_status, RS_SUCCESS);
    EXPECT_EQ(alpha_answered.load(), 1);
    EXPECT_EQ(beta_answered.load(), 1);
    for (const auto &[log, text] : {std::pair{&alpha, "alpha"}, std::pair{&beta, "beta"}}) {
        ASSERT_EQ(log->answers.size(), 2u) << text;
        for (const answer &x : log->answers)
            EXPECT_EQ(x.result, text);
    }
}

TEST_F(BroadcastPair, RemoteTeaReadsBothRequestsAndTheUnixCredential)
{
    norv_test::netconfig_file file(std::string(udp_line) + udp6_line);
    g_whoami = {};
    g_whoami_answers = 0;
    credential result{};
    EXPECT_EQ(norv_clnt_broadcast(peers().program, 2, norv_test::test_proc::whoami, xdr_void,
                                  nullptr, xdr_credential, &result, copy_credential),
              RS_SUCCESS);
    EXPECT_EQ(result.machine, nullptr);
    EXPECT_EQ(result.gids, nullptr);

    char host[256] = {};
    ASSERT_EQ(sys::host_name(host, sizeof host), 0);
    EXPECT_EQ(g_whoami.flavor, 1);  // AUTH_SYS
    EXPECT_EQ(g_whoami.machine, host);
    EXPECT_EQ(g_whoami.uid, 0u);
    EXPECT_EQ(g_whoami.gid, 0u);
    EXPECT_EQ(g_whoami.gids, std::vector<uint32_t>{0});

    const auto calls = norv_test::binder_calls();
    EXPECT_EQ(count_lines(calls, callit_line(3, 2, norv_test::test_proc::whoami, 0)), 1u);
    EXPECT_EQ(count_lines(calls, callit_line(2, 2, norv_test::test_proc::whoami, 0)), 1u);
}

}  // namespace
