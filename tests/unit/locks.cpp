// Tests of the lock table's locks and of the busy-flag protocol on client
// slots: exclusion per slot, independence of slots, waiting for idleness.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "frame/locks.h"
#include "frame/sys.h"

namespace sys = norv::sys;

namespace {

bool eventually(const std::function<bool()> &condition, int milliseconds = 5000)
{
    int64_t end = sys::monotonic_ms() + milliseconds;
    while (!condition()) {
        if (sys::monotonic_ms() > end)
            return false;
        sys::sleep_ms(1);
    }
    return true;
}

// Whether another thread gets the table's mutex of that lock number (main
// made the table of instance 0) within milliseconds.
bool other_thread_can_take(int lock, int milliseconds)
{
    char name[norv::lock_name_size];
    norv::lock_name(lock, 0, name);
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

// Two client slots of one client kind, as a client kind's first creation
// builds them.
class BusyFlags : public testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i)
            events[i] = sys::event_create();
        tables.in_use = in_use;
        tables.busy = busy;
        tables.wakeups = events;
    }
    void TearDown() override
    {
        for (sys::event *e : events)
            sys::event_close(e);
    }

    int32_t in_use[2] = {1, 1};
    int32_t busy[2] = {0, 0};
    sys::event *events[2] = {};
    norv::client_slot_tables tables;
};

}  // namespace

TEST(Locks, TableLocksAreRecursiveForTheirOwner)
{
    norv::lock_guard outer(norv::LOCK_RPCB_CACHE);
    {
        norv::lock_guard inner(norv::LOCK_RPCB_CACHE);
        EXPECT_FALSE(other_thread_can_take(norv::LOCK_RPCB_CACHE, 20));
    }
    EXPECT_FALSE(other_thread_can_take(norv::LOCK_RPCB_CACHE, 20));
    EXPECT_TRUE(other_thread_can_take(norv::LOCK_NULL_AUTH, 2000));
}

TEST(Locks, NumbersOutsideTheTableAreNoOps)
{
    norv::lock_take(0);
    norv::lock_take(24);
    norv::lock_give(-1);
    norv::lock_give(24);
}

TEST_F(BusyFlags, SecondCallerWaitsThirdOnAnotherSlotDoesNot)
{
    std::atomic<bool> first_in{false}, first_may_leave{false}, second_in{false}, third_in{false};
    std::thread first([&] {
        norv::busy_guard hold(tables, 0);
        first_in = true;
        eventually([&] { return first_may_leave.load(); });
    });
    ASSERT_TRUE(eventually([&] { return first_in.load(); }));
    EXPECT_EQ(busy[0], 1);
    // The operation runs without the lock.
    EXPECT_TRUE(other_thread_can_take(norv::LOCK_CLIENT_SLOTS, 2000));

    std::thread second([&] {
        norv::busy_guard hold(tables, 0);
        second_in = true;
    });
    std::thread third([&] {
        norv::busy_guard hold(tables, 1);
        third_in = true;
    });
    EXPECT_TRUE(eventually([&] { return third_in.load(); }));
    sys::sleep_ms(50);
    EXPECT_FALSE(second_in.load());

    first_may_leave = true;
    first.join();
    EXPECT_TRUE(eventually([&] { return second_in.load(); }));
    second.join();
    third.join();
    EXPECT_EQ(busy[0], 0);
    EXPECT_EQ(busy[1], 0);
}

TEST_F(BusyFlags, IdleGuardWaitsForTheCallAndHoldsTheLock)
{
    std::atomic<bool> in_call{false}, call_may_end{false}, idle{false}, idle_may_end{false};
    std::thread call([&] {
        norv::busy_guard hold(tables, 0);
        in_call = true;
        eventually([&] { return call_may_end.load(); });
    });
    ASSERT_TRUE(eventually([&] { return in_call.load(); }));

    std::thread destroy([&] {
        norv::idle_guard hold(tables, 0);
        EXPECT_EQ(busy[0] & 1, 1);  // the client stays held while the work runs
        idle = true;
        eventually([&] { return idle_may_end.load(); });
    });
    sys::sleep_ms(50);
    EXPECT_FALSE(idle.load());

    call_may_end = true;
    call.join();
    ASSERT_TRUE(eventually([&] { return idle.load(); }));
    // The work under the guard keeps LOCK_CLIENT_SLOTS.
    EXPECT_FALSE(other_thread_can_take(norv::LOCK_CLIENT_SLOTS, 20));
    idle_may_end = true;
    destroy.join();
    EXPECT_TRUE(other_thread_can_take(norv::LOCK_CLIENT_SLOTS, 2000));
}

// Calls do not take the lock table's mutex unless they must wait, and a
// call that comes while destroy or free_results works waits for the end.
TEST_F(BusyFlags, UncontendedCallsTakeNoLockButWaitForIdleWork)
{
    std::atomic<bool> main_holds{false}, main_may_give{false}, called{false};
    std::thread holder([&] {
        norv::lock_guard hold(norv::LOCK_CLIENT_SLOTS);
        main_holds = true;
        eventually([&] { return main_may_give.load(); });
    });
    ASSERT_TRUE(eventually([&] { return main_holds.load(); }));
    std::thread call([&] {
        norv::busy_guard hold(tables, 0);
        called = true;
    });
    EXPECT_TRUE(eventually([&] { return called.load(); }, 2000));
    main_may_give = true;
    holder.join();
    call.join();

    std::atomic<bool> idle_in{false}, idle_may_end{false}, late_in{false};
    std::thread destroy([&] {
        norv::idle_guard hold(tables, 1);
        idle_in = true;
        eventually([&] { return idle_may_end.load(); });
    });
    ASSERT_TRUE(eventually([&] { return idle_in.load(); }));
    std::thread late([&] {
        norv::busy_guard hold(tables, 1);
        late_in = true;
    });
    sys::sleep_ms(50);
    EXPECT_FALSE(late_in.load());
    idle_may_end = true;
    destroy.join();
    EXPECT_TRUE(eventually([&] { return late_in.load(); }));
    late.join();
    EXPECT_EQ(busy[0], 0);
    EXPECT_EQ(busy[1], 0);
}

// Many threads contending for one slot: only one is ever inside, and no
// wake-up is lost (the run ends).
TEST_F(BusyFlags, ContendedSlotStaysExclusiveAndEveryWaiterGetsIn)
{
    constexpr int threads = 4, rounds = 300;
    std::atomic<int> inside{0}, overlaps{0};
    int count = 0;  // only touched while holding the busy flag
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                norv::busy_guard hold(tables, 0);
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                ++count;
                inside.fetch_sub(1);
            }
        });
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(count, threads * rounds);
    EXPECT_EQ(busy[0], 0);
}

// Threads that take the client back at once after each call, as a loop of
// calls does, do not keep a waiting thread out until they stop; and the
// client stays exclusive meanwhile.
TEST_F(BusyFlags, ThreadsComingBackAtOnceDoNotKeepAWaiterOut)
{
    std::atomic<bool> waiter_in{false};
    std::atomic<int> inside{0}, overlaps{0};
    auto hold_a_while = [&] {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        // About as long as a call's round trip; the client is free only for
        // the moment between a release and the next take.
        int64_t until = sys::monotonic_ms() + 1;
        while (sys::monotonic_ms() < until && !waiter_in.load())
            std::this_thread::yield();
        inside.fetch_sub(1);
    };
    std::vector<std::thread> loops;
    for (int t = 0; t < 2; ++t)
        loops.emplace_back([&] {
            int64_t give_up = sys::monotonic_ms() + 20000;
            while (!waiter_in.load() && sys::monotonic_ms() < give_up) {
                norv::busy_guard hold(tables, 0);
                hold_a_while();
            }
        });
    sys::sleep_ms(20);
    int64_t asked = sys::monotonic_ms();
    {
        norv::busy_guard hold(tables, 0);
        waiter_in = true;
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        inside.fetch_sub(1);
    }
    // Generous: the loops go on for 20 s, a waiter kept out waits for that.
    EXPECT_LT(sys::monotonic_ms() - asked, 10000);
    for (auto &l : loops)
        l.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(busy[0], 0);
}
