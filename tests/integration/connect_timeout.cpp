// Creation against addresses whose connection requests vanish, as behind a
// firewall or at a host that is gone: the harness runs this program with
// TCP SYNs dropped to the test program's port on 127.0.0.1 and to port 111
// of 127.0.0.2 (the portmapper that answers version 2 with PROG_UNAVAIL, so
// that a "tcp" lookup goes on to rpcbind over TCP). Creation ends within its
// time-out with RS_TIMED_OUT, and meanwhile other threads' clients work at
// their normal speed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "client/transport_create.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/peers.h"
#include "support/program_calls.h"
#include "support/transport_case.h"
#include "transport/rpcb_cache.h"

namespace sys = norv::sys;

namespace {

constexpr uint16_t rpcbind_port = 111;
const norv_test::transport_case tcp4{"tcp", sys::af_inet, true};

double seconds_since(int64_t start_ms) { return (sys::monotonic_ms() - start_ms) / 1000.0; }

class ConnectTimeout : public testing::Test {
protected:
    void SetUp() override
    {
        NORV_REQUIRE_PEERS();
        const auto &p = norv_test::peers();
        if (p.pmap_host.empty())
            GTEST_SKIP() << "needs the single form of the harness (127.0.0.2)";
        const char *drops = sys::environment("NORV_TEST_DROP_SYN");
        std::string dropped = drops != nullptr ? drops : "";
        if (dropped.find(p.host + ":" + std::to_string(p.tcp_port)) == std::string::npos ||
            dropped.find(p.pmap_host + ":111") == std::string::npos)
            GTEST_SKIP() << "run without the harness's --drop-syn rules (NORV_TEST_DROP_SYN="
                         << dropped << ")";
        norv::rpcb_cache_release();
    }
    void TearDown() override { norv::rpcb_cache_release(); }
};

// A creation that fails, with what it printed and left in create_error.
struct failed_creation {
    client_handle *client;
    double seconds;
    create_error error;
    std::string out;
};

template <typename Create>
failed_creation timed(Create create)
{
    testing::internal::CaptureStdout();
    int64_t start = sys::monotonic_ms();
    client_handle *client = create();
    double seconds = seconds_since(start);
    std::fflush(stdout);
    return {client, seconds, *norv::get_create_error(), testing::internal::GetCapturedStdout()};
}

std::string connect_line(uint16_t port, int code)
{
    return "connect failed, family = 2, port = " + std::to_string(port) +
           ": wsaerr = " + std::to_string(code) + "\n";
}

// The program's address (127.0.0.1 and its TCP port), straight through
// creation on a transport, as a host that knows the port creates it.
client_handle *create_on_transport(const norv_timeval *timeout)
{
    const auto &p = norv_test::peers();
    norv::netconfig entry = norv_test::entry_for(tcp4);
    sys::sockaddr_any address = norv_test::address_of(sys::af_inet, p.host, p.tcp_port);
    net_address server{16, 16, address.bytes};
    return norv::clnt_transport_create(sys::invalid_socket, &entry, &server, p.program,
                                       p.version_low, 0, 0, timeout);
}

// Registers the rpcbind address of a host as if an earlier lookup had
// reached it there, so that the next lookup connects to it from the cache.
void cache_rpcbind_address(const std::string &host)
{
    sys::sockaddr_any address = norv_test::address_of(sys::af_inet, host, rpcbind_port);
    net_address service{16, 16, address.bytes};
    norv::rpcb_cache_add(host.c_str(), "tcp", &service, (host + ".0.111").c_str());
}

}  // namespace

// Each way a creation reaches a dropped port, with a time-out of 2 s: it
// returns null within the time-out and a margin, having printed the connect
// message with the time-out's code.
TEST_F(ConnectTimeout, CreationEndsWithinItsTimeOut)
{
    const auto &p = norv_test::peers();
    const norv_timeval two_seconds{2, 0};
    struct row {
        const char *name;
        uint16_t port;  // where the dropped connect went
        client_handle *(*create)(const norv_timeval *);
    };
    const row rows[] = {
        {"program's port, by host name", p.tcp_port,
         [](const norv_timeval *t) {
             const auto &q = norv_test::peers();
             return clnt_create_timed(q.host.c_str(), q.program, q.version_low, "tcp", t);
         }},
        {"rpcbind's port 111 in a tcp lookup", rpcbind_port,
         [](const norv_timeval *t) {
             const auto &q = norv_test::peers();
             return clnt_create_timed(q.pmap_host.c_str(), q.program, q.version_low, "tcp", t);
         }},
        {"program's port, on a transport", p.tcp_port, create_on_transport},
        {"program's port, known to the host", p.tcp_port,
         [](const norv_timeval *t) {
             const auto &q = norv_test::peers();
             return norv_clnt_create_addr(q.host.c_str(), q.tcp_port, q.program, q.version_low,
                                          "tcp", t);
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        failed_creation f = timed([&] { return r.create(&two_seconds); });
        EXPECT_EQ(f.client, nullptr);
        EXPECT_EQ(f.error.status, RS_TIMED_OUT) << norv_test::create_error_line("creation");
        EXPECT_EQ(f.error.detail.u1.error_number, sys::wsa_etimedout);
        EXPECT_GE(f.seconds, 1.9);
        EXPECT_LT(f.seconds, 8.0);
        EXPECT_NE(f.out.find(connect_line(r.port, sys::wsa_etimedout)), std::string::npos) << f.out;
    }
}

// Nothing listens: the connect is refused at once, as before, with the
// same message and the refusal's code.
TEST_F(ConnectTimeout, RefusedConnectStillFailsAtOnce)
{
    const auto &p = norv_test::peers();
    // A port that was bound and closed again has no listener.
    sys::socket_t probe = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
    ASSERT_NE(probe, sys::invalid_socket);
    sys::sockaddr_any address = norv_test::address_of(sys::af_inet, p.host, 0);
    ASSERT_EQ(sys::calls().bind(probe, &address, 16), 0);
    int length = 16;
    ASSERT_EQ(sys::calls().getsockname(probe, &address, &length), 0);
    sys::close_socket(probe);
    uint16_t port = sys::net_to_host16(address.in4.port);

    norv::netconfig entry = norv_test::entry_for(tcp4);
    net_address server{16, 16, address.bytes};
    const norv_timeval ten_seconds{10, 0};
    failed_creation f = timed([&] {
        return norv::clnt_transport_create(sys::invalid_socket, &entry, &server, p.program,
                                           p.version_low, 0, 0, &ten_seconds);
    });
    EXPECT_EQ(f.client, nullptr);
    EXPECT_EQ(f.error.status, RS_SYSTEM_ERROR);
    EXPECT_EQ(f.error.detail.u1.error_number, sys::wsa_econnrefused);
    // Windows itself retries a refused connect for about a second; Linux
    // and Wine refuse at once.
    EXPECT_LT(f.seconds, 5.0);
    EXPECT_NE(f.out.find(connect_line(port, sys::wsa_econnrefused)), std::string::npos) << f.out;
}

// While one thread waits on a dropped connect (to the program, and to
// rpcbind at an address from the lookup's cache), this one creates a client
// to the healthy IPv6 peers, calls it, frees results of a client made
// earlier and destroys both, each step well before the stuck creation's
// 10 s end (a step that waited for it would take most of them).
TEST_F(ConnectTimeout, OtherThreadsKeepWorkingMeanwhile)
{
    const auto &p = norv_test::peers();
    struct row {
        const char *name;
        const std::string *host;
        bool cached;  // the lookup connects to rpcbind at a cached address
    };
    const row rows[] = {{"program's port", &p.host, false},
                        {"rpcbind's port at a cached address", &p.pmap_host, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        norv::rpcb_cache_release();
        client_handle *earlier = clnt_create(p.host6.c_str(), p.program, p.version_low, "udp");
        ASSERT_NE(earlier, nullptr) << norv_test::create_error_line("clnt_create");
        if (r.cached)
            cache_rpcbind_address(*r.host);

        std::atomic<bool> stuck_done{false};
        rpc_status stuck_status = RS_SUCCESS;
        std::thread stuck([&] {
            const norv_timeval ten_seconds{10, 0};
            client_handle *c =
                clnt_create_timed(r.host->c_str(), p.program, p.version_low, "tcp", &ten_seconds);
            stuck_status = norv::get_create_error()->status;
            if (c != nullptr)
                c->ops->destroy(c);
            stuck_done = true;
            thread_end_tls_release();
        });
        sys::sleep_ms(1000);  // the other thread is in its connect by now

        int64_t start = sys::monotonic_ms();
        client_handle *client = clnt_create(p.host6.c_str(), p.program, p.version_low, "tcp");
        double create_s = seconds_since(start);
        EXPECT_NE(client, nullptr) << norv_test::create_error_line("clnt_create");
        double call_s = 0;
        if (client != nullptr) {
            EXPECT_STREQ(client->netid, "tcp6");
            start = sys::monotonic_ms();
            EXPECT_EQ(client->ops->call(client, norv_test::test_proc::null, xdr_void, nullptr,
                                        xdr_void, nullptr, norv_timeval{5, 0}),
                      RS_SUCCESS);
            call_s = seconds_since(start);
        }
        start = sys::monotonic_ms();
        EXPECT_TRUE(earlier->ops->free_results(earlier, xdr_void, nullptr));
        double free_s = seconds_since(start);
        start = sys::monotonic_ms();
        if (client != nullptr)
            client->ops->destroy(client);
        earlier->ops->destroy(earlier);
        double destroy_s = seconds_since(start);
        bool overlapped = !stuck_done;
        stuck.join();

        EXPECT_TRUE(overlapped) << "the stuck creation ended before the other thread's work";
        EXPECT_LT(create_s, 3.0);
        EXPECT_LT(call_s, 3.0);
        EXPECT_LT(free_s, 3.0);
        EXPECT_LT(destroy_s, 3.0);
        EXPECT_EQ(stuck_status, RS_TIMED_OUT);
    }
}

// Without a time-out the lookup's default of 60 s bounds the connect. The
// system's own retries last longer on Linux (and so under Wine, which uses
// the Linux stack), about 127 s; Windows itself gives up after about 21 s.
// Slow: registered on its own, with the label "slow".
TEST_F(ConnectTimeout, DefaultTimeOutBoundsTheConnect)
{
    const auto &p = norv_test::peers();
    failed_creation f =
        timed([&] { return clnt_create(p.host.c_str(), p.program, p.version_low, "tcp"); });
    EXPECT_EQ(f.client, nullptr);
    EXPECT_EQ(f.error.status, RS_TIMED_OUT);
    EXPECT_GE(f.seconds, 59.5);
    EXPECT_LT(f.seconds, 70.0);
    EXPECT_NE(f.out.find(connect_line(p.tcp_port, sys::wsa_etimedout)), std::string::npos) << f.out;
}
