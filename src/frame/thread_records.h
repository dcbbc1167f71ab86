// Per-thread records: the last creation error, the netconfig error code and
// the broadcast callback, each in its own thread-local slot, created zeroed
// at first use and falling back to a shared record when none can be had.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norv.h"

namespace norv {

enum tls_slot : int {
    TLS_SLOT_CREATE_ERROR = 0,
    TLS_SLOT_NETCONFIG_ERROR = 1,
    TLS_SLOT_BROADCAST_CALLBACK = 7,
};
inline constexpr int tls_slot_count = 8;

create_error *get_create_error();
// Records why a creation failed in the calling thread's create_error: the
// one way every creation path (clients, lookups, broadcasts) reports it.
void fail_creation(rpc_status status);
void fail_creation(rpc_status status, int32_t error_number);
int32_t *get_netconfig_error();
norv_broadcast_result *get_broadcast_callback();

// The calling thread's record of a slot: created zero-filled (size bytes)
// at its first use, or the slot's process-wide fallback when no index or no
// memory can be had.
void *thread_record_get(int slot, size_t size, void *fallback);
// Frees the calling thread's record of one slot and clears its value.
void thread_record_free(int slot);
// Frees the thread-local index of one slot and marks the slot unallocated;
// true when the system freed an index.
bool thread_slot_release(int slot);

}  // namespace norv
