// The lock table of 23 named mutexes and the busy-flag protocol on client
// slots, built on the platform layer's mutexes and auto-reset events.
#include "frame/locks.h"

#include <array>
#include <atomic>
#include <cstdio>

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

// The busy word of a slot: bit 0 is set while an operation holds the
// client; the rest counts, in steps of 2, the threads waiting for it. An
// uncontended call sets and clears bit 0 without the lock or any system
// call; waiting, and waking a waiter, go through LOCK_CLIENT_SLOTS and the
// slot's event as before.
namespace {

constexpr int32_t held_bit = 1;
constexpr int32_t waiter_step = 2;

// With LOCK_CLIENT_SLOTS held: waits until bit 0 is clear, then sets it.
// A waiter counts itself before it looks again, so that a release in
// between either sees the count and signals, or is seen here.
void hold_when_idle(client_slot_tables &tables, int slot)
{
    auto flag = busy_flag(tables, slot);
    for (;;) {
        int32_t v = flag.load();
        if ((v & held_bit) == 0) {
            if (flag.compare_exchange_weak(v, v | held_bit))
                return;
            continue;
        }
        flag.fetch_add(waiter_step);
        if ((flag.load() & held_bit) != 0)
            slot_wait(tables, slot);
        flag.fetch_sub(waiter_step);
    }
}

}  // namespace

void busy_acquire(client_slot_tables &tables, int slot)
{
    int32_t idle = 0;
    if (busy_flag(tables, slot).compare_exchange_strong(idle, held_bit))
        return;
    lock_guard hold(LOCK_CLIENT_SLOTS);
    hold_when_idle(tables, slot);
}

void busy_release(client_slot_tables &tables, int slot)
{
    int32_t held = held_bit;
    if (busy_flag(tables, slot).compare_exchange_strong(held, 0))
        return;  // nobody waits
    busy_flag(tables, slot).fetch_and(~held_bit);
    wake(tables, slot);
}

// The client stays held while the work runs, so that no call starts on it
// without the lock.
idle_guard::idle_guard(client_slot_tables &tables, int slot) : tables_(tables), slot_(slot)
{
    lock_take(LOCK_CLIENT_SLOTS);
    hold_when_idle(tables_, slot_);
}

idle_guard::~idle_guard()
{
    busy_flag(tables_, slot_).fetch_and(~held_bit);
    lock_give(LOCK_CLIENT_SLOTS);
    wake(tables_, slot_);
}

}  // namespace norv
