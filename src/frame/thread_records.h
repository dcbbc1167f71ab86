// Per-thread records: the last creation error, the netconfig error code and
// the broadcast callback, each in its own thread-local slot, created zeroed
// at first use and falling back to a shared record when none can be had.
#pragma once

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
int32_t *get_netconfig_error();
norv_broadcast_result *get_broadcast_callback();

// Frees the calling thread's record of one slot.
void thread_record_free(int slot);

}  // namespace norv
