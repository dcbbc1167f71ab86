// Per-thread records in 8 thread-local slots. Each slot receives its system
// index on first use by any thread; each thread's record comes into being
// zero-filled at its first use in that thread.
#include "frame/thread_records.h"

#include <array>
#include <atomic>
#include <cstring>

#include "frame/alloc.h"
#include "frame/sys.h"

namespace norv {
namespace {

// Every slot starts without an index.
constexpr uint32_t none = sys::tls_invalid;
std::array<std::atomic<uint32_t>, tls_slot_count> slots{none, none, none, none,
                                                        none, none, none, none};

create_error fallback_create_error;
int32_t fallback_netconfig_error;
norv_broadcast_result fallback_broadcast_callback;

// Threads that meet an unallocated slot at the same time each allocate an
// index, but only the first to publish it keeps it; the others free theirs
// and use the winner's, so every thread of the process shares one index.
uint32_t slot_index(int slot)
{
    std::atomic<uint32_t> &entry = slots[static_cast<size_t>(slot)];
    uint32_t index = entry.load(std::memory_order_acquire);
    if (index != sys::tls_invalid)
        return index;
    uint32_t fresh = sys::tls_alloc();
    if (fresh == sys::tls_invalid)
        return sys::tls_invalid;
    if (entry.compare_exchange_strong(index, fresh, std::memory_order_acq_rel))
        return fresh;
    sys::tls_free(fresh);
    return index;
}

bool valid_slot(int slot) { return slot >= 0 && slot < tls_slot_count; }

}  // namespace

void *thread_record_get(int slot, size_t size, void *fallback)
{
    if (!valid_slot(slot))
        return fallback;
    uint32_t index = slot_index(slot);
    if (index == sys::tls_invalid)
        return fallback;
    if (void *record = sys::tls_get(index))
        return record;
    void *record = mem_calloc(1, size);
    if (record == nullptr)
        return fallback;
    if (!sys::tls_set(index, record)) {
        mem_free(record);
        return fallback;
    }
    return record;
}

void thread_record_free(int slot)
{
    if (!valid_slot(slot))
        return;
    uint32_t index = slots[static_cast<size_t>(slot)].load(std::memory_order_acquire);
    if (index == sys::tls_invalid)
        return;
    if (void *record = sys::tls_get(index)) {
        mem_free(record);
        sys::tls_set(index, nullptr);
    }
}

bool thread_slot_release(int slot)
{
    if (!valid_slot(slot))
        return false;
    uint32_t index =
        slots[static_cast<size_t>(slot)].exchange(sys::tls_invalid, std::memory_order_acq_rel);
    return sys::tls_free(index);
}

create_error *get_create_error()
{
    return static_cast<create_error *>(
        thread_record_get(TLS_SLOT_CREATE_ERROR, sizeof(create_error), &fallback_create_error));
}

void fail_creation(rpc_status status) { get_create_error()->status = status; }

void fail_creation(rpc_status status, int32_t error_number)
{
    create_error *record = get_create_error();
    record->status = status;
    record->detail.u1.error_number = error_number;
}

int32_t *get_netconfig_error()
{
    return static_cast<int32_t *>(
        thread_record_get(TLS_SLOT_NETCONFIG_ERROR, sizeof(int32_t), &fallback_netconfig_error));
}

norv_broadcast_result *get_broadcast_callback()
{
    return static_cast<norv_broadcast_result *>(thread_record_get(
        TLS_SLOT_BROADCAST_CALLBACK, sizeof(norv_broadcast_result), &fallback_broadcast_callback));
}

}  // namespace norv
