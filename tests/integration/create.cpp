// Client creation by host name against the harness's binding service and
// test program: every transport class over a netconfig database written
// here (IPv4 and IPv6 entries), with the host as a name, as IPv4 and IPv6
// text and as null. Each client that comes back makes real calls, and the
// server confirms the transport the calls came over.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "frame/thread_records.h"
#include "support/netconfig_file.h"
#include "support/peers.h"
#include "support/program_calls.h"
#include "transport/rpcb_cache.h"

namespace {

struct class_case {
    const char *name;
    const char *nettype;
    const char *netpath;  // null: NETPATH unset
    const char *host;     // null: the local host
    const char *netid;    // of the client, and of the calls as the server sees them
};

void PrintTo(const class_case &c, std::ostream *os) { *os << c.name; }

class CreateByClass : public testing::TestWithParam<class_case> {
protected:
    void SetUp() override
    {
        NORV_REQUIRE_PEERS();
        norv::rpcb_cache_release();
    }
    void TearDown() override { norv::rpcb_cache_release(); }
};

}  // namespace

// An inet entry cannot resolve IPv6 text and an inet6 entry cannot resolve
// IPv4 text, so the class walk moves on to the next entry that can.
TEST_P(CreateByClass, ClientOfTheFirstUsableEntryMakesCalls)
{
    const class_case &c = GetParam();
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);
    norv_test::scoped_environment netpath("NETPATH", c.netpath);

    for (uint32_t version = p.version_low; version <= p.version_high; ++version) {
        SCOPED_TRACE(version);
        client_handle *client = clnt_create(c.host, p.program, version, c.nettype);
        ASSERT_NE(client, nullptr) << norv_test::create_error_line("clnt_create");
        EXPECT_STREQ(client->netid, c.netid);
        EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
        norv_test::where_answer where = norv_test::call_where(client);
        ASSERT_EQ(where.status, RS_SUCCESS);
        EXPECT_EQ(where.netid, c.netid);
        EXPECT_EQ(where.version, static_cast<int32_t>(version));
        client->ops->destroy(client);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, CreateByClass,
    testing::Values(class_case{"tcp_by_name", "tcp", nullptr, "localhost", "tcp"},
                    class_case{"tcp_ipv4_text", "tcp", nullptr, "127.0.0.1", "tcp"},
                    class_case{"tcp_ipv6_text", "tcp", nullptr, "::1", "tcp6"},
                    class_case{"tcp_null_host", "tcp", nullptr, nullptr, "tcp"},
                    class_case{"udp_by_name", "udp", nullptr, "localhost", "udp"},
                    class_case{"udp_ipv4_text", "udp", nullptr, "127.0.0.1", "udp"},
                    class_case{"udp_ipv6_text", "udp", nullptr, "::1", "udp6"},
                    class_case{"udp_null_host", "udp", nullptr, nullptr, "udp"},
                    class_case{"netpath_unset_by_name", "netpath", nullptr, "localhost", "udp"},
                    class_case{"netpath_unset_ipv6_text", "netpath", nullptr, "::1", "udp6"},
                    class_case{"netpath_set_ipv6_text", "netpath", "tcp6:udp", "::1", "tcp6"},
                    class_case{"netpath_set_ipv4_text", "netpath", "tcp6:udp", "127.0.0.1", "udp"},
                    class_case{"netpath_set_null_host", nullptr, "tcp:udp", nullptr, "tcp"},
                    class_case{"circuit_v_by_name", "circuit_v", nullptr, "localhost", "tcp"},
                    class_case{"circuit_v_ipv6_text", "circuit_v", nullptr, "::1", "tcp6"},
                    class_case{"datagram_v_ipv4_text", "datagram_v", nullptr, "127.0.0.1", "udp"},
                    class_case{"datagram_v_ipv6_text", "datagram_v", nullptr, "::1", "udp6"}),
    [](const testing::TestParamInfo<class_case> &info) { return std::string(info.param.name); });

// Over UDP the lookup's client is pointed at the program: its server
// address carries the program's port, its program and version are the
// requested ones.
TEST(CreateRetarget, UdpClientPointsAtTheProgram)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);
    norv::rpcb_cache_release();

    client_handle *client = clnt_create("127.0.0.1", p.program, p.version_high, "udp");
    ASSERT_NE(client, nullptr) << norv_test::create_error_line("clnt_create");
    net_address service{};
    ASSERT_TRUE(client->ops->control(client, CTL_GET_SVC_ADDR, &service));
    ASSERT_GE(service.len, 4u);
    EXPECT_EQ((service.bytes[2] << 8) | service.bytes[3], p.udp_port);
    uint32_t prog = 0, vers = 0;
    ASSERT_TRUE(client->ops->control(client, CTL_GET_PROG, &prog));
    ASSERT_TRUE(client->ops->control(client, CTL_GET_VERS, &vers));
    EXPECT_EQ(prog, p.program);
    EXPECT_EQ(vers, p.version_high);
    EXPECT_STREQ(client->device, "/dev/udp");
    EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
    client->ops->destroy(client);
    norv::rpcb_cache_release();
}

TEST(CreateFailures, UnregisteredProgramOverEveryEntry)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);
    struct failure_case {
        const char *nettype;
        const char *host;
        uint32_t program;
        rpc_status status;
        const char *line;
    } cases[] = {
        {"udp", "localhost", p.program + 1000, RS_PROG_NOT_REGISTERED,
         "create: RPC: Program not registered\n"},
        {"tcp", "127.0.0.1", p.program + 1000, RS_PROG_NOT_REGISTERED,
         "create: RPC: Program not registered\n"},
        {"netpath", "::1", p.program + 1000, RS_PROG_NOT_REGISTERED,
         "create: RPC: Program not registered\n"},
        {"udp", "norv-nowhere.invalid", p.program, RS_UNKNOWN_HOST, "create: RPC: Unknown host\n"},
        {"tcp", "norv-nowhere.invalid", p.program, RS_UNKNOWN_HOST, "create: RPC: Unknown host\n"},
        {"nonesuch", "localhost", p.program, RS_UNKNOWN_PROTO, "create: RPC: Unknown protocol\n"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(std::string(c.nettype) + " " + c.host);
        EXPECT_EQ(clnt_create(c.host, c.program, p.version_low, c.nettype), nullptr);
        EXPECT_EQ(norv_clnt_rpcerrstatus(), c.status);
        EXPECT_EQ(norv_test::create_error_line("create"), c.line);
    }
    norv::rpcb_cache_release();
}

// The first entry fails with a telling status, the second cannot resolve
// the host at all: the telling status is reported.
TEST(CreateFailures, UnknownHostOfTheLastEntryGivesWayToTheEarlierFailure)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig("udp tpi_clts v inet udp /dev/udp -\n"
                                        "udp6 tpi_clts v inet6 udp /dev/udp6 -\n");
    EXPECT_EQ(clnt_create("127.0.0.1", p.program + 1000, p.version_low, "udp"), nullptr);
    EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_PROG_NOT_REGISTERED);

    // Reversed, the walk reaches a client after the unknown host.
    netconfig.rewrite("udp6 tpi_clts v inet6 udp /dev/udp6 -\n"
                      "udp tpi_clts v inet udp /dev/udp -\n");
    client_handle *client = clnt_create("127.0.0.1", p.program, p.version_low, "udp");
    ASSERT_NE(client, nullptr) << norv_test::create_error_line("create");
    EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
    client->ops->destroy(client);
    norv::rpcb_cache_release();
}
