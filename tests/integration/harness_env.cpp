// The harness as an integration test sees it (tests/support/peers.h): the
// exported environment, and the binding service's control channel, whose
// switches and call log are observed with raw portmapper datagrams, so that
// nothing here depends on the library's clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/sys.h"
#include "support/peers.h"

namespace {

namespace sys = norv::sys;

uint32_t word(const std::vector<uint8_t> &b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

void put(std::vector<uint8_t> &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
}

// One portmapper call (program 100000) over UDP to port 111 of the peers'
// host; the reply datagram, or nothing after 3 s.
std::vector<uint8_t> rpcbind_call(uint32_t version, uint32_t procedure,
                                  const std::vector<uint8_t> &args)
{
    const auto &p = norv_test::peers();
    sys::resolved_address to{};
    EXPECT_EQ(sys::resolve(p.host.c_str(), "111", sys::af_inet, sys::sock_dgram, sys::ipproto_udp,
                           sys::ai_numerichost, &to, 1),
              1);
    std::vector<uint8_t> call;
    const uint32_t xid = 0x4e560000u + version * 16 + procedure;
    for (uint32_t v : {xid, 0u, 2u, 100000u, version, procedure, 0u, 0u, 0u, 0u})
        put(call, v);
    call.insert(call.end(), args.begin(), args.end());
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    std::vector<uint8_t> reply;
    if (sys::calls().sendto(s, call.data(), static_cast<int>(call.size()), &to.address,
                            to.address_length) > 0 &&
        sys::calls().wait_readable(s, 3000) == 1) {
        reply.resize(65536);
        sys::sockaddr_any from{};
        int from_length = sizeof from;
        int n = sys::calls().recvfrom(s, reply.data(), static_cast<int>(reply.size()), &from,
                                      &from_length);
        reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    sys::close_socket(s);
    return reply;
}

std::vector<uint8_t> getport_args(uint32_t protocol)
{
    std::vector<uint8_t> args;
    for (uint32_t v : {norv_test::peers().program, 1u, protocol, 0u})
        put(args, v);
    return args;
}

bool contains(const std::vector<std::string> &lines, const std::string &text)
{
    for (const auto &line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(HarnessEnvironment, ExportsThePeersOfItsForm)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    EXPECT_GE(p.program, 0x20000000u);
    EXPECT_LE(p.program, 0x3FFFFFFFu);
    EXPECT_EQ(p.version_low, 1u);
    EXPECT_EQ(p.version_high, 2u);
    EXPECT_NE(p.tcp_port, p.udp_port);
    EXPECT_NE(p.misbehave("UDP_FOREIGN_XID"), 0);
    EXPECT_NE(p.misbehave("TCP_HUGE_HEADER"), 0);
    EXPECT_EQ(p.misbehave("NO_SUCH_PEER"), 0);
    if (p.pair) {
        EXPECT_FALSE(p.broadcast.empty());
        EXPECT_FALSE(p.client_host.empty());
        EXPECT_TRUE(p.pmap_host.empty())
            << "the PROG_UNAVAIL portmapper runs in the single form only";
    } else {
        EXPECT_EQ(p.host, "127.0.0.1");
        EXPECT_EQ(p.host6, "::1");
        EXPECT_FALSE(p.pmap_host.empty());
    }
}

TEST(HarnessEnvironment, GetportAnswersWithTheProgramsPorts)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    struct {
        uint32_t protocol;
        uint16_t port;
    } cases[] = {{6, p.tcp_port}, {17, p.udp_port}};
    for (const auto &c : cases) {
        auto reply = rpcbind_call(2, 3, getport_args(c.protocol));
        ASSERT_EQ(reply.size(), 28u) << "protocol " << c.protocol;
        EXPECT_EQ(word(reply, 20), 0u) << "accept_stat";
        EXPECT_EQ(word(reply, 24), c.port) << "protocol " << c.protocol;
    }
}

TEST(HarnessEnvironment, SwitchesHoldForTheirScopeAndTheLogShowsTheCalls)
{
    NORV_REQUIRE_PEERS();
    norv_test::binder_clear_calls();
    {
        norv_test::binder_switches v2_off("--no-v2");
        ASSERT_TRUE(v2_off.accepted());
        auto reply = rpcbind_call(2, 3, getport_args(17));
        ASSERT_EQ(reply.size(), 32u);
        EXPECT_EQ(word(reply, 20), 2u) << "PROG_MISMATCH";
        EXPECT_EQ(word(reply, 24), 3u) << "lowest version";
        EXPECT_EQ(word(reply, 28), 4u) << "highest version";
    }
    auto reply = rpcbind_call(2, 3, getport_args(17));
    ASSERT_EQ(reply.size(), 28u) << "the defaults are back";
    EXPECT_EQ(word(reply, 24), norv_test::peers().udp_port);

    auto calls = norv_test::binder_calls();
    EXPECT_TRUE(contains(calls, "udp v2 p3 refused")) << ::testing::PrintToString(calls);
    EXPECT_TRUE(contains(calls, "udp v2 p3 prog=" + std::to_string(norv_test::peers().program) +
                                    " vers=1 prot=17"))
        << ::testing::PrintToString(calls);
    norv_test::binder_clear_calls();
    EXPECT_TRUE(norv_test::binder_calls().empty());
}

TEST(HarnessEnvironment, BadSwitchesAreRefusedAndChangeNothing)
{
    NORV_REQUIRE_PEERS();
    EXPECT_EQ(norv_test::binder_control("configure --no-such-switch").rfind("error", 0), 0u);
    EXPECT_FALSE(norv_test::binder_configure("--low-version=x"));
    auto reply = rpcbind_call(2, 3, getport_args(6));
    ASSERT_EQ(reply.size(), 28u);
    EXPECT_EQ(word(reply, 24), norv_test::peers().tcp_port);
}

TEST(HarnessEnvironment, FnvDigestMatchesTheServersDefinition)
{
    // The reference values of 32-bit FNV-1a.
    EXPECT_EQ(norv_test::fnv1a("", 0), 0x811c9dc5u);
    EXPECT_EQ(norv_test::fnv1a("a", 1), 0xe40c292cu);
    EXPECT_EQ(norv_test::fnv1a("foobar", 6), 0xbf9cf968u);
}

}  // namespace
