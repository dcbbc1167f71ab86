// Network faults inside the harness's namespace: 30% loss of the test
// program's UDP traffic (nftables), a program server killed in the middle of
// a call (a Remote Tea server of our own, started and killed here), and a
// refused connection at creation, after which the creation layer goes on to
// the next entry of the class. Around each, the process's open descriptors
// are counted: a fault must not leave a socket behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
// POSIX only: starting and killing the server process of the kill case.
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "client/transport_create.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/failure_sweep.h"
#include "support/netconfig_file.h"
#include "support/peers.h"
#include "support/transport_case.h"
#include "transport/netconfig.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
namespace proc = norv_test::test_proc;

namespace {

using norv_test::address_of;
using norv_test::entry_for;
using norv_test::transport_case;

// A client of the transport for a program at a port of the peers' host.
client_handle *client_at(const transport_case &t, uint32_t program, uint16_t port)
{
    const auto &p = norv_test::peers();
    sys::sockaddr_any a = address_of(t.family, t.family == sys::af_inet ? p.host : p.host6, port);
    net_address server{sizeof a, t.family == sys::af_inet ? 16u : 28u, a.bytes};
    norv::netconfig entry = entry_for(t);
    return norv::clnt_transport_create(sys::invalid_socket, &entry, &server, program,
                                       p.version_high, 0, 0);
}

struct two_ints {
    int32_t a, b;
};
norv_bool NORV_CALL xdr_two_ints(xdr_stream *s, void *o)
{
    auto *v = static_cast<two_ints *>(o);
    return xdr_int(s, &v->a) && xdr_int(s, &v->b);
}

uint32_t tally_of(client_handle *client, uint32_t of_proc)
{
    uint32_t count = 0;
    norv_timeval unset{-1, -1};
    client->ops->control(client, CTL_SET_TIMEOUT, &unset);
    rpc_status s = client->ops->call(client, proc::tally, xdr_u_int, &of_proc, xdr_u_int, &count,
                                     norv_timeval{60, 0});
    EXPECT_EQ(s, RS_SUCCESS);
    return count;
}

int64_t now_ms() { return sys::monotonic_ms(); }

#if !defined(_WIN32)

// Runs a shell command line; true when it exits with 0.
bool shell(const std::string &command)
{
    int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string shell_output(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// Loss of a share of the datagrams to and from one UDP port, both
// directions, in the namespace's input path; counted by nftables.
class udp_loss {
public:
    udp_loss(uint16_t port, int percent)
    {
        std::ostringstream rules;
        rules << "table inet norv_loss {\n"
              << "  counter dropped {}\n  counter passed {}\n"
              << "  chain input {\n    type filter hook input priority 0; policy accept;\n"
              << "    udp dport " << port << " numgen random mod 100 < " << percent
              << " counter name \"dropped\" drop\n"
              << "    udp sport " << port << " numgen random mod 100 < " << percent
              << " counter name \"dropped\" drop\n"
              << "    udp dport " << port << " counter name \"passed\"\n"
              << "    udp sport " << port << " counter name \"passed\"\n  }\n}\n";
        std::ofstream("/tmp/norv-loss.nft") << rules.str();
        installed_ = shell("nft -f /tmp/norv-loss.nft");
    }
    ~udp_loss()
    {
        if (installed_)
            shell("nft delete table inet norv_loss");
    }
    bool installed() const { return installed_; }
    uint64_t packets(const char *counter) const
    {
        std::string text = shell_output(std::string("nft list counter inet norv_loss ") + counter);
        size_t at = text.find("packets ");
        return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 8, nullptr, 10);
    }

private:
    bool installed_ = false;
};

// The harness's Java command line, to start another server the same way.
std::vector<std::string> peer_command_line()
{
    for (int pid = 1; pid < 1 << 16; ++pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        if (!in)
            continue;
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all.find("norv.peers.PeerMain") == std::string::npos)
            continue;
        std::vector<std::string> args;
        std::string arg;
        for (char c : all) {
            if (c == '\0') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg.push_back(c);
            }
        }
        std::vector<std::string> head;
        for (const std::string &a : args) {
            if (a == "norv.peers.PeerMain")
                break;
            head.push_back(a);
        }
        return head;
    }
    return {};
}

// A Remote Tea test-program server of our own on two ports, which the test
// may kill; it registers under its own program number.
class own_server {
public:
    own_server(uint32_t program, uint16_t tcp_port, uint16_t udp_port)
    {
        std::vector<std::string> args = peer_command_line();
        if (args.empty())
            return;
        ready_ = "/tmp/norv-own-server-" + std::to_string(getpid()) + ".ready";
        std::remove(ready_.c_str());
        args.push_back("norv.peers.PeerMain");
        args.push_back("--server");
        args.push_back("--prog=" + std::to_string(program));
        args.push_back("--tcp-port=" + std::to_string(tcp_port));
        args.push_back("--udp-port=" + std::to_string(udp_port));
        args.push_back("--ready-file=" + ready_);
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            std::freopen("/dev/null", "w", stdout);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 600 && pid_ > 0; ++i) {
            if (std::ifstream(ready_))
                return;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill_now();
    }
    ~own_server() { kill_now(); }
    bool running() const { return pid_ > 0; }
    void kill_now()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!ready_.empty())
            std::remove(ready_.c_str());
    }

private:
    pid_t pid_ = -1;
    std::string ready_;
};

#endif  // !_WIN32

}  // namespace

// ---- UDP loss ---------------------------------------------------------------

class UdpLoss : public testing::TestWithParam<transport_case> {};

// With 30% of the requests and 30% of the replies dropped, every call still
// succeeds within its time through retransmission; the server sees the
// retransmitted requests (more ADD calls arrive than were made).
TEST_P(UdpLoss, CallsSucceedThroughRetransmission)
{
    NORV_REQUIRE_PEERS();
#if defined(_WIN32)
    GTEST_SKIP() << "the loss is installed with nftables from the native build";
#else
    const auto &p = norv_test::peers();
    const int descriptors = norv_test::open_descriptors();
    {
        udp_loss loss(p.udp_port, 30);
        if (!loss.installed())
            GTEST_SKIP() << "nft cannot install rules in this namespace";
        client_handle *client = client_at(GetParam(), p.program, p.udp_port);
        ASSERT_NE(client, nullptr);
        norv_timeval retry{0, 100000};
        ASSERT_TRUE(client->ops->control(client, CTL_SET_RETRY_TIMEOUT, &retry));

        // Each attempt gets through both ways with a chance of 0.49; 120
        // attempts in the call's 12 s make a failure most unlikely.
        constexpr int calls = 150;
        int succeeded = 0;
        int64_t started = now_ms();
        for (int i = 0; i < calls; ++i) {
            two_ints operands{i, 1000};
            int32_t sum = 0;
            rpc_status s = client->ops->call(client, proc::add, xdr_two_ints, &operands, xdr_int,
                                             &sum, norv_timeval{12, 0});
            EXPECT_EQ(s, RS_SUCCESS) << "call " << i;
            if (s == RS_SUCCESS && sum == i + 1000)
                ++succeeded;
        }
        int64_t elapsed = now_ms() - started;
        uint64_t dropped = loss.packets("dropped");
        uint64_t passed = loss.packets("passed");
        EXPECT_EQ(succeeded, calls);
        EXPECT_GT(dropped, 0u) << "no datagram was dropped: the loss was not in force";
        // Requests that reached the server: the calls, their retransmissions
        // whose first copy arrived but whose reply was lost, and the tally.
        uint32_t arrived = tally_of(client, proc::add);
        EXPECT_GT(arrived, static_cast<uint32_t>(calls));
        std::printf(
            "udp loss (%s): %d calls, all succeeded in %lld ms; %llu datagrams dropped, "
            "%llu passed (%.1f%% lost); %u requests reached the server\n",
            GetParam().netid, calls, static_cast<long long>(elapsed),
            static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(passed),
            dropped + passed > 0 ? 100.0 * dropped / double(dropped + passed) : 0.0, arrived);
        client->ops->destroy(client);
    }
    if (descriptors >= 0) {
        EXPECT_EQ(norv_test::open_descriptors(), descriptors);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Datagram, UdpLoss,
                         testing::Values(transport_case{"udp", sys::af_inet, false},
                                         transport_case{"udp6", sys::af_inet6, false}),
                         [](const testing::TestParamInfo<transport_case> &info) {
                             return std::string(info.param.netid);
                         });

// ---- A server killed in mid-call -----------------------------------------------

class ServerKilled : public testing::TestWithParam<transport_case> {};

// The server dies while it holds a DELAY call. Over TCP the kernel closes
// the connection and the call ends at once with RS_CANT_RECV (10054, the
// connection reset or closed); over UDP nothing more arrives and the call
// ends with RS_TIMED_OUT at its time-out. Later calls fail the same way, and
// destroying the client closes its socket.
TEST_P(ServerKilled, CallEndsWithTheTransportsFailure)
{
    NORV_REQUIRE_PEERS();
#if defined(_WIN32)
    GTEST_SKIP() << "the server process is started and killed from the native build";
#else
    const transport_case &t = GetParam();
    const auto &p = norv_test::peers();
    // Each server registers under a number of its own: the registrations of
    // a killed one stay behind.
    static uint32_t servers_started = 0;
    const uint32_t program = p.program + 0x100 + servers_started++;
    const int descriptors = norv_test::open_descriptors();
    {
        own_server server(program, 7401, 7402);
        if (!server.running())
            GTEST_SKIP() << "no second Remote Tea server could be started";
        client_handle *client = client_at(t, program, t.stream ? 7401 : 7402);
        ASSERT_NE(client, nullptr);
        int32_t sum = 0;
        two_ints operands{2, 3};
        ASSERT_EQ(client->ops->call(client, proc::add, xdr_two_ints, &operands, xdr_int, &sum,
                                    norv_timeval{10, 0}),
                  RS_SUCCESS);
        norv_timeval retry{0, 500000};
        client->ops->control(client, CTL_SET_RETRY_TIMEOUT, &retry);

        const norv_timeval timeout = t.stream ? norv_timeval{30, 0} : norv_timeval{4, 0};
        std::atomic<rpc_status> status{RS_SUCCESS};
        std::atomic<int64_t> ended{0};
        int64_t started = now_ms();
        std::thread call([&] {
            uint32_t ms = 20000, echoed = 0;
            status =
                client->ops->call(client, proc::delay, xdr_u_int, &ms, xdr_u_int, &echoed, timeout);
            ended = now_ms();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        int64_t killed = now_ms();
        server.kill_now();
        call.join();

        rpc_error e{};
        client->ops->get_error(client, &e);
        if (t.stream) {
            EXPECT_EQ(status.load(), RS_CANT_RECV);
            EXPECT_EQ(e.u1.error_number, sys::wsa_econnreset);
            EXPECT_LT(ended - killed, 5000) << "the closed connection ends the call at once";
            rpc_status next = client->ops->call(client, proc::add, xdr_two_ints, &operands, xdr_int,
                                                &sum, norv_timeval{5, 0});
            EXPECT_TRUE(next == RS_CANT_RECV || next == RS_CANT_SEND) << next;
        } else {
            EXPECT_EQ(status.load(), RS_TIMED_OUT);
            EXPECT_GE(ended - started, 3500) << "the call lasts its time-out";
            EXPECT_LT(ended - started, 10000);
            EXPECT_EQ(client->ops->call(client, proc::add, xdr_two_ints, &operands, xdr_int, &sum,
                                        norv_timeval{1, 0}),
                      RS_TIMED_OUT);
        }
        client->ops->destroy(client);
    }
    if (descriptors >= 0) {
        EXPECT_EQ(norv_test::open_descriptors_settled(descriptors, 2000), descriptors);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerKilled,
                         testing::Values(transport_case{"tcp", sys::af_inet, true},
                                         transport_case{"udp", sys::af_inet, false},
                                         transport_case{"tcp6", sys::af_inet6, true},
                                         transport_case{"udp6", sys::af_inet6, false}),
                         [](const testing::TestParamInfo<transport_case> &info) {
                             return std::string(info.param.netid);
                         });

// ---- A refused connection at creation ---------------------------------------------

// The first entry of the class is a stream transport whose lookup (rpcbind
// version 4, told to answer port 9 of the host) names a port where nothing
// listens: its connect is refused, reported with the connect message, and
// creation goes on to the next entry, whose portmapper lookup gives the
// program. The successful creation leaves the refused one's status in
// create_error, and the refused socket is closed.
TEST(CreationFaults, RefusedConnectionMovesOnToTheNextEntry)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    // The "udp" entry is not of the class; the portmapper query of the tcp
    // entry goes over it.
    norv_test::netconfig_file netconfig("local tpi_cots_ord v loopback - - -\n"
                                        "udp tpi_clts v inet udp - -\n"
                                        "tcp tpi_cots_ord v inet tcp - -\n");
    norv_test::binder_switches forced("--getaddr-answer=" + p.host + ".0.9");
    ASSERT_TRUE(forced.accepted());
    const int descriptors = norv_test::open_descriptors();

    testing::internal::CaptureStdout();
    client_handle *client = clnt_create(p.host.c_str(), p.program, p.version_high, "circuit_v");
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    create_error e = *norv::get_create_error();

    ASSERT_NE(client, nullptr) << "create_error " << e.status << "/" << e.detail.u1.error_number
                               << "; output: " << out;
    EXPECT_STREQ(client->netid, "tcp");
    EXPECT_EQ(e.status, RS_SYSTEM_ERROR);
    EXPECT_EQ(e.detail.u1.error_number, sys::wsa_econnrefused);
    EXPECT_NE(out.find("connect failed, family = 2, port = 9: wsaerr = 10061"), std::string::npos)
        << out;
    int32_t sum = 0;
    two_ints operands{40, 2};
    EXPECT_EQ(client->ops->call(client, proc::add, xdr_two_ints, &operands, xdr_int, &sum,
                                norv_timeval{10, 0}),
              RS_SUCCESS);
    EXPECT_EQ(sum, 42);
    client->ops->destroy(client);
    if (descriptors >= 0) {
        EXPECT_EQ(norv_test::open_descriptors_settled(descriptors, 2000), descriptors);
    }
}
