// The rpcbind lookup against the harness's binding service, one path at a
// time through its switches: the portmapper answer, the fall-back from
// version 2 to 4 and from 4 to 3, fixed GETADDR answers, a lowest version
// of 5, a delay beyond the caller's time-out. Each case checks the
// create_error, the clnt_pcreateerror line and what the service was asked.
// Then the address cache against the real service, and many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frame/locks.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/netconfig_file.h"
#include "support/peers.h"
#include "support/program_calls.h"
#include "transport/netconfig.h"
#include "transport/rpcb_cache.h"
#include "transport/rpcb_lookup.h"

namespace sys = norv::sys;

namespace {

constexpr const char *udp_line = "udp tpi_clts v inet udp /dev/udp -\n";
// A TCP lookup asks the portmapper over the "udp" entry, which the class
// "netpath" does not offer when it is invisible.
constexpr const char *tcp_line = "udp tpi_clts - inet udp /dev/udp -\n"
                                 "tcp tpi_cots_ord v inet tcp /dev/tcp -\n";
constexpr const char *udp6_line = "udp6 tpi_clts v inet6 udp /dev/udp6 -\n";
constexpr const char *tcp6_line = "tcp6 tpi_cots_ord v inet6 tcp /dev/tcp6 -\n";

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

// A lookup path: the service's switches, the one entry of the database,
// and what must come of it.
struct path_case {
    const char *name;
    const char *switches;
    const char *netconfig_line;
    const char *host;
    bool unregistered_program;
    int32_t timeout_ms;     // 0: the default
    rpc_status status;      // RS_SUCCESS: a client that makes calls
    const char *line;       // the create-error line after a failure
    const char *asked;      // every one of these, in order, in the service's log
    const char *not_asked;  // in no line of the log (" v3 ": no version 3 query)
};

void PrintTo(const path_case &c, std::ostream *os) { *os << c.name; }

class LookupPath : public testing::TestWithParam<path_case> {
protected:
    void SetUp() override
    {
        NORV_REQUIRE_PEERS();
        norv::rpcb_cache_release();
    }
    void TearDown() override { norv::rpcb_cache_release(); }
};

// The log lines must contain the pieces of asked ("|"-separated) in order.
bool asked_in_order(const std::vector<std::string> &log, const std::string &asked)
{
    if (asked.empty())
        return true;
    size_t at = 0;
    size_t start = 0;
    while (start <= asked.size()) {
        size_t end = asked.find('|', start);
        std::string piece =
            asked.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (at < log.size() && log[at].find(piece) == std::string::npos)
            ++at;
        if (at == log.size())
            return false;
        ++at;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

}  // namespace

TEST_P(LookupPath, OutcomeAndQueries)
{
    const path_case &c = GetParam();
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(c.netconfig_line);
    norv_test::scoped_environment netpath("NETPATH", nullptr);
    norv_test::binder_switches switches(c.switches);
    ASSERT_TRUE(switches.accepted()) << c.switches;
    norv_test::binder_clear_calls();

    uint32_t program = c.unregistered_program ? p.program + 1000 : p.program;
    norv_timeval timeout{c.timeout_ms / 1000, (c.timeout_ms % 1000) * 1000};
    int64_t started = sys::monotonic_ms();
    client_handle *client = clnt_create_timed(c.host, program, p.version_low, nullptr,
                                              c.timeout_ms != 0 ? &timeout : nullptr);
    int64_t elapsed = sys::monotonic_ms() - started;
    std::vector<std::string> log = norv_test::binder_calls();

    if (c.status == RS_SUCCESS) {
        ASSERT_NE(client, nullptr) << norv_test::create_error_line("lookup") << joined(log);
        EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
        client->ops->destroy(client);
    } else {
        EXPECT_EQ(client, nullptr);
        EXPECT_EQ(norv_clnt_rpcerrstatus(), c.status);
        EXPECT_EQ(norv_test::create_error_line("lookup"), c.line);
    }
    EXPECT_TRUE(asked_in_order(log, c.asked)) << "expected " << c.asked << " in\n" << joined(log);
    if (c.not_asked[0] != '\0') {
        for (const std::string &line : log)
            EXPECT_EQ(line.find(c.not_asked), std::string::npos) << line;
    }
    if (c.timeout_ms != 0) {
        EXPECT_LT(elapsed, c.timeout_ms + 5000) << "the time-out bounds the lookup";
    }
}

// The hosts are chosen so that the entry resolves them: IPv4 text for the
// inet entries (IPv4 answer rules), the IPv6 loopback for the inet6 ones
// (IPv6 answer rules).
INSTANTIATE_TEST_SUITE_P(
    Paths, LookupPath,
    testing::Values(
        path_case{"portmapper_answer_udp", "", udp_line, "127.0.0.1", false, 0, RS_SUCCESS, "",
                  "udp v2 p3", " v4 "},
        path_case{"portmapper_answer_tcp", "", tcp_line, "127.0.0.1", false, 0, RS_SUCCESS, "",
                  "udp v2 p3", " v4 "},
        path_case{"portmapper_port_0", "", udp_line, "127.0.0.1", true, 0, RS_PROG_NOT_REGISTERED,
                  "lookup: RPC: Program not registered\n", "udp v2 p3", " v4 "},
        path_case{"v2_off_udp_asks_v4", "--no-v2", udp_line, "127.0.0.1", false, 0, RS_SUCCESS, "",
                  "udp v2 p3 refused|udp v4 p3", " v3 "},
        path_case{"v2_off_tcp_asks_v4_over_tcp", "--no-v2", tcp_line, "127.0.0.1", false, 0,
                  RS_SUCCESS, "", "udp v2 p3 refused|tcp v4 p3", " v3 "},
        path_case{"v4_off_asks_v3", "--no-v4", udp6_line, "::1", false, 0, RS_SUCCESS, "",
                  "udp6 v4 p3 refused|udp6 v3 p3", ""},
        path_case{"v4_off_tcp6_asks_v3", "--no-v4", tcp6_line, "::1", false, 0, RS_SUCCESS, "",
                  "tcp6 v4 p3 refused|tcp6 v3 p3", ""},
        path_case{"inet6_never_asks_the_portmapper", "", udp6_line, "::1", false, 0, RS_SUCCESS, "",
                  "udp6 v4 p3", " v2 "},
        path_case{"empty_answer_ipv4_rules", "--no-v2 --getaddr-answer=", udp_line, "127.0.0.1",
                  false, 0, RS_PROG_NOT_REGISTERED, "lookup: RPC: Program not registered\n",
                  "udp v4 p3", " v3 "},
        path_case{"empty_answer_ipv6_rules", "--getaddr-answer=", udp6_line, "::1", false, 0,
                  RS_PROG_NOT_REGISTERED, "lookup: RPC: Program not registered\n",
                  "udp6 v4 p3|udp6 v3 p3", ""},
        path_case{"answer_128_168_0", "--no-v2 --getaddr-answer=128.168.0.4.0.111", udp_line,
                  "127.0.0.1", false, 0, RS_PROG_NOT_REGISTERED,
                  "lookup: RPC: Program not registered\n", "udp v4 p3", " v3 "},
        path_case{"unconvertible_answer", "--getaddr-answer=no.such.address", udp6_line, "::1",
                  false, 0, RS_ADDR_CONVERSION_FAILED, "lookup: RPC: (unknown error code)\n",
                  "udp6 v4 p3", " v3 "},
        // The lookup says nothing, so creation reports that no entry served.
        path_case{"lowest_version_5", "--low-version=5", udp6_line, "::1", false, 0,
                  RS_UNKNOWN_PROTO, "lookup: RPC: Unknown protocol\n", "udp6 v4 p3 refused",
                  " v3 "},
        path_case{"delay_beyond_timeout_rpcbind", "--delay-ms=4000", udp6_line, "::1", false, 600,
                  RS_TIMED_OUT, "lookup: RPC: Timed out\n", "udp6 v4 p3", " v3 "},
        path_case{"delay_beyond_timeout_tcp6", "--delay-ms=4000", tcp6_line, "::1", false, 600,
                  RS_TIMED_OUT, "lookup: RPC: Timed out\n", "tcp6 v4 p3", " v3 "},
        path_case{"delay_beyond_timeout_portmapper", "--delay-ms=4000", udp_line, "127.0.0.1",
                  false, 600, RS_PMAP_FAILURE, "lookup: RPC: Port mapper failure - Timed out\n",
                  "udp v2 p3", " v4 "},
        path_case{"host_does_not_resolve", "", udp_line, "norv-nowhere.invalid", false, 0,
                  RS_UNKNOWN_HOST, "lookup: RPC: Unknown host\n", "", " p3"},
        path_case{"not_registered_over_rpcbind", "", udp6_line, "::1", true, 0,
                  RS_PROG_NOT_REGISTERED, "lookup: RPC: Program not registered\n",
                  "udp6 v4 p3|udp6 v3 p3", ""}),
    [](const testing::TestParamInfo<path_case> &info) { return std::string(info.param.name); });

// The lookup itself leaves create_error untouched when rpcbind's lowest
// version is above 4.
TEST(LookupLowestVersion, CreateErrorKeepsItsContent)
{
    NORV_REQUIRE_PEERS();
    norv_test::netconfig_file netconfig(udp6_line);
    norv_test::binder_switches switches("--low-version=5");
    ASSERT_TRUE(switches.accepted());
    norv::netconfig *entry = norv::netconfig_find("udp6");
    ASSERT_NE(entry, nullptr);
    *norv::get_create_error() = create_error{RS_CANT_RECV, {RS_CANT_RECV, {10054}, {0}}};
    client_handle *client = nullptr;
    net_address *address =
        norv::rpcb_find_address(norv_test::peers().program, 1, entry, "::1", &client, nullptr);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_CANT_RECV);
    EXPECT_EQ(norv::get_create_error()->detail.u1.error_number, 10054);
    norv::netconfig_entry_free(entry);
    norv::rpcb_cache_release();
}

// ---- the address cache ------------------------------------------------------

namespace {

class LookupCache : public testing::Test {
protected:
    void SetUp() override
    {
        NORV_REQUIRE_PEERS();
        norv::rpcb_cache_release();
    }
    void TearDown() override { norv::rpcb_cache_release(); }

    // The binding service's socket address on the peers' host.
    static net_address service_address(sys::sockaddr_in4 *storage, uint16_t port = 111)
    {
        *storage = sys::sockaddr_in4{};
        storage->family = sys::af_inet;
        storage->port = sys::host_to_net16(port);
        storage->addr[0] = 127;
        storage->addr[3] = 1;
        return net_address{16, 16, reinterpret_cast<uint8_t *>(storage)};
    }

    static int cached_port(const char *host, const char *netid)
    {
        norv::lock_guard guard(norv::LOCK_RPCB_CACHE);
        norv::rpcb_cache_entry *entry = norv::rpcb_cache_find(host, netid);
        if (entry == nullptr)
            return -1;
        return (entry->address->bytes[2] << 8) | entry->address->bytes[3];
    }
};

}  // namespace

// A host whose name no longer resolves is still found through the cache:
// a hit skips name resolution.
TEST_F(LookupCache, HitNeedsNoNameResolution)
{
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);
    const char *host = "norv-vanished.invalid";
    EXPECT_EQ(clnt_create(host, p.program, 1, "udp"), nullptr);
    EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_UNKNOWN_HOST);

    sys::sockaddr_in4 storage;
    net_address service = service_address(&storage);
    norv::rpcb_cache_add(host, "udp", &service, "127.0.0.1.0.111");
    for (const char *nettype : {"udp", "tcp"}) {
        SCOPED_TRACE(nettype);
        client_handle *client = clnt_create(host, p.program, 1, nettype);
        ASSERT_NE(client, nullptr) << norv_test::create_error_line("cache");
        EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
        client->ops->destroy(client);
    }
}

TEST_F(LookupCache, SeventhPairPushesOutTheFirst)
{
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);
    // Distinct texts of the loopback addresses are distinct keys.
    const struct {
        const char *host;
        const char *nettype;
        const char *netid;
    } pairs[] = {{"::1", "udp", "udp6"},      {"0::1", "udp", "udp6"}, {"0:0::1", "udp", "udp6"},
                 {"0:0:0::1", "udp", "udp6"}, {"::1", "tcp", "tcp6"},  {"0::1", "tcp", "tcp6"},
                 {"127.0.0.1", "udp", "udp"}};
    for (const auto &pair : pairs) {
        SCOPED_TRACE(std::string(pair.host) + " " + pair.netid);
        client_handle *client = clnt_create(pair.host, p.program, 1, pair.nettype);
        ASSERT_NE(client, nullptr) << norv_test::create_error_line("cache");
        EXPECT_STREQ(client->netid, pair.netid);
        client->ops->destroy(client);
    }
    EXPECT_EQ(norv::rpcb_cache_count(), 6u);
    EXPECT_EQ(cached_port("::1", "udp6"), -1);
    for (size_t i = 1; i < 7; ++i)
        EXPECT_EQ(cached_port(pairs[i].host, pairs[i].netid), 111) << pairs[i].host;
}

// A TCP lookup with the portmapper off asks rpcbind over TCP: the cached
// address refuses the connection, is dropped, and the host is resolved
// and reached afresh in the same lookup.
TEST_F(LookupCache, DeadAddressIsReplacedInTheSameLookup)
{
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);
    norv_test::binder_switches switches("--no-v2");
    ASSERT_TRUE(switches.accepted());

    // A port on which nothing listens: bound once, then closed.
    sys::socket_t probe = sys::open_socket(sys::af_inet, sys::sock_stream, 0);
    sys::sockaddr_in4 bound;
    net_address any = service_address(&bound, 0);
    ASSERT_EQ(sys::calls().bind(probe, any.bytes, 16), 0);
    int length = 16;
    ASSERT_EQ(sys::calls().getsockname(probe, &bound, &length), 0);
    sys::close_socket(probe);
    uint16_t dead_port = sys::net_to_host16(bound.port);
    sys::sockaddr_in4 storage;
    net_address dead = service_address(&storage, dead_port);
    norv::rpcb_cache_add("127.0.0.1", "tcp", &dead, "127.0.0.1.0.1");
    ASSERT_EQ(cached_port("127.0.0.1", "tcp"), dead_port);

    client_handle *client = clnt_create("127.0.0.1", p.program, 1, "tcp");
    ASSERT_NE(client, nullptr) << norv_test::create_error_line("cache");
    EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
    client->ops->destroy(client);
    EXPECT_EQ(cached_port("127.0.0.1", "tcp"), 111);
}

TEST_F(LookupCache, NullHostAddsNoEntry)
{
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);
    for (const char *nettype : {"udp", "tcp", "circuit_v"}) {
        SCOPED_TRACE(nettype);
        client_handle *client = clnt_create(nullptr, p.program, 1, nettype);
        ASSERT_NE(client, nullptr) << norv_test::create_error_line("cache");
        EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
        client->ops->destroy(client);
    }
    EXPECT_EQ(norv::rpcb_cache_count(), 0u);
}

// Many threads look up, create and call at once, over all four transports
// and two host texts; every creation and call succeeds and the cache stays
// within its bound.
TEST_F(LookupCache, ConcurrentLookupsFromManyThreads)
{
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);
    constexpr int threads = 8;
    constexpr int rounds = 24;
    std::atomic<int> failures{0};
    std::atomic<int> successes{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const char *nettypes[] = {"udp", "tcp"};
            const char *hosts[] = {"127.0.0.1", "::1", "localhost"};
            for (int i = 0; i < rounds; ++i) {
                const char *host = hosts[(t + i) % 3];
                client_handle *client = clnt_create(host, p.program, 1 + (i % 2), nettypes[i % 2]);
                if (client == nullptr || norv_test::echo_and_add(client) != RS_SUCCESS)
                    ++failures;
                else
                    ++successes;
                if (client != nullptr)
                    client->ops->destroy(client);
            }
            thread_end_tls_release();
        });
    }
    for (auto &worker : workers)
        worker.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(successes, threads * rounds);
    EXPECT_LE(norv::rpcb_cache_count(), norv::rpcb_cache_capacity);
}
