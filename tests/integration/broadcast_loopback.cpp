// A broadcast from a host whose only interface is loopback (the single
// namespace of the harness), through the system's real interface list:
// there is nowhere to send, so the call fails at once and the binding
// service, which listens on that host, receives nothing.
#include <gtest/gtest.h>

#include <string>

#include "frame/sys.h"
#include "support/netconfig_file.h"
#include "support/peers.h"
#include "xdr/xdr.h"

namespace {

namespace sys = norv::sys;

int g_answers = 0;

norv_bool NORV_CALL count_answer(void *, const struct sockaddr_in *)
{
    ++g_answers;
    return 1;
}

TEST(BroadcastLoopbackOnly, NoDestinationMeansCantBroadcastWithoutSending)
{
    NORV_REQUIRE_PEERS();
    if (norv_test::peers().pair)
        GTEST_SKIP() << "needs the single-namespace form, whose only interface is loopback";
    norv_test::netconfig_file file("udp tpi_clts v inet udp - -\nudp6 tpi_clts v inet6 udp - -\n");
    norv_test::binder_clear_calls();

    char *argument = const_cast<char *>("anyone");
    char *result = nullptr;
    const int64_t start = sys::monotonic_ms();
    EXPECT_EQ(norv_clnt_broadcast(norv_test::peers().program, 1, norv_test::test_proc::echo,
                                  norv::xdr_unbounded_string, &argument, norv::xdr_unbounded_string,
                                  &result, count_answer),
              RS_CANT_BROADCAST);
    EXPECT_LT(sys::monotonic_ms() - start, 3000) << "a run without destinations must not wait";
    EXPECT_EQ(g_answers, 0);
    for (const std::string &line : norv_test::binder_calls())
        EXPECT_EQ(line.find(" p5 "), std::string::npos) << "a remote call arrived: " << line;
}

}  // namespace
