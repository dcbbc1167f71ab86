// Tests of the per-thread records: zero-filled at first use, one record per
// thread and slot, one index per slot under concurrent first use, and the
// shared fallback when no memory or no index can be had.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/alloc.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "norv.h"

namespace sys = norv::sys;

TEST(ThreadRecords, FreshZeroRecordSameTwiceOtherThreadOtherRecord)
{
    std::thread([] {
        create_error *mine = norv::get_create_error();
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->status, RS_SUCCESS);
        EXPECT_EQ(mine->detail.status, RS_SUCCESS);
        EXPECT_EQ(mine->detail.u1.error_number, 0);
        EXPECT_EQ(mine->detail.u2.detail2, 0);
        EXPECT_EQ(norv::get_create_error(), mine);

        mine->status = RS_UNKNOWN_HOST;
        *norv::get_netconfig_error() = 7;
        create_error *theirs = nullptr;
        int32_t their_netconfig = -1;
        std::thread([&] {
            theirs = norv::get_create_error();
            EXPECT_EQ(theirs->status, RS_SUCCESS);
            their_netconfig = *norv::get_netconfig_error();
            thread_end_tls_release();
        }).join();
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(their_netconfig, 0);
        EXPECT_EQ(mine->status, RS_UNKNOWN_HOST);
        EXPECT_EQ(*norv::get_netconfig_error(), 7);

        // The slots hold separate records.
        EXPECT_NE(static_cast<void *>(norv::get_netconfig_error()), static_cast<void *>(mine));
        EXPECT_NE(static_cast<void *>(norv::get_broadcast_callback()), static_cast<void *>(mine));

        norv::thread_record_free(norv::TLS_SLOT_CREATE_ERROR);
        EXPECT_EQ(norv::get_create_error()->status, RS_SUCCESS);
        EXPECT_EQ(*norv::get_netconfig_error(), 7);  // only the one slot was freed
        thread_end_tls_release();
    }).join();
}

// Threads that first use a slot at the same moment must all end up with
// the one index the slot keeps; a thread that kept a record under another
// index would not find it again.
TEST(ThreadRecords, ConcurrentFirstUseEndsWithOneIndex)
{
    for (int round = 0; round < 20; ++round) {
        final_tls_release();
        constexpr int threads = 8;
        std::atomic<int> ready{0};
        std::atomic<int> lost{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                ++ready;
                while (ready.load() < threads) {
                }
                int32_t *record = norv::get_netconfig_error();
                *record = 1000 + t;
                sys::sleep_ms(1);
                if (norv::get_netconfig_error() != record || *record != 1000 + t)
                    ++lost;
                thread_end_tls_release();
            });
        for (auto &w : workers)
            w.join();
        ASSERT_EQ(lost.load(), 0) << "round " << round;
    }
}

TEST(ThreadRecords, NoMemoryGivesTheSharedFallback)
{
    create_error *first = nullptr, *second = nullptr, *own = nullptr;
    norv::mem_set_failure(1, true);
    std::thread([&] { first = norv::get_create_error(); }).join();
    std::thread([&] {
        second = norv::get_create_error();
        norv::mem_set_failure(0, false);
        own = norv::get_create_error();  // memory again: a record of its own
        thread_end_tls_release();
    }).join();
    norv::mem_set_failure(0, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(own, first);
}

// With every thread-local index of the process taken, the slot stays
// unallocated, the fallback serves, and a later use tries again.
TEST(ThreadRecords, NoIndexLeftGivesTheFallbackAndRetriesLater)
{
    final_tls_release();
    std::vector<uint32_t> taken;
    for (uint32_t index; (index = sys::tls_alloc()) != sys::tls_invalid;) {
        taken.push_back(index);
        if (taken.size() > 100000)
            break;
    }
    ASSERT_LT(taken.size(), 100000u) << "the system never ran out of indexes";

    create_error *first = norv::get_create_error();
    create_error *second = nullptr;
    std::thread([&] { second = norv::get_create_error(); }).join();
    EXPECT_EQ(first, second);

    for (uint32_t index : taken)
        sys::tls_free(index);
    create_error *own = norv::get_create_error();
    EXPECT_NE(own, first);
    EXPECT_EQ(norv::get_create_error(), own);
    EXPECT_EQ(own->status, RS_SUCCESS);
}
