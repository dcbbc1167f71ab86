// Creation for a known port where the binding service cannot be reached:
// the harness drops every packet to port 111 in this namespace and fails
// the run if the program sent any (tests/integration/CMakeLists.txt). Over
// each transport the creation is quick, the calls succeed, and every
// connect and datagram of the library went to the program's port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/program_calls.h"
#include "support/socket_watch.h"
#include "support/transport_case.h"

namespace sys = norv::sys;
using norv_test::transport_case;

namespace {

struct reach_case {
    transport_case transport;
    bool null_host;  // the local host, as a null host
};

void PrintTo(const reach_case &c, std::ostream *os)
{
    *os << c.transport.netid << (c.null_host ? " null host" : "");
}

class CreateAddrWithoutBinder : public testing::TestWithParam<reach_case> {};

}  // namespace

// A lookup that waited for the binding service would take the whole
// time-out; a creation that asks nobody takes well under a second.
TEST_P(CreateAddrWithoutBinder, ProgramIsReachedAtItsPortAlone)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const transport_case &t = GetParam().transport;
    const uint16_t port = t.stream ? p.tcp_port : p.udp_port;
    const char *host = GetParam().null_host       ? nullptr
                       : t.family == sys::af_inet ? p.host.c_str()
                                                  : p.host6.c_str();
    // The class yields the IPv6 entry first: a null host and IPv6 text
    // resolve there, IPv4 text only on the IPv4 entry after it.
    const char *nettype = t.stream ? "tcp" : "udp";
    const norv_timeval timeout{20, 0};

    norv_test::socket_watch watch;
    auto start = std::chrono::steady_clock::now();
    client_handle *client =
        norv_clnt_create_addr(host, port, p.program, p.version_low, nettype, &timeout);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(client, nullptr) << norv_test::create_error_line("norv_clnt_create_addr");
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_STREQ(client->netid, t.netid);
    EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
    norv_test::where_answer where = norv_test::call_where(client);
    EXPECT_EQ(where.status, RS_SUCCESS);
    EXPECT_EQ(where.netid, t.netid);
    EXPECT_EQ(where.version, static_cast<int32_t>(p.version_low));
    client->ops->destroy(client);

    std::vector<uint16_t> destinations = watch.destinations();
    ASSERT_FALSE(destinations.empty());
    for (uint16_t to : destinations)
        EXPECT_EQ(to, port);
}

INSTANTIATE_TEST_SUITE_P(Transports, CreateAddrWithoutBinder,
                         testing::Values(reach_case{{"tcp", sys::af_inet, true}, false},
                                         reach_case{{"udp", sys::af_inet, false}, false},
                                         reach_case{{"tcp6", sys::af_inet6, true}, false},
                                         reach_case{{"udp6", sys::af_inet6, false}, false},
                                         reach_case{{"tcp6", sys::af_inet6, true}, true},
                                         reach_case{{"udp6", sys::af_inet6, false}, true}),
                         [](const testing::TestParamInfo<reach_case> &info) {
                             return std::string(info.param.transport.netid) +
                                    (info.param.null_host ? "_null_host" : "");
                         });
