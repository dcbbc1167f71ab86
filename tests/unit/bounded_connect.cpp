// The bounded connect: the shapes in which Windows and Linux report a
// non-blocking connect's outcome, interrupted waits and the time they may
// still take, played through the socket-call table; then the real backend
// against a loopback listener and a closed port.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "frame/bounded_connect.h"
#include "frame/sys.h"
#include "support/loopback_peer.h"
#include "support/socket_override.h"

namespace sys = norv::sys;

namespace {

// What the faked connect, waits and pending error do. A wait result above 0
// is the wait_in_* bits, 0 a time out, below 0 the negated code it fails with.
struct script {
    const char *name;
    int connect_code;  // 0: connected at once; else the connect's failure
    std::vector<int> waits;
    int pending;             // the socket's pending error
    int pending_read_fails;  // nonzero: reading it fails with this code
    int result;
    int code;  // last_socket_error() after a failure
};

// The scripted table is global because the table entries are plain
// function pointers.
const script *playing = nullptr;
std::vector<int> wait_limits;  // the milliseconds each wait was given
int sleep_per_wait_ms = 0;

int fake_connect(sys::socket_t, const void *, int)
{
    if (playing->connect_code == 0)
        return 0;
    sys::set_last_socket_error(playing->connect_code);
    return -1;
}

int fake_wait_connected(sys::socket_t, int milliseconds)
{
    wait_limits.push_back(milliseconds);
    if (sleep_per_wait_ms > 0)
        sys::sleep_ms(sleep_per_wait_ms);
    size_t turn = wait_limits.size() - 1;
    int outcome = turn < playing->waits.size() ? playing->waits[turn] : 0;
    if (outcome >= 0)
        return outcome;
    sys::set_last_socket_error(-outcome);
    return -1;
}

int fake_pending_error(sys::socket_t, int *code)
{
    if (playing->pending_read_fails != 0) {
        sys::set_last_socket_error(playing->pending_read_fails);
        return -1;
    }
    *code = playing->pending;
    return 0;
}

class BoundedConnect : public testing::Test {
protected:
    void SetUp() override
    {
        socket_ = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
        ASSERT_NE(socket_, sys::invalid_socket);
        address_.family = sys::af_inet;
        address_.addr[0] = 127;
        address_.addr[3] = 1;
        wait_limits.clear();
        sleep_per_wait_ms = 0;
    }
    void TearDown() override
    {
        fake_calls_.restore();
        playing = nullptr;
        if (socket_ != sys::invalid_socket)
            sys::close_socket(socket_);
    }
    void fake(const script &s)
    {
        playing = &s;
        fake_calls_.set(&sys::socket_calls::connect, fake_connect)
            .set(&sys::socket_calls::wait_connected, fake_wait_connected)
            .set(&sys::socket_calls::pending_error, fake_pending_error);
    }
    int run(int milliseconds)
    {
        return sys::connect_within(socket_, &address_, sizeof address_, milliseconds);
    }

    sys::socket_t socket_ = sys::invalid_socket;
    sys::sockaddr_in4 address_{};
    norv_test::socket_override fake_calls_;
};

constexpr int write_set = sys::wait_in_write_set;
constexpr int except_set = sys::wait_in_except_set;

const script scripts[] = {
    {"connected at once", 0, {}, 0, 0, 0, 0},
    {"refused at once", sys::wsa_econnrefused, {}, 0, 0, -1, sys::wsa_econnrefused},
    {"Linux: in progress, then writable", sys::wsa_einprogress, {write_set}, 0, 0, 0, 0},
    {"Windows: would block, then writable", sys::wsa_ewouldblock, {write_set}, 0, 0, 0, 0},
    {"Linux failure: writable with a pending error",
     sys::wsa_einprogress,
     {write_set},
     sys::wsa_econnrefused,
     0,
     -1,
     sys::wsa_econnrefused},
    {"Windows failure: exception set with a pending error",
     sys::wsa_ewouldblock,
     {except_set},
     sys::wsa_econnrefused,
     0,
     -1,
     sys::wsa_econnrefused},
    {"exception set without a pending error",
     sys::wsa_ewouldblock,
     {except_set},
     0,
     0,
     -1,
     sys::wsa_enotconn},
    {"no answer within the time", sys::wsa_einprogress, {0}, 0, 0, -1, sys::wsa_etimedout},
    {"the wait itself fails",
     sys::wsa_einprogress,
     {-sys::wsa_enotsock},
     0,
     0,
     -1,
     sys::wsa_enotsock},
    {"interrupted twice, then writable",
     sys::wsa_einprogress,
     {-sys::wsa_eintr, -sys::wsa_eintr, write_set},
     0,
     0,
     0,
     0},
    {"interrupted, then no answer",
     sys::wsa_ewouldblock,
     {-sys::wsa_eintr, 0},
     0,
     0,
     -1,
     sys::wsa_etimedout},
    {"pending error unreadable",
     sys::wsa_einprogress,
     {write_set},
     0,
     sys::wsa_ebadf,
     -1,
     sys::wsa_ebadf},
};

TEST_F(BoundedConnect, OutcomesOfBothPlatformShapes)
{
    for (const script &s : scripts) {
        SCOPED_TRACE(s.name);
        wait_limits.clear();
        fake(s);
        int result = run(5000);
        int code = sys::last_socket_error();
        EXPECT_EQ(result, s.result);
        if (s.result != 0) {
            EXPECT_EQ(code, s.code);
        }
        // A connect that ended at once is not waited for.
        size_t expected_waits = s.connect_code == 0 || s.waits.empty() ? 0 : s.waits.size();
        EXPECT_EQ(wait_limits.size(), expected_waits);
    }
}

// Each wait after an interruption gets only what is left of the limit.
TEST_F(BoundedConnect, InterruptedWaitResumesWithTheTimeLeft)
{
    const script s{"", sys::wsa_einprogress, {-sys::wsa_eintr, -sys::wsa_eintr, write_set}, 0, 0, 0,
                   0};
    fake(s);
    sleep_per_wait_ms = 100;
    ASSERT_EQ(run(1000), 0);
    ASSERT_EQ(wait_limits.size(), 3u);
    // Each fake wait sleeps 100 ms; the Windows clock ticks in about 16 ms.
    EXPECT_EQ(wait_limits[0], 1000);
    EXPECT_LE(wait_limits[1], 1000 - 50);
    EXPECT_LE(wait_limits[2], wait_limits[1] - 50);
    EXPECT_GT(wait_limits[2], 0);
}

// Interruptions that keep coming cannot stretch the wait past its limit.
TEST_F(BoundedConnect, EndlessInterruptionsEndAtTheLimit)
{
    const script s{"", sys::wsa_einprogress, std::vector<int>(1000, -sys::wsa_eintr), 0, 0,
                   -1, sys::wsa_etimedout};
    fake(s);
    sleep_per_wait_ms = 20;
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(run(300), -1);
    int64_t spent = sys::monotonic_ms() - start;
    // The fake fails every wait, even with 0 ms left; the loop still ends
    // because a wait given no time that is interrupted gets no more.
    EXPECT_EQ(sys::last_socket_error(), sys::wsa_etimedout);
    EXPECT_GE(spent, 280);
    EXPECT_LT(spent, 3000);
}

// The real backend: a connection to a listener is made and the socket is
// blocking again, so a receive waits for the peer's late byte instead of
// failing with would-block.
TEST_F(BoundedConnect, RealConnectLeavesABlockingSocket)
{
    norv_test::tcp_peer peer(sys::af_inet, [](sys::socket_t connection) {
        sys::sleep_ms(300);
        norv_test::send_all(connection, norv_test::bytes{42});
        sys::sleep_ms(200);
    });
    ASSERT_TRUE(peer.ok());
    sys::sockaddr_any address = peer.address();
    ASSERT_EQ(sys::connect_within(socket_, &address, sizeof(sys::sockaddr_in4), 5000), 0)
        << sys::last_socket_error();
    char byte = 0;
    EXPECT_EQ(sys::calls().recv(socket_, &byte, 1), 1) << sys::last_socket_error();
    EXPECT_EQ(byte, 42);
}

TEST_F(BoundedConnect, RealConnectToAClosedPortIsRefused)
{
    // A port that was bound and closed again has no listener.
    sys::socket_t probe = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
    ASSERT_NE(probe, sys::invalid_socket);
    ASSERT_EQ(sys::calls().bind(probe, &address_, sizeof address_), 0);
    int length = sizeof address_;
    ASSERT_EQ(sys::calls().getsockname(probe, &address_, &length), 0);
    sys::close_socket(probe);

    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(run(10000), -1);
    EXPECT_EQ(sys::last_socket_error(), sys::wsa_econnrefused);
    // Windows itself retries a refused connect for about a second; Linux
    // and Wine refuse at once.
    EXPECT_LT(sys::monotonic_ms() - start, 5000);
}

}  // namespace
