// Tests of the binding-service address cache: exact keys, the six-entry
// limit that drops the oldest addition, removal by address, allocation
// failures that add nothing, release, and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/alloc.h"
#include "frame/locks.h"
#include "frame/sys.h"
#include "transport/rpcb_cache.h"

namespace {

using norv::rpcb_cache_add;
using norv::rpcb_cache_count;
using norv::rpcb_cache_find;

// An IPv4 socket address as the cache stores it.
struct ipv4_address {
    // Value-initialization zeroes the bytes the constructor does not set. The cache compares
    // addresses byte for byte, so two objects built from the same arguments must hold identical
    // bytes.
    norv::sys::sockaddr_in4 socket{};
    net_address address{};

    // Builds 127.0.0.last. The address member points into this object's own socket, so the object
    // must outlive any use of address, and a copied object would still point at the original's
    // bytes.
    ipv4_address(uint8_t last, uint16_t port)
    {
        socket.family = norv::sys::af_inet;
        socket.port = norv::sys::host_to_net16(port);
        socket.addr[0] = 127;
        socket.addr[3] = last;
        address.maxlen = address.len = sizeof socket;
        address.bytes = reinterpret_cast<uint8_t *>(&socket);
    }
};

// The cache is shared by the whole process, so each test starts and ends with it released;
// otherwise entries from one test would alter the counts and evictions of the next.
class RpcbCache : public testing::Test {
protected:
    void SetUp() override { norv::rpcb_cache_release(); }
    void TearDown() override
    {
        // Injected allocation failures are switched off first, so they cannot reach later tests.
        norv::mem_set_failure(0, false);
        norv::rpcb_cache_release();
    }

    // The stored port of the entry for the pair, or -1 when there is none.
    static int cached_port(const char *host, const char *netid)
    {
        // The lock is held until the port has been copied out, because the entry found still
        // belongs to the list and another thread could drop it.
        norv::lock_guard guard(norv::LOCK_RPCB_CACHE);
        norv::rpcb_cache_entry *entry = rpcb_cache_find(host, netid);
        if (entry == nullptr)
            return -1;
        // Copied rather than cast, since a byte pointer promises no alignment for the socket
        // structure. Ports are 0 to 65535, so -1 cannot be mistaken for one.
        norv::sys::sockaddr_in4 stored;
        std::memcpy(&stored, entry->address->bytes, sizeof stored);
        return norv::sys::net_to_host16(stored.port);
    }
};

}  // namespace

TEST_F(RpcbCache, StoresCopiesUnderAnExactCaseSensitiveKey)
{
    ipv4_address a(1, 111);
    // A writable array of ten bytes, which "elsewhere" fills exactly when it overwrites the key
    // below.
    char host[] = "localhost";
    rpcb_cache_add(host, "udp", &a.address, "127.0.0.1.0.111");
    // The entry owns its copies: the caller's buffers may change afterwards.
    std::strcpy(host, "elsewhere");
    // If the entry still pointed at this socket, the lookup below would give port 0 instead of
    // 111.
    a.socket.port = 0;

    {
        norv::lock_guard guard(norv::LOCK_RPCB_CACHE);
        norv::rpcb_cache_entry *entry = rpcb_cache_find("localhost", "udp");
        ASSERT_NE(entry, nullptr);
        // The last two numbers of the text are the port's high and low bytes: 0 * 256 + 111 = 111.
        EXPECT_STREQ(entry->uaddr, "127.0.0.1.0.111");
        EXPECT_EQ(entry->address->len, 16u);
        EXPECT_EQ(entry->address->maxlen, 16u);
    }
    EXPECT_EQ(cached_port("localhost", "udp"), 111);
    EXPECT_EQ(cached_port("LOCALHOST", "udp"), -1);
    // The host is compared as text, so the numeric form of the same machine is a different key.
    EXPECT_EQ(cached_port("127.0.0.1", "udp"), -1);
    EXPECT_EQ(cached_port("localhost", "tcp"), -1);
    EXPECT_EQ(cached_port("localhost", "udp6"), -1);
}

TEST_F(RpcbCache, NewestEntryOfAPairIsFound)
{
    ipv4_address older(1, 1000), newer(1, 2000);
    rpcb_cache_add("h", "udp", &older.address, nullptr);
    rpcb_cache_add("h", "udp", &newer.address, nullptr);
    // Adding a pair again neither replaces nor refuses the earlier entry; both count towards the
    // limit, and the lookup meets the newer one first.
    EXPECT_EQ(rpcb_cache_count(), 2u);
    EXPECT_EQ(cached_port("h", "udp"), 2000);
}

TEST_F(RpcbCache, SeventhPairDropsTheFirstAddedEvenAfterAHit)
{
    for (int i = 0; i < 6; ++i) {
        ipv4_address a(1, static_cast<uint16_t>(1000 + i));
        rpcb_cache_add(("host" + std::to_string(i)).c_str(), "udp", &a.address, nullptr);
    }
    EXPECT_EQ(rpcb_cache_count(), 6u);
    // A hit does not make an entry younger.
    EXPECT_EQ(cached_port("host0", "udp"), 1000);

    // Under least-recently-used eviction the hit above would have saved host0 and host1 would go;
    // here host0 goes, being the oldest addition.
    ipv4_address seventh(1, 1006);
    rpcb_cache_add("host6", "udp", &seventh.address, nullptr);
    EXPECT_EQ(rpcb_cache_count(), 6u);
    EXPECT_EQ(cached_port("host0", "udp"), -1);
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(cached_port(("host" + std::to_string(i)).c_str(), "udp"), 1000 + i) << i;

    ipv4_address eighth(1, 1007);
    rpcb_cache_add("host7", "udp", &eighth.address, nullptr);
    EXPECT_EQ(cached_port("host1", "udp"), -1);
    EXPECT_EQ(cached_port("host2", "udp"), 1002);
}

TEST_F(RpcbCache, RemoveTakesOnlyTheNewestEntryWithTheSameBytes)
{
    ipv4_address shared(5, 111), other(6, 111);
    rpcb_cache_add("a", "udp", &shared.address, nullptr);
    rpcb_cache_add("b", "udp", &other.address, nullptr);
    rpcb_cache_add("c", "tcp", &shared.address, nullptr);

    // Both "a" and "c" hold these bytes. Host and netid play no part in the match, and "c" goes
    // because it was added later.
    norv::rpcb_cache_remove_address(&shared.address);
    EXPECT_EQ(cached_port("c", "tcp"), -1);
    EXPECT_EQ(cached_port("a", "udp"), 111);
    EXPECT_EQ(cached_port("b", "udp"), 111);

    // The same leading bytes with another length are another address.
    net_address prefix = shared.address;
    // The bytes pointer still leads to the full address that "a" holds, so only the length, 8
    // against 16, keeps "a" from matching.
    prefix.len = 8;
    norv::rpcb_cache_remove_address(&prefix);
    EXPECT_EQ(rpcb_cache_count(), 2u);

    ipv4_address absent(9, 111);
    norv::rpcb_cache_remove_address(&absent.address);
    EXPECT_EQ(rpcb_cache_count(), 2u);
}

TEST_F(RpcbCache, NullHostOrEmptyAddressAddsNothing)
{
    ipv4_address a(1, 111);
    rpcb_cache_add(nullptr, "udp", &a.address, "x");
    net_address empty{};
    rpcb_cache_add("h", "udp", &empty, nullptr);
    rpcb_cache_add("h", "udp", nullptr, nullptr);
    EXPECT_EQ(rpcb_cache_count(), 0u);
    EXPECT_EQ(rpcb_cache_find(nullptr, "udp"), nullptr);
}

// Each of the six allocations of an entry (record, three texts, address
// record and bytes) may fail; none may leave a partial entry behind.
TEST_F(RpcbCache, FailedCopyAddsNothing)
{
    ipv4_address a(1, 111);
    // The nth allocation after arming fails, so the loop stops the add at each of its steps in
    // turn. The uaddr is given so that all three texts are copied.
    for (uint64_t nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE(nth);
        norv::mem_set_failure(nth, false);
        rpcb_cache_add("h", "udp", &a.address, "127.0.0.1.0.111");
        norv::mem_set_failure(0, false);
        EXPECT_EQ(rpcb_cache_count(), 0u);
    }
    // The same add now succeeds, so the failed attempts left the cache usable.
    rpcb_cache_add("h", "udp", &a.address, "127.0.0.1.0.111");
    EXPECT_EQ(rpcb_cache_count(), 1u);
}

TEST_F(RpcbCache, ReleaseEmptiesAndMayBeRepeated)
{
    ipv4_address a(1, 111);
    rpcb_cache_add("h", "udp", &a.address, nullptr);
    rpcb_cache_add("h", "tcp", &a.address, "u");
    // One entry has a uaddr and the other has none, so release handles both forms.
    norv::rpcb_cache_release();
    EXPECT_EQ(rpcb_cache_count(), 0u);
    EXPECT_EQ(cached_port("h", "udp"), -1);
    norv::rpcb_cache_release();
    EXPECT_EQ(rpcb_cache_count(), 0u);
    rpcb_cache_add("h", "udp", &a.address, nullptr);
    EXPECT_EQ(cached_port("h", "udp"), 111);
}

// Eight workers with distinct addresses compete for six places, so entries are evicted while other
// threads add, look up and remove.
TEST_F(RpcbCache, ConcurrentAddsFindsAndRemovesKeepTheListWhole)
{
    constexpr int threads = 8;
    constexpr int rounds = 400;
    std::atomic<bool> bad_entry{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &bad_entry] {
            ipv4_address mine(static_cast<uint8_t>(t + 1), static_cast<uint16_t>(5000 + t));
            std::string host = "worker" + std::to_string(t);
            for (int i = 0; i < rounds; ++i) {
                rpcb_cache_add(host.c_str(), "udp", &mine.address, "uaddr");
                {
                    norv::lock_guard guard(norv::LOCK_RPCB_CACHE);
                    // Finding nothing is no error, since other workers may have evicted the entry.
                    // An entry that is found must hold this worker's own data in full.
                    if (norv::rpcb_cache_entry *entry = rpcb_cache_find(host.c_str(), "udp")) {
                        if (entry->address->len != 16 ||
                            std::memcmp(entry->address->bytes, &mine.socket, 16) != 0 ||
                            std::strcmp(entry->uaddr, "uaddr") != 0)
                            bad_entry = true;
                    }
                }
                // Removing in only one round of three, 134 of 400, lets duplicates build up and
                // keeps eviction busy.
                if (i % 3 == 0)
                    norv::rpcb_cache_remove_address(&mine.address);
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    EXPECT_FALSE(bad_entry);
    // Read after the joins, when no thread can change it any more.
    size_t count = rpcb_cache_count();
    EXPECT_LE(count, norv::rpcb_cache_capacity);

    // The count matches the list: every remaining entry can be removed.
    size_t removed = 0;
    // The rebuilt address has the same bytes as the worker's, which is enough for removal. Each
    // pass takes one entry, so a count of 6 over a list of 5 would show as removed being 5.
    for (int t = 0; t < threads; ++t) {
        ipv4_address mine(static_cast<uint8_t>(t + 1), static_cast<uint16_t>(5000 + t));
        while (cached_port(("worker" + std::to_string(t)).c_str(), "udp") != -1) {
            norv::rpcb_cache_remove_address(&mine.address);
            ++removed;
        }
    }
    EXPECT_EQ(removed, count);
    EXPECT_EQ(rpcb_cache_count(), 0u);
}
