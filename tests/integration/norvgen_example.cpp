// The program made with norvgen (examples/echo_add_client.c, its filters
// and stubs generated from examples/echo_add.x) end to end against the test
// program's ECHO and ADD procedures over TCP and UDP on IPv4 and IPv6.
#include <gtest/gtest.h>

#include <string>

#include "integration/norvinfo_run.h"
#include "support/peers.h"

namespace {

struct transport_case {
    const char *nettype;
    bool ipv6;
};

class GeneratedExample : public testing::TestWithParam<transport_case> {};

TEST_P(GeneratedExample, EchoesAndAdds)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const std::string host = GetParam().ipv6 ? p.host6 : p.host;
    struct call {
        const char *text, *a, *b, *sum;
    };
    // Texts of every padding length; the sum wraps as the server's 32-bit one does.
    for (const call &c : {call{"a", "2", "40", "42"}, call{"abcd", "-7", "3", "-4"},
                          call{"with blanks", "2147483647", "1", "-2147483648"}}) {
        SCOPED_TRACE(c.text);
        auto result =
            norv_tools::run("echo_add_client", {host, c.text, c.a, c.b, GetParam().nettype,
                                                std::to_string(p.program)});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, std::string(c.text) + "\n" + c.sum + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, GeneratedExample,
                         testing::Values(transport_case{"tcp", false}, transport_case{"udp", false},
                                         transport_case{"tcp", true}, transport_case{"udp", true}),
                         [](const testing::TestParamInfo<transport_case> &info) {
                             return std::string(info.param.nettype) +
                                    (info.param.ipv6 ? "_ipv6" : "_ipv4");
                         });

}  // namespace
