// The host's whole order of calls around real work: locks, threads that
// create, call and destroy clients thousands of times and release their
// records, then the final release, the thread-local release and the lock
// release, and a fresh start afterwards. The native suite also runs this
// program under a leak checker inside the harness.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/netconfig_file.h"
#include "support/peers.h"
#include "support/program_calls.h"
#include "transport/rpcb_cache.h"

namespace {

constexpr int worker_threads = 4;
constexpr int cycles_per_thread = 500;

struct cycle_counts {
    std::atomic<int> created{0};
    std::atomic<int> called{0};
};

// One thread's share: a client per cycle, alternating the transports and
// the host texts, one ECHO and one ADD each.
void run_cycles(int thread, cycle_counts &counts)
{
    const auto &p = norv_test::peers();
    const char *nettypes[] = {"udp", "tcp"};
    const char *hosts[] = {"127.0.0.1", "localhost", "::1"};
    for (int i = 0; i < cycles_per_thread; ++i) {
        client_handle *client =
            clnt_create(hosts[(thread + i) % 3], p.program, p.version_low, nettypes[i % 2]);
        if (client == nullptr)
            continue;
        ++counts.created;
        if (norv_test::echo_and_add(client) == RS_SUCCESS)
            ++counts.called;
        client->ops->destroy(client);
    }
    thread_end_tls_release();
}

}  // namespace

TEST(Lifecycle, WholeHostOrderAroundThousandsOfCycles)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    norv_test::netconfig_file netconfig(norv_test::inet_netconfig);

    // The test's main has started the socket layer and made the locks.
    cycle_counts counts;
    std::vector<std::thread> workers;
    for (int t = 0; t < worker_threads; ++t)
        workers.emplace_back(run_cycles, t, std::ref(counts));
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(counts.created, worker_threads * cycles_per_thread)
        << norv_test::create_error_line("lifecycle");
    EXPECT_EQ(counts.called, worker_threads * cycles_per_thread);
    EXPECT_GT(norv::rpcb_cache_count(), 0u);

    finalReleaseLibnorvResources();
    EXPECT_EQ(norv::rpcb_cache_count(), 0u);
    final_tls_release();
    mt_release_mutexes();

    // A host may start over: the locks again, then a client from scratch.
    EXPECT_EQ(mt_init_mutexes(0), 24);
    EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_SUCCESS) << "a thread's records start zeroed";
    for (const char *nettype : {"udp", "tcp"}) {
        SCOPED_TRACE(nettype);
        client_handle *client = clnt_create("127.0.0.1", p.program, p.version_high, nettype);
        ASSERT_NE(client, nullptr) << norv_test::create_error_line("restart");
        EXPECT_EQ(norv_test::echo_and_add(client), RS_SUCCESS);
        client->ops->destroy(client);
    }
    // The main's own teardown releases everything once more.
}
