// Creation for a known port (norv_clnt_create_addr) against the harness's
// test program: such a client behaves as one from clnt_create for the same
// server (a call, a batch, control requests) while the binding service logs
// no call from it; bad input fails with its status before any socket is
// opened; and the class walk tries the entries as clnt_create does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/thread_records.h"
#include "support/netconfig_file.h"
#include "support/peers.h"
#include "support/program_calls.h"
#include "support/socket_watch.h"
#include "support/transport_case.h"

namespace sys = norv::sys;
namespace proc = norv_test::test_proc;
using norv_test::transport_case;

namespace {

const norv_timeval creation_timeout{10, 0};
const norv_timeval call_timeout{5, 0};

uint16_t program_port(const transport_case &t)
{
    return t.stream ? norv_test::peers().tcp_port : norv_test::peers().udp_port;
}

const std::string &host_of(const transport_case &t)
{
    return t.family == sys::af_inet ? norv_test::peers().host : norv_test::peers().host6;
}

uint32_t tally(client_handle *client, uint32_t of_proc)
{
    uint32_t count = 0xFFFFFFFFu;
    EXPECT_EQ(client->ops->call(client, proc::tally, xdr_u_int, &of_proc, xdr_u_int, &count,
                                call_timeout),
              RS_SUCCESS);
    return count;
}

// What a client shows of itself and of the server, in a fixed order of
// calls and control requests; equal records mean the same behaviour.
struct behaviour {
    std::string netid, device;
    std::vector<uint8_t> server;  // CTL_GET_SVC_ADDR: family, port, address
    uint32_t program = 0, version = 0;
    int32_t retry_interval = -1;  // datagram clients only
    rpc_status calls = RS_FAILED;
    std::string where_netid, where_address;
    int32_t where_version = 0;
    rpc_status batched[2] = {RS_FAILED, RS_FAILED};
    uint32_t batched_seen = 0;  // by the server, once a later call flushed them
    rpc_status other_version = RS_FAILED;
    uint32_t low = 0, high = 0;
};

bool operator==(const behaviour &a, const behaviour &b)
{
    return a.netid == b.netid && a.device == b.device && a.server == b.server &&
           a.program == b.program && a.version == b.version &&
           a.retry_interval == b.retry_interval && a.calls == b.calls &&
           a.where_netid == b.where_netid && a.where_address == b.where_address &&
           a.where_version == b.where_version && a.batched[0] == b.batched[0] &&
           a.batched[1] == b.batched[1] && a.batched_seen == b.batched_seen &&
           a.other_version == b.other_version && a.low == b.low && a.high == b.high;
}

void PrintTo(const behaviour &b, std::ostream *os)
{
    *os << "{netid " << b.netid << ", device " << b.device << ", server";
    for (uint8_t byte : b.server)
        *os << ' ' << int{byte};
    *os << ", prog " << b.program << " vers " << b.version << ", retry " << b.retry_interval
        << ", calls " << b.calls << ", where " << b.where_netid << ' ' << b.where_address << " v"
        << b.where_version << ", batched " << b.batched[0] << ' ' << b.batched[1] << " seen "
        << b.batched_seen << ", other version " << b.other_version << " (" << b.low << ", "
        << b.high << ")}";
}

behaviour observe(client_handle *client)
{
    behaviour b;
    b.netid = client->netid != nullptr ? client->netid : "(null)";
    b.device = client->device != nullptr ? client->device : "(null)";
    net_address server{};
    if (client->ops->control(client, CTL_GET_SVC_ADDR, &server) && server.bytes != nullptr) {
        // The address without the zero padding and scope that may follow.
        size_t used = server.len >= 28 ? 24 : server.len >= 8 ? 8 : server.len;
        b.server.assign(server.bytes, server.bytes + used);
    }
    client->ops->control(client, CTL_GET_PROG, &b.program);
    client->ops->control(client, CTL_GET_VERS, &b.version);
    norv_timeval retry{};
    if (client->ops->control(client, CTL_GET_RETRY_TIMEOUT, &retry))
        b.retry_interval = retry.tv_sec * 1000 + retry.tv_usec / 1000;

    b.calls = norv_test::echo_and_add(client);
    norv_test::where_answer where = norv_test::call_where(client);
    b.where_netid = where.netid;
    b.where_address = where.address;
    b.where_version = where.version;

    // A zero time-out without a results filter: batched over a stream, not
    // sent at all over datagrams. TALLY then says what reached the server.
    for (rpc_status &status : b.batched)
        status = client->ops->call(client, proc::null, xdr_void, nullptr, nullptr, nullptr, {0, 0});
    b.batched_seen = tally(client, proc::null);

    uint32_t other = 3;
    client->ops->control(client, CTL_SET_VERS, &other);
    b.other_version =
        client->ops->call(client, proc::null, xdr_void, nullptr, xdr_void, nullptr, call_timeout);
    rpc_error error{};
    client->ops->get_error(client, &error);
    b.low = error.u1.low_version;
    b.high = error.u2.high_version;
    return b;
}

class CreateAddr : public testing::TestWithParam<transport_case> {
protected:
    void SetUp() override { NORV_REQUIRE_PEERS(); }
};

}  // namespace

TEST_P(CreateAddr, BehavesAsAClientFromClntCreateWithoutAskingTheBindingService)
{
    const transport_case &t = GetParam();
    const auto &p = norv_test::peers();
    const char *nettype = t.stream ? "tcp" : "udp";

    norv_test::binder_clear_calls();
    behaviour by_port;
    std::vector<uint16_t> destinations;
    {
        norv_test::socket_watch watch;
        client_handle *client =
            norv_clnt_create_addr(host_of(t).c_str(), program_port(t), p.program, p.version_high,
                                  nettype, &creation_timeout);
        ASSERT_NE(client, nullptr) << norv_test::create_error_line("norv_clnt_create_addr");
        by_port = observe(client);
        client->ops->destroy(client);
        destinations = watch.destinations();
    }
    EXPECT_EQ(norv_test::binder_calls(), std::vector<std::string>{});
    ASSERT_FALSE(destinations.empty());
    for (uint16_t port : destinations)
        EXPECT_EQ(port, program_port(t));

    client_handle *client = clnt_create(host_of(t).c_str(), p.program, p.version_high, nettype);
    ASSERT_NE(client, nullptr) << norv_test::create_error_line("clnt_create");
    behaviour by_lookup = observe(client);
    client->ops->destroy(client);
    // The log that stayed empty above does show a lookup.
    EXPECT_FALSE(norv_test::binder_calls().empty());

    EXPECT_EQ(by_port, by_lookup);
    EXPECT_EQ(by_port.netid, t.netid);
    EXPECT_EQ(by_port.version, p.version_high);
    EXPECT_EQ(by_port.calls, RS_SUCCESS);
    EXPECT_EQ(by_port.where_netid, t.netid);
    EXPECT_EQ(by_port.where_version, static_cast<int32_t>(p.version_high));
    EXPECT_EQ(by_port.batched_seen, t.stream ? 2u : 0u);
    EXPECT_EQ(by_port.other_version, RS_PROG_VERS_MISMATCH);
    EXPECT_EQ(by_port.low, p.version_low);
    EXPECT_EQ(by_port.high, p.version_high);
}

INSTANTIATE_TEST_SUITE_P(Transports, CreateAddr,
                         testing::Values(transport_case{"tcp", sys::af_inet, true},
                                         transport_case{"udp", sys::af_inet, false},
                                         transport_case{"tcp6", sys::af_inet6, true},
                                         transport_case{"udp6", sys::af_inet6, false}));

// Refused before any socket is opened, and the binding service hears
// nothing. An unknown host name is still asked of the system's resolver.
TEST(CreateAddrFailures, BadInputGivesItsStatusAndNoTraffic)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const std::string long_class(32, 'u');
    struct bad_case {
        const char *name;
        const char *host;
        uint16_t port;
        const char *nettype;
        const char *netpath;  // null: NETPATH unset
        rpc_status status;
        const char *line;
    } cases[] = {
        {"port 0", p.host.c_str(), 0, "tcp", nullptr, RS_UNKNOWN_ADDRESS,
         "create: RPC: (unknown error code)\n"},
        {"unknown host", "norv-nowhere.invalid", p.tcp_port, "tcp", nullptr, RS_UNKNOWN_HOST,
         "create: RPC: Unknown host\n"},
        {"unknown class", p.host.c_str(), p.tcp_port, "nonesuch", nullptr, RS_UNKNOWN_PROTO,
         "create: RPC: Unknown protocol\n"},
        {"a netid is not a class", p.host.c_str(), p.tcp_port, "tcp6", nullptr, RS_UNKNOWN_PROTO,
         "create: RPC: Unknown protocol\n"},
        {"class name of 32 characters", p.host.c_str(), p.tcp_port, long_class.c_str(), nullptr,
         RS_UNKNOWN_PROTO, "create: RPC: Unknown protocol\n"},
        {"NETPATH names no entry", p.host.c_str(), p.tcp_port, "netpath", "bogus", RS_UNKNOWN_PROTO,
         "create: RPC: Unknown protocol\n"},
        {"stream class over datagram entries only", p.host.c_str(), p.tcp_port, "circuit_n",
         "udp:udp6", RS_UNKNOWN_PROTO, "create: RPC: Unknown protocol\n"},
        {"IPv6 text over IPv4 entries only", p.host6.c_str(), p.udp_port, "netpath", "udp:tcp",
         RS_UNKNOWN_HOST, "create: RPC: Unknown host\n"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        norv_test::scoped_environment netpath("NETPATH", c.netpath);
        norv_test::binder_clear_calls();
        {
            norv_test::socket_watch watch;
            EXPECT_EQ(norv_clnt_create_addr(c.host, c.port, p.program, p.version_low, c.nettype,
                                            &creation_timeout),
                      nullptr);
            EXPECT_EQ(norv_clnt_rpcerrstatus(), c.status);
            EXPECT_EQ(watch.sockets_opened(), 0);
            EXPECT_EQ(watch.destinations(), std::vector<uint16_t>{});
        }
        EXPECT_EQ(norv_test::create_error_line("create"), c.line);
        EXPECT_EQ(norv_test::binder_calls(), std::vector<std::string>{});
    }
}

// The walk over the class's entries: an entry that cannot resolve the host
// for its family or cannot reach the port gives way to the next one, and a
// walk that ends without a client reports its most telling failure.
TEST(CreateAddrWalk, EntriesAreTriedInTheClassOrder)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const uint16_t closed_port = p.tcp_port + 8;  // nothing listens there
    struct walk_case {
        const char *name;
        const char *host;
        uint16_t port;
        const char *nettype;
        const char *netpath;
        const char *netid;  // of the client; null: no client
    } cases[] = {
        {"IPv4 text skips the IPv6 entry", p.host.c_str(), p.tcp_port, "netpath", "tcp6:tcp",
         "tcp"},
        {"IPv6 text skips the IPv4 entry", p.host6.c_str(), p.udp_port, "netpath", "udp:udp6",
         "udp6"},
        {"a refused connect gives way to the next entry", p.host.c_str(), p.udp_port, "netpath",
         "tcp:udp", "udp"},
        {"null host is the local host", nullptr, p.tcp_port, "tcp", nullptr, "tcp6"},
        {"the refusal outweighs an unknown host", p.host.c_str(), closed_port, "netpath",
         "tcp:udp6", nullptr},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.name);
        norv_test::scoped_environment netpath("NETPATH", c.netpath);
        client_handle *client = norv_clnt_create_addr(c.host, c.port, p.program, p.version_low,
                                                      c.nettype, &creation_timeout);
        if (c.netid == nullptr) {
            EXPECT_EQ(client, nullptr);
            EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_SYSTEM_ERROR);
            create_error record = *norv::get_create_error();
            EXPECT_EQ(record.detail.u1.error_number, sys::wsa_econnrefused);
            continue;
        }
        ASSERT_NE(client, nullptr) << norv_test::create_error_line("norv_clnt_create_addr");
        EXPECT_STREQ(client->netid, c.netid);
        EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
        EXPECT_EQ(norv_test::call_where(client).netid, c.netid);
        client->ops->destroy(client);
    }
}
