// Tests of the lifecycle exports: the names of the lock table, its release,
// and the per-thread releases of thread_end_tls_release and
// final_tls_release.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "frame/locks.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "norv.h"

#if defined(_WIN32)
// Windows only: the locks are kernel objects that any code can open by name.
#include <windows.h>
#endif

namespace sys = norv::sys;

namespace {

// Whether a thread other than the caller gets the mutex of that name
// within milliseconds.
bool other_thread_can_take(const char *name, int milliseconds)
{
    bool taken = false;
    std::thread([&] {
        sys::mutex *m = sys::mutex_create_named(name);
        taken = sys::mutex_lock(m, milliseconds) == 0;
        if (taken)
            sys::mutex_unlock(m);
        sys::mutex_close(m);
    }).join();
    return taken;
}

// The test program's main made the table of instance 0; these tests swap
// it for another instance and put it back.
class LifecycleLocks : public testing::Test {
protected:
    void SetUp() override { mt_release_mutexes(); }
    void TearDown() override
    {
        mt_release_mutexes();
        mt_init_mutexes(0);
    }
};

}  // namespace

TEST_F(LifecycleLocks, InstanceSevenCreatesTheTwentyThreeNamedLocks)
{
    EXPECT_EQ(mt_init_mutexes(7), 24);
    char name[norv::lock_name_size];
    for (int lock = 1; lock <= norv::lock_count; ++lock) {
        std::snprintf(name, sizeof name, "marl_mutex%d_7", lock);
#if defined(_WIN32)
        HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, name);
        EXPECT_NE(opened, nullptr) << name;
        if (opened != nullptr)
            CloseHandle(opened);
#endif
        // The table's lock and the mutex of that name are one object: while
        // this thread holds the lock, another cannot take the name.
        norv::lock_take(lock);
        EXPECT_FALSE(other_thread_can_take(name, 20)) << name;
        norv::lock_give(lock);
        EXPECT_TRUE(other_thread_can_take(name, 2000)) << name;
    }
#if defined(_WIN32)
    HANDLE beyond = OpenMutexA(SYNCHRONIZE, FALSE, "marl_mutex24_7");
    EXPECT_EQ(beyond, nullptr);
    HANDLE zero = OpenMutexA(SYNCHRONIZE, FALSE, "marl_mutex0_7");
    EXPECT_EQ(zero, nullptr);
#endif
}

TEST_F(LifecycleLocks, NegativeInstanceNumbersFormPartOfTheName)
{
    char name[norv::lock_name_size];
    norv::lock_name(9, -3, name);
    EXPECT_STREQ(name, "marl_mutex9_-3");
    mt_init_mutexes(-3);
    norv::lock_take(norv::LOCK_CLIENT_SLOTS);
    EXPECT_FALSE(other_thread_can_take("marl_mutex9_-3", 20));
    norv::lock_give(norv::LOCK_CLIENT_SLOTS);
}

// A released table leaves no handle behind: locks taken afterwards are
// no-ops, and a second release has nothing left to close.
TEST_F(LifecycleLocks, ReleaseClosesOnceAndLeavesNoOpLocks)
{
    mt_init_mutexes(5);
    EXPECT_NE(mt_release_mutexes(), 0);
    EXPECT_EQ(mt_release_mutexes(), 0);

    norv::lock_take(norv::LOCK_RPCB_CACHE);
    EXPECT_TRUE(other_thread_can_take("marl_mutex3_5", 2000));
    norv::lock_give(norv::LOCK_RPCB_CACHE);
    {
        norv::lock_guard hold(norv::LOCK_OP_VECTORS);
    }
}

TEST_F(LifecycleLocks, ReinitialisingReopensTheSameLocks)
{
    mt_init_mutexes(4);
    mt_init_mutexes(4);
    norv::lock_take(norv::LOCK_NULL_AUTH);
    EXPECT_FALSE(other_thread_can_take("marl_mutex7_4", 20));
    norv::lock_give(norv::LOCK_NULL_AUTH);
    // The first call's handles are left open, as the host may rely on;
    // closing the second set still succeeds.
}

TEST(LifecycleThreads, StartHasNoEffectAndEndReleasesEveryRecord)
{
    std::thread([] {
        EXPECT_EQ(thread_start_tls_init(), 1);
        norv::get_create_error()->status = RS_FAILED;
        *norv::get_netconfig_error() = 42;
        thread_end_tls_release();
        EXPECT_EQ(norv::get_create_error()->status, RS_SUCCESS);
        EXPECT_EQ(*norv::get_netconfig_error(), 0);
        EXPECT_EQ(*norv::get_broadcast_callback(), nullptr);
        thread_end_tls_release();
        thread_end_tls_release();  // nothing left: harmless
    }).join();
}

TEST(LifecycleThreads, FinalReleaseFreesTheIndexesAndReportsSlotSeven)
{
    // Slot 7 has an index only once some thread asked for its record; a
    // release finds every slot without one after an earlier release.
    final_tls_release();
    EXPECT_EQ(final_tls_release(), 0);
    norv::get_create_error()->status = RS_TIMED_OUT;
    *norv::get_broadcast_callback() = nullptr;
    EXPECT_NE(final_tls_release(), 0);
    EXPECT_EQ(final_tls_release(), 0);

    // The slots start over on the next use, with fresh records.
    EXPECT_EQ(norv::get_create_error()->status, RS_SUCCESS);
    std::thread([] {
        EXPECT_EQ(norv::get_create_error()->status, RS_SUCCESS);
        thread_end_tls_release();
    }).join();
}
