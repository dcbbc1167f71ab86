// Calls whose waits are cut short by signals: the socket waits report the
// interruption and each client waits again for what is left of its own
// time, so a call neither fails at the first signal nor outlasts its
// time-out while signals keep coming. POSIX only: Winsock's waits are not
// cut short by signals.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/datagram_client.h"
#include "client/stream_client.h"
#include "frame/sys.h"
#include "support/loopback_peer.h"

namespace sys = norv::sys;
using norv_test::tcp_peer;
using norv_test::udp_peer;

namespace {

constexpr uint32_t test_prog = 0x20000101;
constexpr uint32_t test_vers = 2;

std::atomic<int> interruptions{0};

void count_signal(int) { interruptions.fetch_add(1); }

// Sends SIGUSR1 to the thread that made it every 5 ms for as long as it
// lives; the handler is installed without SA_RESTART, so every wait under
// way ends with EINTR.
class signal_storm {
public:
    signal_storm() : target_(pthread_self())
    {
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
        interruptions = 0;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~signal_storm()
    {
        stop_ = true;
        thread_.join();
        sigaction(SIGUSR1, &previous_, nullptr);
    }
    signal_storm(const signal_storm &) = delete;
    signal_storm &operator=(const signal_storm &) = delete;

private:
    pthread_t target_;
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

client_handle *make_client(int type, const sys::sockaddr_any &address)
{
    sys::sockaddr_any copy = address;
    net_address server = norv_test::as_net_address(copy, sys::af_inet);
    sys::socket_t s = sys::open_socket(
        sys::af_inet, type, type == sys::sock_stream ? sys::ipproto_tcp : sys::ipproto_udp);
    if (s == sys::invalid_socket)
        return nullptr;
    client_handle *client = type == sys::sock_stream
                                ? norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0)
                                : norv::clnt_dg_create(s, &server, test_prog, test_vers, 0, 0);
    if (client == nullptr) {
        sys::close_socket(s);
        return nullptr;
    }
    client->ops->control(client, CTL_SET_FD_CLOSE, nullptr);
    return client;
}

// Calls of 300 ms to a server that never answers, under the storm: each
// ends timed out after its time, well before a wait that started over at
// every signal could.
void expect_timed_out_in_time(client_handle *client)
{
    ASSERT_NE(client, nullptr);
    signal_storm storm;
    int32_t argument = 7;
    int32_t result = 0;
    int64_t start = sys::monotonic_ms();
    rpc_status status =
        client->ops->call(client, 2, xdr_int, &argument, xdr_int, &result, norv_timeval{0, 300000});
    int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_EQ(status, RS_TIMED_OUT);
    EXPECT_GT(interruptions.load(), 0);
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 5000);
}

}  // namespace

TEST(SignalWaits, StreamCallEndsAfterItsTime)
{
    tcp_peer peer(sys::af_inet, [](sys::socket_t connection) {
        norv_test::bytes record;
        while (norv_test::read_record(connection, &record, 20000)) {
        }
    });
    ASSERT_TRUE(peer.ok());
    client_handle *client = make_client(sys::sock_stream, peer.address());
    expect_timed_out_in_time(client);
    if (client != nullptr)
        client->ops->destroy(client);
}

TEST(SignalWaits, DatagramCallEndsAfterItsTime)
{
    udp_peer peer(sys::af_inet, [](udp_peer &, const udp_peer::datagram &) {});
    ASSERT_TRUE(peer.ok());
    client_handle *client = make_client(sys::sock_dgram, peer.address());
    ASSERT_NE(client, nullptr);
    norv_timeval retry{0, 100000};
    client->ops->control(client, CTL_SET_RETRY_TIMEOUT, &retry);
    expect_timed_out_in_time(client);
    client->ops->destroy(client);
}

// A reply that comes while the signals go on still reaches its call.
TEST(SignalWaits, StreamReplyArrivesDespiteTheSignals)
{
    tcp_peer peer(sys::af_inet, [](sys::socket_t connection) {
        norv_test::bytes record;
        norv_test::parsed_call call;
        if (!norv_test::read_record(connection, &record, 20000) ||
            !norv_test::parse_call(record, &call))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        norv_test::bytes result;
        norv_test::put32(result, 42);
        norv_test::send_all(connection,
                            norv_test::as_record(norv_test::accepted(call.xid, SUCCESS, result)));
        while (norv_test::read_record(connection, &record, 20000)) {
        }
    });
    ASSERT_TRUE(peer.ok());
    client_handle *client = make_client(sys::sock_stream, peer.address());
    ASSERT_NE(client, nullptr);
    {
        signal_storm storm;
        int32_t argument = 7;
        int32_t result = 0;
        EXPECT_EQ(
            client->ops->call(client, 2, xdr_int, &argument, xdr_int, &result, norv_timeval{30, 0}),
            RS_SUCCESS);
        EXPECT_EQ(result, 42);
        EXPECT_GT(interruptions.load(), 0);
    }
    client->ops->destroy(client);
}

#else

TEST(SignalWaits, OnlyOnPosix) { GTEST_SKIP() << "Winsock's waits are not cut short by signals"; }

#endif
