// norvinfo's broadcast end to end, in the two-namespace form of the harness:
// the peers' host answers through both protocols of its binding service in
// both cycles and is listed once; a program nobody serves ends in a time-out.
#include <gtest/gtest.h>

#include <string>

#include "integration/norvinfo_run.h"
#include "support/peers.h"

namespace {

TEST(NorvinfoBroadcast, ListsTheAnsweringHostOnceWithTheProgramsPort)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    if (!p.pair)
        GTEST_SKIP() << "broadcast needs the two-namespace form of the harness";
    auto result = norv_tools::run("norvinfo", {"-b", std::to_string(p.program), "1"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, p.host + " port " + std::to_string(p.udp_port) + "\n");
}

TEST(NorvinfoBroadcast, AProgramNobodyServesEndsInATimeOut)
{
    NORV_REQUIRE_PEERS();
    if (!norv_test::peers().pair)
        GTEST_SKIP() << "broadcast needs the two-namespace form of the harness";
    auto result = norv_tools::run("norvinfo", {"-b", "12345", "1"});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output, "norvinfo: broadcast: RPC: Timed out\n");
}

}  // namespace
