// The lock table: 23 named recursive mutexes created by mt_init_mutexes, and
// the busy-flag protocol that serialises the operations on one client.
//
// Lock order: LOCK_NULL_AUTH may be held while LOCK_OP_VECTORS is taken.
// LOCK_RPCB_CACHE, LOCK_CLIENT_SLOTS and LOCK_OP_VECTORS are never held
// while another lock is taken. No lock is held across a network wait (a
// connect, a name lookup, an exchange): each covers only table work, so a
// thread stuck on an unanswering host holds up no other thread.
#pragma once

#include <cstdint>

#include "frame/sys.h"

namespace norv {

enum lock_id : int {
    LOCK_RPCB_CACHE = 3,
    LOCK_NULL_AUTH = 7,
    LOCK_CLIENT_SLOTS = 9,
    LOCK_OP_VECTORS = 16,
};
inline constexpr int lock_count = 23;

// Creates (or reopens) locks 1 to lock_count under the names of instance,
// overwriting the stored handles. Failures are not reported.
void lock_table_create(int32_t instance);
// Closes every stored handle and clears it; true when closing the handle of
// the last lock succeeded.
bool lock_table_close();
// The name of lock i of an instance ("marl_mutex<i>_<instance>"); buffer of
// at least lock_name_size bytes.
inline constexpr int lock_name_size = 40;
void lock_name(int lock, int32_t instance, char *buffer);

// Waits without limit. A lock that does not exist (its creation failed, or
// the table was never made or is already closed) is taken as a no-op, so
// the library still works in a single thread.
void lock_take(int lock);
void lock_give(int lock);

// Holds one lock of the table for a scope.
class lock_guard {
public:
    explicit lock_guard(int lock) : lock_(lock) { lock_take(lock_); }
    ~lock_guard() { lock_give(lock_); }
    lock_guard(const lock_guard &) = delete;
    lock_guard &operator=(const lock_guard &) = delete;

private:
    int lock_;
};

// The three tables of one client kind (stream or datagram): slot in use,
// busy flag and wake-up event per slot, fd_table_size entries each, built
// on the first creation of a client of the kind.
struct client_slot_tables {
    int32_t *in_use = nullptr;
    int32_t *busy = nullptr;
    sys::event **wakeups = nullptr;
};

// With LOCK_CLIENT_SLOTS held: gives up the lock, waits for the slot's
// event, takes the lock again.
void slot_wait(client_slot_tables &tables, int slot);

// Busy-flag protocol. acquire: wait until the slot is idle, mark it busy.
// release: clear the flag and wake one waiter.
void busy_acquire(client_slot_tables &tables, int slot);
void busy_release(client_slot_tables &tables, int slot);

// Marks a client busy for a scope (call, control request).
class busy_guard {
public:
    busy_guard(client_slot_tables &tables, int slot) : tables_(tables), slot_(slot)
    {
        busy_acquire(tables_, slot_);
    }
    ~busy_guard() { busy_release(tables_, slot_); }
    busy_guard(const busy_guard &) = delete;
    busy_guard &operator=(const busy_guard &) = delete;

private:
    client_slot_tables &tables_;
    int slot_;
};

// Waits for idleness and keeps LOCK_CLIENT_SLOTS for a scope (destroy,
// freeing results); signals the slot's event at the end.
class idle_guard {
public:
    idle_guard(client_slot_tables &tables, int slot);
    ~idle_guard();
    idle_guard(const idle_guard &) = delete;
    idle_guard &operator=(const idle_guard &) = delete;

private:
    client_slot_tables &tables_;
    int slot_;
};

}  // namespace norv
