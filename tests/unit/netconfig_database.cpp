// Tests of the netconfig database: sequential readers sharing one cache,
// the fresh start after the last close, the search by netid with its
// copies, failure codes, and many threads reading and searching at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/alloc.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/netconfig_file.h"
#include "transport/netconfig.h"

namespace {

using norv::netconfig;
using norv_test::netconfig_file;

int32_t &netconfig_error() { return *norv::get_netconfig_error(); }

std::vector<std::string> read_all(norv::netconfig_handle *h)
{
    std::vector<std::string> ids;
    while (netconfig *e = norv::netconfig_next(h))
        ids.emplace_back(e->netid);
    return ids;
}

std::vector<std::string> read_database()
{
    norv::netconfig_handle *h = norv::netconfig_open();
    EXPECT_NE(h, nullptr);
    if (h == nullptr)
        return {};
    auto ids = read_all(h);
    EXPECT_EQ(norv::netconfig_close(h), 0);
    return ids;
}

const char *const four_lines = "# transports\n"
                               "udp tpi_clts v inet udp - -\n"
                               "tcp tpi_cots_ord v inet tcp - -\n"
                               "udp6 tpi_clts v inet6 udp - -\n"
                               "tcp6 tpi_cots_ord v inet6 tcp - -\n";

TEST(NetconfigReading, FileOrderCommentsAndTheEndAtAnInvalidLine)
{
    struct row {
        const char *content;
        std::vector<std::string> ids;
    };
    const row rows[] = {
        {four_lines, {"udp", "tcp", "udp6", "tcp6"}},
        {"#a\n#b\n", {}},
        {"", {}},
        // An invalid line (blank, a comment not in column 1, too few
        // fields) ends the reading there.
        {"udp tpi_clts v inet udp - -\n\ntcp tpi_cots_ord v inet tcp - -\n", {"udp"}},
        {"udp tpi_clts v inet udp - -\n #x\ntcp tpi_cots_ord v inet tcp - -\n", {"udp"}},
        {"udp tpi_clts v inet udp -\ntcp tpi_cots_ord v inet tcp - -\n", {}},
        // The last line needs no newline; CR LF line ends read as lines.
        {"udp tpi_clts v inet udp - -\ntcp tpi_cots_ord v inet tcp - -", {"udp", "tcp"}},
        {"udp tpi_clts v inet udp - -\r\ntcp tpi_cots_ord v inet tcp - -\r\n", {"udp", "tcp"}},
    };
    for (const row &r : rows) {
        netconfig_file file(r.content);
        EXPECT_EQ(read_database(), r.ids) << r.content;
    }
}

TEST(NetconfigReading, ALineLongerThanTheBufferIsReadInPieces)
{
    std::string names(1500, 'n');
    netconfig_file file("udp tpi_clts v inet udp - " + names +
                        "\ntcp tpi_cots_ord v inet tcp - -\n");
    norv::netconfig_handle *h = norv::netconfig_open();
    ASSERT_NE(h, nullptr);
    netconfig *first = norv::netconfig_next(h);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->netid, "udp");
    ASSERT_EQ(first->lookup_count, 1u);
    // 999 characters fit in the buffer; 26 of them are the fields before.
    EXPECT_EQ(std::string(first->lookups[0]), std::string(999 - 26, 'n'));
    // The rest of the long line is a line of its own, and an invalid one.
    EXPECT_EQ(norv::netconfig_next(h), nullptr);
    EXPECT_EQ(norv::netconfig_close(h), 0);
}

TEST(NetconfigReading, HandlesShareOneCacheUntilTheLastCloses)
{
    netconfig_file file(four_lines);
    norv::netconfig_handle *a = norv::netconfig_open();
    ASSERT_NE(a, nullptr);
    netconfig *a1 = norv::netconfig_next(a);
    netconfig *a2 = norv::netconfig_next(a);
    ASSERT_NE(a2, nullptr);

    norv::netconfig_handle *b = norv::netconfig_open();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(norv::netconfig_next(b), a1);  // the cached entries themselves
    EXPECT_EQ(norv::netconfig_next(b), a2);
    netconfig *b3 = norv::netconfig_next(b);  // read from the file by b
    ASSERT_NE(b3, nullptr);
    EXPECT_STREQ(b3->netid, "udp6");
    EXPECT_EQ(norv::netconfig_next(a), b3);  // and found in the cache by a
    EXPECT_EQ(norv::netconfig_close(b), 0);

    // Entries stay valid while a handle is open.
    EXPECT_STREQ(a1->netid, "udp");
    EXPECT_EQ(read_all(a), std::vector<std::string>{"tcp6"});
    EXPECT_EQ(norv::netconfig_close(a), 0);

    // After the last close the file is read again from its first line.
    file.rewrite("local tpi_cots_ord - loopback - - -\n");
    EXPECT_EQ(read_database(), std::vector<std::string>{"local"});
}

TEST(NetconfigReading, BadHandlesAndMissingDatabase)
{
    netconfig_error() = 0;
    EXPECT_EQ(norv::netconfig_next(nullptr), nullptr);
    EXPECT_EQ(netconfig_error(), norv::nc_error_bad_handle);
    netconfig_error() = 0;
    EXPECT_EQ(norv::netconfig_close(nullptr), -1);
    EXPECT_EQ(netconfig_error(), norv::nc_error_bad_handle);

    std::string missing;
    {
        netconfig_file file(four_lines);
        missing = file.path() + ".gone";
    }
    // The variable names a file that does not exist, on both platforms,
    // whatever the system directory holds.
    norv_test::scoped_environment where("NORV_NETCONFIG", missing.c_str());
    netconfig_error() = 0;
    EXPECT_EQ(norv::netconfig_open(), nullptr);
    EXPECT_EQ(netconfig_error(), norv::nc_error_no_database);
    netconfig_error() = 0;
    EXPECT_EQ(norv::netconfig_find("udp"), nullptr);
    EXPECT_EQ(netconfig_error(), norv::nc_error_no_database);
}

TEST(NetconfigFind, SearchByNetid)
{
    netconfig_file file("# first comment\n"
                        "#hidden tpi_clts v inet udp - -\n"
                        "tcp tpi_cots_ord v inet tcp /first -\n"
                        "udp tpi_clts vb inet udp - a\\,b,c\n"
                        "tcp tpi_cots_ord v inet tcp /second -\n"
                        "broken tpi_bogus v inet tcp - -\n"
                        "tcpx tpi_cots_ord v inet tcp /x -\n"
                        "\n"
                        "after tpi_clts v inet udp - -\n");
    struct row {
        const char *netid;
        const char *device;  // null: not found
        int32_t code;        // the code left after a miss
    };
    const row rows[] = {
        {"tcp", "/first", 0},                       // the first of two lines
        {"tcpx", "/x", 0},                          // a netid is matched whole, not as a prefix
        {"TCP", nullptr, norv::nc_error_bad_line},  // case matters: read up to the blank line
        {"tc", nullptr, norv::nc_error_bad_line},
        {"hidden", nullptr, norv::nc_error_bad_line},
        {"#hidden", nullptr, norv::nc_error_bad_line},
        {"broken", nullptr, norv::nc_error_bad_line},
        {"after", nullptr, norv::nc_error_bad_line},  // behind the blank line
        {"", nullptr, norv::nc_error_no_netid},
    };
    for (const row &r : rows) {
        netconfig_error() = 0;
        netconfig *e = norv::netconfig_find(r.netid);
        if (r.device == nullptr) {
            EXPECT_EQ(e, nullptr) << r.netid;
            EXPECT_EQ(netconfig_error(), r.code) << r.netid;
            continue;
        }
        ASSERT_NE(e, nullptr) << r.netid;
        EXPECT_STREQ(e->netid, r.netid);
        EXPECT_STREQ(e->device, r.device);
        norv::netconfig_entry_free(e);
    }
    EXPECT_EQ(norv::netconfig_find(nullptr), nullptr);

    netconfig *udp = norv::netconfig_find("udp");
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->semantics, norv::tpi_clts);
    EXPECT_EQ(udp->flags, norv::nc_visible | norv::nc_broadcast);
    ASSERT_EQ(udp->lookup_count, 2u);
    EXPECT_STREQ(udp->lookups[0], "a,b");
    EXPECT_STREQ(udp->lookups[1], "c");
    norv::netconfig_entry_free(udp);
    norv::netconfig_entry_free(nullptr);

    // Without a blank line a miss reads to the end of the file.
    file.rewrite(four_lines);
    netconfig_error() = 0;
    EXPECT_EQ(norv::netconfig_find("TCP"), nullptr);
    EXPECT_EQ(netconfig_error(), norv::nc_error_no_netid);
}

TEST(NetconfigFind, CopiesFromTheCacheOutliveIt)
{
    netconfig_file file("udp tpi_clts v inet udp /dev/udp x,y\n"
                        "tcp tpi_cots_ord v inet tcp - -\n"
                        "udp6 tpi_clts v inet6 udp - -\n");
    norv::netconfig_handle *h = norv::netconfig_open();
    ASSERT_NE(h, nullptr);
    netconfig *cached = norv::netconfig_next(h);
    ASSERT_NE(cached, nullptr);

    netconfig *copy = norv::netconfig_find("udp");    // a hit in the cache
    netconfig *later = norv::netconfig_find("udp6");  // not cached yet: read from the file
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(copy, cached);
    EXPECT_NE(copy->netid, cached->netid);
    EXPECT_NE(copy->lookups, cached->lookups);
    EXPECT_EQ(norv::netconfig_close(h), 0);  // frees the cache

    EXPECT_STREQ(copy->netid, "udp");
    EXPECT_STREQ(copy->protocol_family, "inet");
    EXPECT_STREQ(copy->protocol_name, "udp");
    EXPECT_STREQ(copy->device, "/dev/udp");
    ASSERT_EQ(copy->lookup_count, 2u);
    EXPECT_STREQ(copy->lookups[0], "x");
    EXPECT_STREQ(copy->lookups[1], "y");
    EXPECT_STREQ(later->protocol_family, "inet6");
    norv::netconfig_entry_free(copy);
    norv::netconfig_entry_free(later);
}

TEST(NetconfigFind, AllocationFailuresLeaveNothingHalfMade)
{
    netconfig_file file(four_lines);
    for (uint64_t nth = 1; nth <= 12; ++nth) {
        SCOPED_TRACE(nth);
        norv::mem_set_failure(nth, false);
        netconfig *found = norv::netconfig_find("tcp6");
        norv::netconfig_handle *h = norv::netconfig_open();
        std::vector<std::string> ids;
        if (h != nullptr) {
            ids = read_all(h);
            EXPECT_EQ(norv::netconfig_close(h), 0);
        }
        norv::mem_set_failure(0, false);
        if (found != nullptr) {
            EXPECT_STREQ(found->netid, "tcp6");
            norv::netconfig_entry_free(found);
        }
        // A failed allocation ends the reading early; what came is in order.
        std::vector<std::string> all{"udp", "tcp", "udp6", "tcp6"};
        ASSERT_LE(ids.size(), all.size());
        EXPECT_EQ(ids, std::vector<std::string>(all.begin(), all.begin() + ids.size()));
    }
    EXPECT_EQ(read_database().size(), 4u);
}

TEST(NetconfigFind, UnixNetidWarnsAndPausesTenSeconds)
{
    netconfig_file file("unix tpi_cots_ord v loopback - - -\n");
    testing::internal::CaptureStderr();
    const int64_t start = norv::sys::monotonic_ms();
    netconfig *e = norv::netconfig_find("unix");
    const int64_t elapsed = norv::sys::monotonic_ms() - start;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "The local transport is called \"unix\" in /etc/netconfig.\n"
                       "Please change this to \"local\" manually or run mergemaster(8).\n"
                       "See UPDATING entry 20021216 for details.\n"
                       "Continuing in 10 seconds\n\n"
                       "This warning will be removed 20030301\n");
    EXPECT_GE(elapsed, 9900);
    EXPECT_LT(elapsed, 60000);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->protocol_family, "loopback");
    norv::netconfig_entry_free(e);
}

// Threads that create clients read and search the database at the same
// time; every reader must see the whole file in order, every search its
// entry, whatever the others open and close meanwhile.
TEST(NetconfigConcurrency, ReadersAndSearchesInParallel)
{
    std::string content = "# many transports\n";
    std::vector<std::string> all;
    for (int i = 0; i < 24; ++i) {
        all.push_back("t" + std::to_string(i));
        content += all.back() +
                   (i % 2 ? " tpi_clts v inet udp - a,b\n" : " tpi_cots_ord v inet tcp - -\n");
    }
    netconfig_file file(content);

    std::atomic<int> failures{0};
    auto worker = [&](int seed) {
        for (int round = 0; round < 60; ++round) {
            norv::netconfig_handle *h = norv::netconfig_open();
            if (h == nullptr) {
                ++failures;
                continue;
            }
            std::vector<std::string> ids;
            // Interleave searches with the reading, at different depths.
            while (netconfig *e = norv::netconfig_next(h)) {
                ids.emplace_back(e->netid);
                if (ids.size() == static_cast<size_t>((seed + round) % 24)) {
                    netconfig *f = norv::netconfig_find(all[(seed * 7 + round) % 24].c_str());
                    if (f == nullptr || f->netid != all[(seed * 7 + round) % 24])
                        ++failures;
                    norv::netconfig_entry_free(f);
                }
            }
            if (ids != all)
                ++failures;
            if (norv::netconfig_close(h) != 0)
                ++failures;
        }
        thread_end_tls_release();  // as every host thread that used the library does
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(worker, t);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(read_database(), all);
}

}  // namespace
