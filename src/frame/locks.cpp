// The lock table of 23 named mutexes and the busy-flag protocol on client
// slots, built on the platform layer's mutexes and auto-reset events.
#include "frame/locks.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

namespace norv {
namespace {

// Entry 0 is unused so that lock numbers index the table directly. The
// entries are atomic only so that a lock taken while the host (against the
// rules) re-creates the table is not a data race; the host's order of calls
// is what makes the handles valid.
std::array<std::atomic<sys::mutex *>, lock_count + 1> table{};

sys::mutex *handle_of(int lock)
{
    if (lock < 1 || lock > lock_count)
        return nullptr;
    return table[static_cast<size_t>(lock)].load(std::memory_order_acquire);
}

// Busy flags are read and written under LOCK_CLIENT_SLOTS; the atomic view
// keeps them well defined even when that lock could not be created.
std::atomic_ref<int32_t> busy_flag(client_slot_tables &tables, int slot)
{
    return std::atomic_ref<int32_t>(tables.busy[slot]);
}

void wake(client_slot_tables &tables, int slot)
{
    if (tables.wakeups != nullptr)
        sys::event_signal(tables.wakeups[slot]);
}

}  // namespace

void lock_name(int lock, int32_t instance, char *buffer)
{
    std::snprintf(buffer, lock_name_size, "%s%d_%d", "marl_mutex", lock,
                  static_cast<int>(instance));
}

void lock_table_create(int32_t instance)
{
    char name[lock_name_size];
    for (int i = 1; i <= lock_count; ++i) {
        lock_name(i, instance, name);
        table[static_cast<size_t>(i)].store(sys::mutex_create_named(name),
                                            std::memory_order_release);
    }
}

// The handles are cleared as they are closed, so that a lock taken after
// the release, or a second release, finds no lock instead of a handle that
// no longer refers to one.
bool lock_table_close()
{
    bool last_closed = false;
    for (int i = 1; i <= lock_count; ++i) {
        sys::mutex *m = table[static_cast<size_t>(i)].exchange(nullptr, std::memory_order_acq_rel);
        bool closed = m != nullptr && sys::mutex_close(m);
        if (i == lock_count)
            last_closed = closed;
    }
    return last_closed;
}

void lock_take(int lock)
{
    if (sys::mutex *m = handle_of(lock))
        sys::mutex_lock(m, -1);
}

void lock_give(int lock)
{
    if (sys::mutex *m = handle_of(lock))
        sys::mutex_unlock(m);
}

void slot_wait(client_slot_tables &tables, int slot)
{
    lock_give(LOCK_CLIENT_SLOTS);
    if (tables.wakeups != nullptr && tables.wakeups[slot] != nullptr)
        sys::event_wait(tables.wakeups[slot], -1);
    else
        sys::sleep_ms(1);  // no event to wait on: poll the flag instead of spinning
    lock_take(LOCK_CLIENT_SLOTS);
}

// The busy word of a slot. Bit 0 is set while an operation holds the
// client; bit 1 while a wake-up is on its way to a waiter (the slot's event
// is signalled, and the waiter it releases has not looked at the word yet);
// bit 2 while one waiter dozes (sleeps for a short time only, and then
// looks again); bit 3 while a waiter asks for the client to be handed to
// it; bit 4 when a release has handed the client over to the waiter that
// the event releases (bit 0 stays set); the rest counts, in steps of 32,
// the threads waiting.
//
// An uncontended call sets and clears bit 0 without any lock or system
// call. A release wakes a waiter only when one waits, no wake-up is on its
// way and no waiter dozes, so that the waiters are not woken by turns only
// to find the client busy again. A caller that comes back for the client at
// once may take it before the woken waiter gets there, which keeps a
// client's calls back to back; the woken waiter then dozes, so that the
// releases in the meantime wake nobody. A waiter that has waited long asks
// for the client to be handed over, so that no thread is kept out for good
// by others that keep coming back; a slot hands over at most once in that
// time, so that the calls stay back to back in between.
namespace {

constexpr int32_t held_bit = 1;
constexpr int32_t waking_bit = 2;
constexpr int32_t dozing_bit = 4;
constexpr int32_t wanted_bit = 8;
constexpr int32_t handed_bit = 16;
constexpr int32_t waiter_step = 32;
constexpr int32_t waiter_mask = ~(waiter_step - 1);

// A waiter that has waited this long asks for the client to be handed
// over, unless the slot handed it over as recently.
constexpr int64_t patience_ms = 5;
// How long the dozing waiter sleeps before it looks again.
constexpr int doze_ms = 1;

// When each slot last handed its client over, by the address of its busy
// word; slots that share an entry only share the limit.
constexpr size_t handover_entries = 2048;
std::array<std::atomic<int64_t>, handover_entries> handed_at{};

std::atomic<int64_t> &handed_at_of(client_slot_tables &tables, int slot)
{
    auto word = reinterpret_cast<uintptr_t>(&tables.busy[slot]) / sizeof(int32_t);
    return handed_at[word % handover_entries];
}

// Takes bit 0 if it is clear; true when taken.
bool try_hold(std::atomic_ref<int32_t> flag)
{
    int32_t v = flag.load();
    while ((v & held_bit) == 0)
        if (flag.compare_exchange_weak(v, v | held_bit))
            return true;
    return false;
}

// Counts the caller among the waiters unless bit 0 is clear, in which case
// it takes it; true when it holds the client.
bool hold_or_count(std::atomic_ref<int32_t> flag)
{
    int32_t v = flag.load();
    for (;;) {
        int32_t next = (v & held_bit) == 0 ? v | held_bit : v + waiter_step;
        if (flag.compare_exchange_weak(v, next))
            return (v & held_bit) == 0;
    }
}

// A counted waiter, after a sleep: signalled tells whether the sleep ended
// by the event (the waiter consumed a wake-up), dozing whether it was the
// dozing waiter. Takes the client when it was handed over or is free, and
// stops being counted; otherwise stays counted, dozes when no other waiter
// does (*dozing says so), and asks for the client when impatient.
bool hold_after_wake(std::atomic_ref<int32_t> flag, bool signalled, bool *dozing, bool impatient)
{
    int32_t v = flag.load();
    for (;;) {
        int32_t next = v;
        if (signalled)
            next &= ~waking_bit;
        if (*dozing)
            next &= ~dozing_bit;
        bool holds = true;
        bool dozes = false;
        // A handed-over client goes to the waiter the hand-over woke, not
        // to the dozing one that happens to look first.
        if ((v & handed_bit) != 0 && signalled) {
            next = (next & ~handed_bit) - waiter_step;
        } else if ((v & (held_bit | handed_bit)) == 0) {
            next = (next | held_bit) - waiter_step;
        } else {
            holds = false;
            dozes = (next & dozing_bit) == 0;
            if (dozes)
                next |= dozing_bit;
            if (impatient)
                next |= wanted_bit;
        }
        if (flag.compare_exchange_weak(v, next)) {
            *dozing = dozes;
            return holds;
        }
    }
}

// A counted waiter's wait until it holds the client. wait(ms) runs one
// sleep (-1: without limit) and returns true when the event ended it.
template <class Wait>
void wait_counted(client_slot_tables &tables, int slot, Wait wait)
{
    auto flag = busy_flag(tables, slot);
    const int64_t since = sys::monotonic_ms();
    bool dozing = false;
    for (;;) {
        bool signalled = wait(dozing ? doze_ms : -1);
        int64_t now = sys::monotonic_ms();
        bool impatient =
            now - since >= patience_ms &&
            now - handed_at_of(tables, slot).load(std::memory_order_relaxed) >= patience_ms;
        if (hold_after_wake(flag, signalled, &dozing, impatient))
            return;
    }
}

// Set in a thread whose last release handed the client over.
thread_local bool handed_away = false;

// Gives the client up when others wait or a hand-over was asked for (v is
// the word last seen), or hands it to a waiter that asked; wakes a waiter
// when one waits, no wake-up is on its way and none dozes (a hand-over
// wakes one even then, so that it is not left for the doze to find).
[[gnu::noinline]] void release_contended(client_slot_tables &tables, int slot, int32_t v)
{
    auto flag = busy_flag(tables, slot);
    bool signal;
    bool hand;
    for (;;) {
        bool waiting = (v & waiter_mask) != 0;
        hand = waiting && (v & wanted_bit) != 0;
        int32_t next = hand ? (v & ~wanted_bit) | handed_bit : v & ~held_bit;
        signal = waiting && (v & waking_bit) == 0 && (hand || (v & dozing_bit) == 0);
        if (signal)
            next |= waking_bit;
        if (flag.compare_exchange_weak(v, next))
            break;
    }
    if (hand) {
        handed_at_of(tables, slot).store(sys::monotonic_ms(), std::memory_order_relaxed);
        handed_away = true;
    }
    if (signal)
        wake(tables, slot);
}

// A thread that has just handed the client over and comes back for it
// lets the waiter it woke take it first: the wake-up is a signalled event
// that a thread arriving at the wait could consume before the woken waiter
// runs (a short wait, and only once per hand-over).
void let_receiver_in(std::atomic_ref<int32_t> flag)
{
    if (!handed_away)
        return;
    handed_away = false;
    const int64_t until = sys::monotonic_ms() + 20;
    while ((flag.load() & handed_bit) != 0 && sys::monotonic_ms() < until)
        std::this_thread::yield();
}

// One sleep on the slot's event; true when the event ended it. Without an
// event the waiter polls the word, and each look counts as a wake-up.
bool wait_on_event(client_slot_tables &tables, int slot, int ms)
{
    if (tables.wakeups != nullptr && tables.wakeups[slot] != nullptr)
        return sys::event_wait(tables.wakeups[slot], ms) == 0;
    sys::sleep_ms(1);
    return true;
}

[[gnu::noinline]] void acquire_contended(client_slot_tables &tables, int slot)
{
    auto flag = busy_flag(tables, slot);
    let_receiver_in(flag);
    if (try_hold(flag) || hold_or_count(flag))
        return;
    wait_counted(tables, slot, [&](int ms) { return wait_on_event(tables, slot, ms); });
}

}  // namespace

// A waiter needs no lock: the word itself says who holds the client, and a
// waiter counts itself before it sleeps, so a release either sees it and
// wakes a waiter or comes before the count and leaves the client free.
//
// The common case, a free client with no waiter and no hand-over of this
// thread's to honour, is one exchange on the word; everything else is kept
// out of line, so that the common case saves no registers for it.
void busy_acquire(client_slot_tables &tables, int slot)
{
    int32_t v = 0;
    if (!handed_away && busy_flag(tables, slot).compare_exchange_strong(v, held_bit))
        return;
    acquire_contended(tables, slot);
}

void busy_release(client_slot_tables &tables, int slot)
{
    int32_t v = held_bit;
    if (busy_flag(tables, slot).compare_exchange_strong(v, 0))
        return;  // nobody waits
    release_contended(tables, slot, v);
}

// The client stays held while the work runs, so that no call starts on it
// without the lock.
idle_guard::idle_guard(client_slot_tables &tables, int slot) : tables_(tables), slot_(slot)
{
    lock_take(LOCK_CLIENT_SLOTS);
    if (!hold_or_count(busy_flag(tables_, slot_)))
        wait_counted(tables_, slot_, [&](int ms) {
            if (ms < 0 && tables_.wakeups != nullptr && tables_.wakeups[slot_] != nullptr) {
                slot_wait(tables_, slot_);
                return true;
            }
            lock_give(LOCK_CLIENT_SLOTS);
            bool signalled = wait_on_event(tables_, slot_, ms);
            lock_take(LOCK_CLIENT_SLOTS);
            return signalled;
        });
}

idle_guard::~idle_guard()
{
    lock_give(LOCK_CLIENT_SLOTS);
    busy_release(tables_, slot_);
}

}  // namespace norv
