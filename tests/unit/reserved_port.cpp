// bind_reserved_port: the port-0 first attempt, the walk from a taken port
// through 600..1023 with its wrap, the lowered range 512..599 once the upper
// range is full, families it refuses, and concurrent searches. Ports below
// 1024 need privileges on POSIX; without them the walking cases skip.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "client/reserved_port.h"
#include "frame/sys.h"
#include "support/loopback_peer.h"
#include "support/socket_override.h"

namespace sys = norv::sys;

namespace {

std::mutex bind_mutex;
std::vector<uint16_t> tried;  // ports in host order, in attempt order

int recording_bind(sys::socket_t s, const void *address, int length)
{
    {
        sys::sockaddr_any a{};
        std::memcpy(&a, address, static_cast<size_t>(length));
        std::lock_guard<std::mutex> hold(bind_mutex);
        tried.push_back(sys::net_to_host16(a.in4.port));
    }
    return sys::default_calls().bind(s, address, length);
}

uint16_t bound_port(sys::socket_t s)
{
    sys::sockaddr_any a{};
    int length = sizeof a;
    if (sys::calls().getsockname(s, &a, &length) != 0)
        return 0;
    return sys::net_to_host16(a.in4.port);
}

sys::socket_t udp4() { return sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp); }

// A socket holding 127.0.0.1:port, or invalid when the port cannot be had.
sys::socket_t hold_port(uint16_t port)
{
    sys::socket_t s = udp4();
    sys::sockaddr_any a = norv_test::loopback(sys::af_inet, port);
    if (sys::calls().bind(s, &a, 16) != 0) {
        sys::close_socket(s);
        return sys::invalid_socket;
    }
    return s;
}

// Whether this process may bind reserved ports (POSIX needs privileges).
bool may_bind_reserved()
{
    for (uint16_t port = 1000; port < 1020; ++port) {
        sys::socket_t s = hold_port(port);
        if (s != sys::invalid_socket) {
            sys::close_socket(s);
            return true;
        }
    }
    return false;
}

class ReservedPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        tried.clear();
        sockets_.set(&sys::socket_calls::bind, recording_bind);
    }
    static std::vector<uint16_t> attempts()
    {
        std::lock_guard<std::mutex> hold(bind_mutex);
        return tried;
    }
    norv_test::socket_override sockets_;
};

}  // namespace

TEST_F(ReservedPort, WithoutAddressTheFirstAttemptLetsTheSystemPick)
{
    for (int family : {sys::af_inet, sys::af_inet6}) {
        if (family == sys::af_inet6 && !norv_test::ipv6_available())
            continue;
        tried.clear();
        sys::socket_t s = sys::open_socket(family, sys::sock_dgram, sys::ipproto_udp);
        ASSERT_NE(s, sys::invalid_socket);
        EXPECT_EQ(norv::bind_reserved_port(s, nullptr), 0);
        EXPECT_EQ(attempts(), std::vector<uint16_t>{0});
        EXPECT_NE(bound_port(s), 0);
        sys::close_socket(s);
    }
}

TEST_F(ReservedPort, OtherFamiliesAreRefused)
{
    sys::socket_t s = udp4();
    sys::sockaddr_any other{};
    other.family = 1;  // the local family, which the search does not handle
    sys::set_runtime_errno(0);
    EXPECT_EQ(norv::bind_reserved_port(s, &other), -1);
    EXPECT_EQ(sys::runtime_errno(), 10046);
    EXPECT_TRUE(attempts().empty());
    sys::close_socket(s);
}

// The walk: a taken port moves the search on by one; 1023 wraps to 600; a
// later search with port 0 starts from 0 again; once 600..1023 are all
// taken, the range is lowered to 512 for good.
TEST_F(ReservedPort, SearchWalksTheReservedRangeThenLowersItsLowEnd)
{
    if (!may_bind_reserved())
        GTEST_SKIP() << "binding ports below 1024 needs privileges here";

    // Find p with p and p + 1 free, take p.
    uint16_t p = 0;
    sys::socket_t blocker = sys::invalid_socket;
    for (uint16_t candidate = 700; candidate < 1000 && p == 0; candidate += 7) {
        sys::socket_t next = hold_port(static_cast<uint16_t>(candidate + 1));
        if (next == sys::invalid_socket)
            continue;
        sys::close_socket(next);
        blocker = hold_port(candidate);
        if (blocker != sys::invalid_socket)
            p = candidate;
    }
    ASSERT_NE(p, 0);
    sys::socket_t s = udp4();
    sys::sockaddr_any at = norv_test::loopback(sys::af_inet, p);
    tried.clear();
    EXPECT_EQ(norv::bind_reserved_port(s, &at), 0);
    EXPECT_EQ(bound_port(s), p + 1);
    EXPECT_EQ(attempts(), (std::vector<uint16_t>{p, static_cast<uint16_t>(p + 1)}));
    sys::close_socket(s);
    sys::close_socket(blocker);

    tried.clear();
    s = udp4();
    EXPECT_EQ(norv::bind_reserved_port(s, nullptr), 0);
    EXPECT_EQ(attempts(), std::vector<uint16_t>{0});
    sys::close_socket(s);

    // Take every port of 600..1023 that nothing else holds.
    std::vector<sys::socket_t> held;
    for (int port = 600; port <= 1023; ++port) {
        sys::socket_t h = hold_port(static_cast<uint16_t>(port));
        if (h != sys::invalid_socket)
            held.push_back(h);
    }
    s = udp4();
    sys::sockaddr_any top = norv_test::loopback(sys::af_inet, 1023);
    tried.clear();
    EXPECT_EQ(norv::bind_reserved_port(s, &top), 0);
    std::vector<uint16_t> walk = attempts();
    ASSERT_GE(walk.size(), 2u);
    EXPECT_EQ(walk[0], 1023);
    EXPECT_EQ(walk[1], 600);
    EXPECT_GE(walk.size(), 425u);
    uint16_t got = bound_port(s);
    EXPECT_GE(got, 512);
    EXPECT_LE(got, 599);
    sys::close_socket(s);

    // The low end stays at 512: from 1023 the walk now wraps to 512.
    tried.clear();
    s = udp4();
    EXPECT_EQ(norv::bind_reserved_port(s, &top), 0);
    walk = attempts();
    ASSERT_GE(walk.size(), 2u);
    EXPECT_EQ(walk[1], 512);
    sys::close_socket(s);
    for (sys::socket_t h : held)
        sys::close_socket(h);
}

// Threads searching from the same taken port all end on ports of their own.
TEST_F(ReservedPort, ConcurrentSearchesEachBindAPort)
{
    if (!may_bind_reserved())
        GTEST_SKIP() << "binding ports below 1024 needs privileges here";
    uint16_t start = 0;
    sys::socket_t blocker = sys::invalid_socket;
    for (uint16_t candidate = 900; candidate < 1000 && blocker == sys::invalid_socket;
         ++candidate) {
        blocker = hold_port(candidate);
        start = candidate;
    }
    ASSERT_NE(blocker, sys::invalid_socket);
    constexpr int threads = 8;
    std::vector<sys::socket_t> sockets(threads);
    std::vector<int> results(threads, -2);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            sockets[t] = udp4();
            sys::sockaddr_any at = norv_test::loopback(sys::af_inet, start);
            results[t] = norv::bind_reserved_port(sockets[t], &at);
        });
    }
    for (std::thread &w : workers)
        w.join();
    std::set<uint16_t> ports;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(results[t], 0);
        uint16_t port = bound_port(sockets[t]);
        EXPECT_GE(port, 512);
        EXPECT_LE(port, 1023);
        ports.insert(port);
        sys::close_socket(sockets[t]);
    }
    EXPECT_EQ(ports.size(), static_cast<size_t>(threads));
    sys::close_socket(blocker);
}
