// Tests of the platform layer, run against whichever backend the build
// compiles: error codes through real failing socket calls, loopback
// transfers, socket facts, names, interfaces, clocks, mutexes, events and
// thread-local storage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "frame/sys.h"
#include "support/netconfig_file.h"
#include "support/stack_thread.h"

namespace sys = norv::sys;

namespace {

sys::sockaddr_in4 loopback4(uint16_t port)
{
    sys::sockaddr_in4 a{};
    a.family = sys::af_inet;
    a.port = sys::host_to_net16(port);
    a.addr[0] = 127;
    a.addr[3] = 1;
    return a;
}

// A socket bound to 127.0.0.1 on a port the system picks; its port out.
sys::socket_t bound_socket(int type, uint16_t *port)
{
    sys::socket_t s = sys::open_socket(sys::af_inet, type, 0);
    if (s == sys::invalid_socket)
        return s;
    sys::sockaddr_in4 a = loopback4(0);
    if (sys::calls().bind(s, &a, sizeof a) != 0) {
        sys::close_socket(s);
        return sys::invalid_socket;
    }
    int length = sizeof a;
    sys::calls().getsockname(s, &a, &length);
    *port = sys::net_to_host16(a.port);
    return s;
}

// A port on which nothing listens: bound once, then closed.
uint16_t closed_port()
{
    uint16_t port = 0;
    sys::socket_t s = bound_socket(sys::sock_stream, &port);
    sys::close_socket(s);
    return port;
}

}  // namespace

// Each row provokes a failure through a real call and expects the Winsock
// code, which the POSIX backend derives from errno.
struct failing_call {
    const char *name;
    int (*provoke)();  // returns the last socket error after the failure
    int expected;
};

static int refused_connect()
{
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
    sys::sockaddr_in4 a = loopback4(closed_port());
    int r = sys::calls().connect(s, &a, sizeof a);
    int code = sys::last_socket_error();
    sys::close_socket(s);
    return r == -1 ? code : 0;
}

static int address_in_use()
{
    uint16_t port = 0;
    sys::socket_t first = bound_socket(sys::sock_dgram, &port);
    sys::socket_t second = sys::open_socket(sys::af_inet, sys::sock_dgram, 0);
    sys::sockaddr_in4 a = loopback4(port);
    int r = sys::calls().bind(second, &a, sizeof a);
    int code = sys::last_socket_error();
    sys::close_socket(second);
    sys::close_socket(first);
    return r == -1 ? code : 0;
}

static int unknown_family()
{
    sys::socket_t s = sys::open_socket(12345, sys::sock_stream, 0);
    int code = sys::last_socket_error();
    if (s != sys::invalid_socket) {
        sys::close_socket(s);
        return 0;
    }
    return code;
}

static int empty_nonblocking_receive()
{
    uint16_t port = 0;
    sys::socket_t s = bound_socket(sys::sock_dgram, &port);
    sys::set_nonblocking(s, true);
    char byte;
    int r = sys::calls().recv(s, &byte, 1);
    int code = sys::last_socket_error();
    sys::close_socket(s);
    return r == -1 ? code : 0;
}

class SysFailingCall : public testing::TestWithParam<failing_call> {};

TEST_P(SysFailingCall, ReportsTheWinsockCode)
{
    sys::set_last_socket_error(0);
    EXPECT_EQ(GetParam().provoke(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SysFailingCall,
    testing::Values(failing_call{"ConnectRefused", refused_connect, sys::wsa_econnrefused},
                    failing_call{"BindInUse", address_in_use, sys::wsa_eaddrinuse},
                    failing_call{"UnknownFamily", unknown_family, sys::wsa_eafnosupport},
                    failing_call{"WouldBlock", empty_nonblocking_receive, sys::wsa_ewouldblock}),
    [](const testing::TestParamInfo<failing_call> &info) { return std::string(info.param.name); });

TEST(SysSockets, DatagramRoundTripWithWaitAndPendingCount)
{
    uint16_t port = 0;
    sys::socket_t s = bound_socket(sys::sock_dgram, &port);
    ASSERT_NE(s, sys::invalid_socket);
    EXPECT_EQ(sys::calls().wait_readable(s, 30), 0);

    sys::sockaddr_in4 to = loopback4(port);
    ASSERT_EQ(sys::calls().sendto(s, "hello", 5, &to, sizeof to), 5);
    EXPECT_EQ(sys::calls().wait_readable(s, 5000), 1);
    EXPECT_EQ(sys::pending_bytes(s), 5);

    char data[16] = {};
    sys::sockaddr_any from{};
    int from_length = sizeof from;
    ASSERT_EQ(sys::calls().recvfrom(s, data, sizeof data, &from, &from_length), 5);
    EXPECT_EQ(std::string(data, 5), "hello");
    EXPECT_EQ(from_length, static_cast<int>(sizeof(sys::sockaddr_in4)));
    EXPECT_EQ(from.family, sys::af_inet);
    EXPECT_EQ(sys::net_to_host16(from.in4.port), port);
    sys::close_socket(s);
}

// A datagram longer than the buffer fails the receive with the Winsock
// code on both platforms, with its first bytes and its sender delivered;
// the rest of it is gone, and the next datagram comes whole. Winsock
// documents the first bytes and the error; that the sender is filled in too
// is what Wine does, and what the Linux backend copies.
TEST(SysSockets, DatagramLongerThanTheBufferIsReportedCut)
{
    uint16_t port = 0;
    sys::socket_t s = bound_socket(sys::sock_dgram, &port);
    ASSERT_NE(s, sys::invalid_socket);
    sys::sockaddr_in4 to = loopback4(port);
    const std::string long_text = "0123456789abcdefghij";
    ASSERT_EQ(sys::calls().sendto(s, long_text.data(), 20, &to, sizeof to), 20);
    ASSERT_EQ(sys::calls().sendto(s, "next", 4, &to, sizeof to), 4);
    ASSERT_EQ(sys::calls().wait_readable(s, 5000), 1);

    char data[16] = {};
    sys::sockaddr_any from{};
    int from_length = sizeof from;
    EXPECT_EQ(sys::calls().recvfrom(s, data, sizeof data, &from, &from_length), -1);
    EXPECT_EQ(sys::last_socket_error(), sys::wsa_emsgsize);
    EXPECT_EQ(std::string(data, sizeof data), long_text.substr(0, sizeof data));
    EXPECT_EQ(from.family, sys::af_inet);
    EXPECT_EQ(sys::net_to_host16(from.in4.port), port);

    ASSERT_EQ(sys::calls().wait_readable(s, 5000), 1);
    from_length = sizeof from;
    ASSERT_EQ(sys::calls().recvfrom(s, data, sizeof data, &from, &from_length), 4);
    EXPECT_EQ(std::string(data, 4), "next");
    // Exactly the buffer's length is a whole datagram.
    ASSERT_EQ(sys::calls().sendto(s, long_text.data(), 16, &to, sizeof to), 16);
    ASSERT_EQ(sys::calls().wait_readable(s, 5000), 1);
    from_length = sizeof from;
    EXPECT_EQ(sys::calls().recvfrom(s, data, sizeof data, &from, &from_length), 16);
    sys::close_socket(s);
}

TEST(SysSockets, WaitReadableTimesOutWithinBounds)
{
    uint16_t port = 0;
    sys::socket_t s = bound_socket(sys::sock_dgram, &port);
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(sys::calls().wait_readable(s, 100), 0);
    int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 80);
    EXPECT_LT(elapsed, 5000);
    sys::close_socket(s);
}

// Writing into a connection whose peer has gone must fail with a code, not
// A loopback TCP connection: the connecting end and the accepted one, closed
// with the listener at the end unless a test closed one already.
struct connected_pair {
    sys::socket_t listener = sys::invalid_socket;
    sys::socket_t client = sys::invalid_socket;
    sys::socket_t server = sys::invalid_socket;
    connected_pair()
    {
        uint16_t port = 0;
        listener = bound_socket(sys::sock_stream, &port);
        if (listener == sys::invalid_socket || sys::listen_socket(listener, 1) != 0)
            return;
        client = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
        sys::sockaddr_in4 a = loopback4(port);
        if (sys::calls().connect(client, &a, sizeof a) != 0)
            return;
        server = sys::accept_socket(listener, nullptr, nullptr);
    }
    ~connected_pair()
    {
        for (sys::socket_t s : {client, server, listener})
            if (s != sys::invalid_socket)
                sys::close_socket(s);
    }
    bool ok() const { return server != sys::invalid_socket; }
};

// end the process with a signal.
TEST(SysSockets, SendToAClosedPeerFailsWithoutKillingTheProcess)
{
    connected_pair pair;
    ASSERT_TRUE(pair.ok());
    sys::socket_t client = pair.client;
    sys::close_socket(pair.server);
    pair.server = sys::invalid_socket;

    char block[4096] = {};
    int result = 0;
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = sys::calls().send(client, block, sizeof block);
        if (result >= 0)
            sys::sleep_ms(5);
    }
    EXPECT_EQ(result, -1);
    int code = sys::last_socket_error();
    EXPECT_TRUE(code == sys::wsa_econnreset || code == sys::wsa_econnaborted) << code;
}

// Shutting a connection down both ways leaves the socket open: the peer
// reads the end of the stream, and later sends and receives on it fail.
TEST(SysSockets, ShutdownBothEndsTheConnectionAndKeepsTheSocket)
{
    connected_pair pair;
    ASSERT_TRUE(pair.ok());
    sys::socket_t client = pair.client, server = pair.server;

    ASSERT_EQ(sys::shutdown_both(client), 0);
    char byte = 0;
    ASSERT_EQ(sys::calls().wait_readable(server, 5000), 1);
    EXPECT_EQ(sys::calls().recv(server, &byte, 1), 0);
    EXPECT_EQ(sys::calls().send(client, &byte, 1), -1);
    EXPECT_NE(sys::last_socket_error(), 0);
    // What a receive on the shut socket gives: the end of the stream (Linux,
    // Wine) or a failure (Windows); never data, never a wait.
    EXPECT_LE(sys::calls().recv(client, &byte, 1), 0);
}

TEST(SysSockets, SocketFactsNameFamilyTypeAndProtocol)
{
    struct row {
        int family, type, protocol;
    };
    for (row r : {row{sys::af_inet, sys::sock_dgram, sys::ipproto_udp},
                  row{sys::af_inet, sys::sock_stream, sys::ipproto_tcp},
                  row{sys::af_inet6, sys::sock_stream, sys::ipproto_tcp}}) {
        sys::socket_t s = sys::open_socket(r.family, r.type, r.protocol);
        if (s == sys::invalid_socket && r.family == sys::af_inet6)
            continue;  // a host without IPv6 support
        ASSERT_NE(s, sys::invalid_socket);
        int family = -1, type = -1, protocol = -1;
        EXPECT_EQ(sys::socket_family(s, &family), 0);
        EXPECT_EQ(sys::socket_type(s, &type), 0);
        EXPECT_EQ(sys::socket_protocol(s, &protocol), 0);
        EXPECT_EQ(family, r.family);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(protocol, r.protocol);
        EXPECT_EQ(sys::set_reuse_address(s, true), 0);
        if (r.type == sys::sock_stream)
            EXPECT_EQ(sys::set_tcp_nodelay(s, true), 0);
        else
            EXPECT_EQ(sys::set_broadcast(s, true), 0);
        sys::close_socket(s);
    }
}

TEST(SysNames, ResolvesNumericAddressesOfBothFamilies)
{
    sys::resolved_address out[4];
    ASSERT_EQ(sys::resolve("127.0.0.1", "111", sys::af_inet, sys::sock_dgram, 0,
                           sys::ai_numerichost, out, 4),
              1);
    EXPECT_EQ(out[0].family, sys::af_inet);
    EXPECT_EQ(out[0].address_length, 16);
    EXPECT_EQ(sys::net_to_host16(out[0].address.in4.port), 111);
    const uint8_t loop4[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(out[0].address.in4.addr, loop4, 4), 0);

    ASSERT_EQ(sys::resolve("::1", nullptr, sys::af_inet6, sys::sock_stream, 0, sys::ai_numerichost,
                           out, 4),
              1);
    EXPECT_EQ(out[0].family, sys::af_inet6);
    EXPECT_EQ(out[0].address_length, 28);
    EXPECT_EQ(out[0].address.in6.addr[15], 1);
}

TEST(SysNames, ResolverFailureReportsHostNotFound)
{
    sys::resolved_address out[1];
    sys::set_last_socket_error(0);
    EXPECT_EQ(sys::resolve("not-a-number", nullptr, sys::af_inet, sys::sock_stream, 0,
                           sys::ai_numerichost, out, 1),
              -1);
    EXPECT_EQ(sys::last_socket_error(), sys::wsa_host_not_found);
}

TEST(SysNames, Ipv4TextIsDottedDecimal)
{
    const uint8_t a[4] = {192, 168, 1, 10};
    EXPECT_STREQ(sys::ipv4_to_text(a), "192.168.1.10");
    char name[256];
    EXPECT_EQ(sys::host_name(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
}

static int two_fake_interfaces(sys::interface_record *records, int capacity)
{
    if (capacity < 2) {
        sys::set_last_socket_error(sys::wsa_efault);
        return -1;
    }
    std::memset(records, 0, 2 * sizeof *records);
    records[0].flags = sys::iff_up | sys::iff_loopback;
    records[1].flags = sys::iff_broadcast;
    return 2;
}

TEST(SysInterfaces, SystemListHasLoopbackAndRefusesASmallArray)
{
    sys::interface_record records[64];
    int count = sys::list_interfaces(records, 64);
    ASSERT_GE(count, 1);
    bool loopback = false;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].address.family, sys::af_inet);
        if (records[i].flags & sys::iff_loopback) {
            loopback = true;
            EXPECT_EQ(records[i].address.addr[0], 127);
            EXPECT_TRUE(records[i].flags & sys::iff_up);
        }
    }
    EXPECT_TRUE(loopback);

    EXPECT_EQ(sys::list_interfaces(records, count - 1), -1);
    EXPECT_EQ(sys::last_socket_error(), sys::wsa_efault);
}

TEST(SysInterfaces, FakeSourceReplacesTheSystemUntilRestored)
{
    sys::interface_record records[8];
    sys::set_interface_source(two_fake_interfaces);
    EXPECT_EQ(sys::list_interfaces(records, 8), 2);
    EXPECT_EQ(records[1].flags, sys::iff_broadcast);
    sys::set_interface_source(nullptr);
    EXPECT_GE(sys::list_interfaces(records, 8), 1);
}

TEST(SysClock, WallTimeAgreesWithTheRuntimeAndSleepWaits)
{
    int64_t seconds = 0;
    int32_t milliseconds = -1;
    sys::wall_time(&seconds, &milliseconds);
    EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(std::time(nullptr))), 2);
    EXPECT_GE(milliseconds, 0);
    EXPECT_LE(milliseconds, 999);

    int64_t start = sys::monotonic_ms();
    sys::sleep_ms(60);
    int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 40);
    EXPECT_LT(elapsed, 5000);
    EXPECT_GT(sys::process_id(), 0);
}

TEST(SysFiles, NetconfigPathFitsOrFails)
{
    char path[512];
    char small[4];
    {
        // Without the variable: the platform's own place.
        norv_test::scoped_environment unset("NORV_NETCONFIG", nullptr);
        ASSERT_TRUE(sys::netconfig_path(path, sizeof path));
#if defined(_WIN32)
        // Windows: the system directory followed by the fixed relative path.
        const char *tail = "\\drivers\\etc\\netconfig";
        size_t length = std::strlen(path);
        ASSERT_GT(length, std::strlen(tail));
        EXPECT_STREQ(path + length - std::strlen(tail), tail);
#else
        // POSIX: the library's own file.
        EXPECT_STREQ(path, "/etc/norv/netconfig");
#endif
        EXPECT_FALSE(sys::netconfig_path(small, sizeof small));
    }
    {
        // The variable, when set, on both platforms.
        norv_test::scoped_environment named("NORV_NETCONFIG", "norv-test-netconfig");
        ASSERT_TRUE(sys::netconfig_path(path, sizeof path));
        EXPECT_STREQ(path, "norv-test-netconfig");
        EXPECT_FALSE(sys::netconfig_path(small, sizeof small));
    }
}

TEST(SysErrors, MessageTextsAndRuntimeTexts)
{
    char text[256];
    std::strcpy(text, "unchanged");
    EXPECT_TRUE(sys::system_message(2, text, sizeof text));
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_STRNE(text, "unchanged");

    std::strcpy(text, "unchanged");
    EXPECT_FALSE(sys::system_message(0x7FFF1234, text, sizeof text));
    EXPECT_STREQ(text, "unchanged");

    // Each thread's runtime text stays put while another thread looks up
    // a different number.
    std::string mine = sys::runtime_error_text(2);
    const char *held = sys::runtime_error_text(2);
    std::thread([] { sys::runtime_error_text(13); }).join();
    EXPECT_EQ(std::string(held), mine);
    EXPECT_NE(std::string(sys::runtime_error_text(13)), mine);
}

// ---- Mutexes, events, thread-local storage ----------------------------------

// Whether another thread can take m within milliseconds (and gives it back).
static bool other_thread_can_take(sys::mutex *m, int milliseconds)
{
    bool taken = false;
    std::thread([&] {
        taken = sys::mutex_lock(m, milliseconds) == 0;
        if (taken)
            sys::mutex_unlock(m);
    }).join();
    return taken;
}

TEST(SysMutex, SameNameSameMutexRecursiveAndOwned)
{
    sys::mutex *a = sys::mutex_create_named("norv_test_mutex_a");
    sys::mutex *b = sys::mutex_create_named("norv_test_mutex_a");
    sys::mutex *other = sys::mutex_create_named("norv_test_mutex_b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(other, nullptr);

    ASSERT_EQ(sys::mutex_lock(a, -1), 0);
    ASSERT_EQ(sys::mutex_lock(b, -1), 0);  // same mutex, same owner: recursion
    EXPECT_FALSE(other_thread_can_take(b, 30));
    EXPECT_TRUE(other_thread_can_take(other, 1000));

    // A thread that does not own the mutex cannot release it.
    int foreign = 0;
    std::thread([&] { foreign = sys::mutex_unlock(a); }).join();
    EXPECT_EQ(foreign, -1);

    EXPECT_EQ(sys::mutex_unlock(a), 0);
    EXPECT_FALSE(other_thread_can_take(a, 30));  // still held once
    EXPECT_EQ(sys::mutex_unlock(b), 0);
    EXPECT_TRUE(other_thread_can_take(a, 1000));
    EXPECT_EQ(sys::mutex_unlock(a), -1);  // not owned any more

    EXPECT_TRUE(sys::mutex_close(a));
    // The name lives on while a handle remains.
    ASSERT_EQ(sys::mutex_lock(b, -1), 0);
    sys::mutex *c = sys::mutex_create_named("norv_test_mutex_a");
    EXPECT_FALSE(other_thread_can_take(c, 30));
    sys::mutex_unlock(b);
    EXPECT_TRUE(sys::mutex_close(b));
    EXPECT_TRUE(sys::mutex_close(c));
    EXPECT_TRUE(sys::mutex_close(other));
}

TEST(SysEvent, AutoResetReleasesOneWaiterPerSignal)
{
    sys::event *e = sys::event_create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sys::event_wait(e, 0), -1);
    EXPECT_TRUE(sys::event_signal(e));
    EXPECT_TRUE(sys::event_signal(e));  // a set event stays set once
    EXPECT_EQ(sys::event_wait(e, 0), 0);
    EXPECT_EQ(sys::event_wait(e, 20), -1);

    std::atomic<int> woken{0};
    std::thread first([&] {
        if (sys::event_wait(e, 5000) == 0)
            ++woken;
    });
    std::thread second([&] {
        if (sys::event_wait(e, 5000) == 0)
            ++woken;
    });
    sys::sleep_ms(50);
    sys::event_signal(e);
    for (int i = 0; i < 200 && woken.load() == 0; ++i)
        sys::sleep_ms(5);
    sys::sleep_ms(50);
    EXPECT_EQ(woken.load(), 1);
    sys::event_signal(e);
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
    sys::event_close(e);
}

TEST(SysTls, ValuesArePerThread)
{
    uint32_t index = sys::tls_alloc();
    ASSERT_NE(index, sys::tls_invalid);
    int mine = 0;
    EXPECT_EQ(sys::tls_get(index), nullptr);
    EXPECT_TRUE(sys::tls_set(index, &mine));
    void *seen = &mine;
    std::thread([&] { seen = sys::tls_get(index); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(sys::tls_get(index), &mine);
    EXPECT_TRUE(sys::tls_free(index));
    EXPECT_FALSE(sys::tls_free(sys::tls_invalid));
}

// The stack left on a thread with a 1 MiB stack: most of it at the start,
// less by at least what a frame below takes, and never more than the whole.
[[gnu::noinline]] size_t room_below(int levels)
{
    char ballast[16 * 1024];
    size_t room = levels == 0 ? sys::stack_room() : room_below(levels - 1);
    // The ballast is in use after the call, so the frame stays below it.
    asm volatile("" : : "r"(ballast) : "memory");
    return room;
}

TEST(Sys, StackRoomShrinksAsFramesAreTaken)
{
    constexpr size_t stack = size_t{1} << 20;
    size_t at_start = 0, below = 0;
    ASSERT_TRUE(norv_test::run_with_stack(stack, [&] {
        at_start = sys::stack_room();
        below = room_below(4);
    }));
    EXPECT_LE(at_start, stack);
    // A sanitizer's runtime takes part of a thread's stack before the
    // thread's function runs (ThreadSanitizer left 256 KiB of 1 MiB here),
    // so the room at the start is only known to be a good part of it.
    EXPECT_GT(at_start, stack / 8);
    EXPECT_LE(below + 4 * 16 * 1024, at_start);
}
