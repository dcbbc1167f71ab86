// The example host program (examples/echo_client.c) end to end against the
// test program: the kit's string filter and AUTH_SYS authenticator over TCP
// and UDP on IPv4 and IPv6, and the failure it reports for a version the
// server does not serve.
#include <gtest/gtest.h>

#include <string>

#include "integration/norvinfo_run.h"
#include "support/peers.h"

namespace {

struct echo_case {
    const char *nettype;
    bool ipv6;
};

class ExampleClient : public testing::TestWithParam<echo_case> {};

TEST_P(ExampleClient, EchoesTheTextBack)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const std::string host = GetParam().ipv6 ? p.host6 : p.host;
    // Lengths 1 to 4 and one with blanks cover every amount of padding.
    for (const char *text : {"a", "ab", "abc", "abcd", "hello, remote world"}) {
        SCOPED_TRACE(text);
        auto result = norv_tools::run(
            "echo_client", {host, std::to_string(p.program), "1", "1", text, GetParam().nettype});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, std::string(text) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ExampleClient,
                         testing::Values(echo_case{"tcp", false}, echo_case{"udp", false},
                                         echo_case{"tcp", true}, echo_case{"udp", true}),
                         [](const testing::TestParamInfo<echo_case> &info) {
                             return std::string(info.param.nettype) +
                                    (info.param.ipv6 ? "_ipv6" : "_ipv4");
                         });

// The test program's procedure 9 refuses every flavour but AUTH_SYS as too
// weak and answers the others with no result at all, which the example's
// string filter cannot decode: so "Can't decode result" shows that the call
// went out with the example's own authenticator.
TEST(ExampleClientFailures, CallsCarryTheExamplesAuthSysCredential)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    for (const char *nettype : {"tcp", "udp"}) {
        SCOPED_TRACE(nettype);
        auto result = norv_tools::run("echo_client",
                                      {p.host, std::to_string(p.program), "1", "9", "x", nettype});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "echo_client: RPC: Can't decode result\n");
    }
}

TEST(ExampleClientFailures, ReportsTheStatusAndTheServersVersions)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    auto result =
        norv_tools::run("echo_client", {p.host, std::to_string(p.program), "3", "1", "x"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "echo_client: RPC: Program/version mismatch; low version = 1, high version = 2\n");

    result = norv_tools::run("echo_client", {p.host, "12345", "1", "1", "x", "udp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, p.host + ": RPC: Program not registered\n");

    result = norv_tools::run("echo_client", {p.host, "many", "1", "1", "x"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output.rfind("usage: echo_client", 0), 0u) << result.output;
}

}  // namespace
