// The host's lifecycle exports for the lock table and the per-thread slots.
// The host calls them in a fixed order: mt_init_mutexes first, each thread's
// thread_end_tls_release before it ends, and at shutdown final_tls_release
// then mt_release_mutexes.
#include "norv.h"

#include "frame/locks.h"
#include "frame/thread_records.h"

extern "C" {

NORV_API int32_t NORV_CALL mt_init_mutexes(int32_t instance)
{
    norv::lock_table_create(instance);
    return norv::lock_count + 1;
}

NORV_API int32_t NORV_CALL mt_release_mutexes(void) { return norv::lock_table_close() ? 1 : 0; }

NORV_API int32_t NORV_CALL thread_start_tls_init(void) { return 1; }

NORV_API int32_t NORV_CALL thread_end_tls_release(void)
{
    for (int slot = 0; slot < norv::tls_slot_count; ++slot)
        norv::thread_record_free(slot);
    return 0;
}

NORV_API int32_t NORV_CALL final_tls_release(void)
{
    bool last_freed = false;
    for (int slot = 0; slot < norv::tls_slot_count; ++slot) {
        norv::thread_record_free(slot);
        bool freed = norv::thread_slot_release(slot);
        if (slot == norv::tls_slot_count - 1)
            last_freed = freed;
    }
    return last_freed ? 1 : 0;
}

}  // extern "C"
