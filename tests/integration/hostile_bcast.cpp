// Broadcasts against the hostile broadcast responder (tests/peers/hostile.py)
// beside the real binding service: a host that answers every few seconds or
// floods valid answers cannot hold a broadcast open past its cycles, and
// datagrams that are no usable answer, sent ahead of the real answers, end
// no cycle and reach no callback, while the real answers are all collected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

constexpr const char *udp_only = "udp tpi_clts v inet udp - -\n";
// Programs that only the hostile responder answers, and the ECHO argument
// that makes it send its strays ahead of the real binding service's answer.
constexpr uint32_t drip_program = 0x20006E81;
constexpr uint32_t flood_program = 0x20006E82;
constexpr const char *strays_argument = "strays first";
// The responder keeps answering a transaction id for this long; a broadcast
// that its answers could hold open would run at least as long.
constexpr int64_t responder_hold_ms = 30000;

struct answer {
    std::string result;
    std::string server;
};
thread_local std::vector<answer> *t_answers = nullptr;

norv_bool NORV_CALL keep_going(void *results, const struct sockaddr_in *server)
{
    sys::sockaddr_in4 a{};
    std::memcpy(&a, server, sizeof a);
    const char *text = *static_cast<char **>(results);
    t_answers->push_back(
        {text != nullptr ? text : "(null)", std::string(sys::ipv4_to_text(a.addr)) + ":" +
                                                std::to_string(sys::net_to_host16(a.port))});
    return 0;
}

class HostileBroadcast : public testing::Test {
protected:
    void SetUp() override
    {
        NORV_REQUIRE_PEERS();
        if (!peers().pair)
            GTEST_SKIP() << "needs the two-namespace form of the harness";
        t_answers = &answers;
        *norv::get_broadcast_callback() = keep_going;
    }
    void TearDown() override { t_answers = nullptr; }

    // ECHO of text to program, in cycles of initial_ms up to longest_ms.
    rpc_status broadcast(uint32_t program, const char *text, int32_t initial_ms, int32_t longest_ms)
    {
        char *argument = const_cast<char *>(text);
        char *result = nullptr;
        rpc_status status = norv::broadcast_over_class(
            program, 1, norv_test::test_proc::echo, norv::xdr_unbounded_string, &argument,
            norv::xdr_unbounded_string, &result, norv::broadcast_udp_adapter, initial_ms,
            longest_ms, "udp");
        EXPECT_EQ(result, nullptr) << "the last answer was not freed";
        return status;
    }

    norv_test::netconfig_file file{udp_only};
    std::vector<answer> answers;
};

// The exported broadcast (cycles of 4 s and 8 s) against a host that answers
// every 3 s: it ends after its 12 s.
TEST_F(HostileBroadcast, AHostThatDripsAnswersCannotHoldItOpen)
{
    char *argument = const_cast<char *>("drip");
    char *result = nullptr;
    const int64_t start = sys::monotonic_ms();
    EXPECT_EQ(norv_clnt_broadcast(drip_program, 1, norv_test::test_proc::echo,
                                  norv::xdr_unbounded_string, &argument, norv::xdr_unbounded_string,
                                  &result, keep_going),
              RS_TIMED_OUT);
    const int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_EQ(result, nullptr);
    EXPECT_GE(elapsed, 11500);
    EXPECT_LT(elapsed, 12000 + responder_hold_ms / 2) << "the answers held the broadcast open";
    // Answers to both requests, each at once and then every 3 s.
    EXPECT_GE(answers.size(), 4u);
    for (const answer &a : answers)
        EXPECT_EQ(a.result, "drip");
}

TEST_F(HostileBroadcast, AHostThatFloodsAnswersCannotHoldItOpen)
{
    const int64_t start = sys::monotonic_ms();
    EXPECT_EQ(broadcast(flood_program, "flood", 1000, 2000), RS_TIMED_OUT);
    const int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 2900);
    EXPECT_LT(elapsed, responder_hold_ms / 2) << "the answers held the broadcast open";
    EXPECT_GT(answers.size(), 2u);
    for (const answer &a : answers)
        EXPECT_EQ(a.result, "flood");
}

// Ahead of each real answer come another transaction id, 3 bytes, an empty
// datagram, a cut answer, oversized datagrams with either id, and answers
// whose universal address names a host or uses a legacy numeric form. Each
// cycle still runs its time, and exactly the real answers (rpcbind's and the
// portmapper's, in each of the two cycles) reach the callback.
TEST_F(HostileBroadcast, StraysAheadOfTheRealAnswersAreDropped)
{
    // Cycles long enough for the forwarded call's answer on a busy machine.
    const int64_t start = sys::monotonic_ms();
    EXPECT_EQ(broadcast(peers().program, strays_argument, 2000, 4000), RS_TIMED_OUT);
    EXPECT_GE(sys::monotonic_ms() - start, 5900);
    const std::string server = peers().host + ":" + std::to_string(peers().udp_port);
    ASSERT_EQ(answers.size(), 4u);
    for (const answer &a : answers) {
        EXPECT_EQ(a.result, strays_argument);
        EXPECT_EQ(a.server, server);
    }
}

}  // namespace
