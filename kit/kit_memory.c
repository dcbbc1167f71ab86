/* The kit's allocator: the host's own calloc and free. The kit's test build
 * routes them through a watch that counts, measures and fails requests. */
#include <stdlib.h>
#include <string.h>

#include "kit_internal.h"
#include "common/xdr_core.h"

#if defined(NORV_KIT_TEST_HOOKS)
#include "kit_test_hooks.h"

static kit_alloc_watch watch;

void kit_watch_reset(uint64_t fail_at, int fail_rest)
{
    watch.requests = 0;
    watch.fail_at = fail_at;
    watch.fail_rest = fail_rest;
    watch.largest = 0;
}

const kit_alloc_watch *kit_watch(void) { return &watch; }

/* Tests of multithreaded hosts allocate from several threads at once (a
 * server thread decoding beside a caller's), so the counts change
 * atomically; a test reads them once its threads are done. */
void *kit_calloc(size_t count, size_t size)
{
    void *block;
    uint64_t number = __atomic_add_fetch(&watch.requests, 1, __ATOMIC_RELAXED);
    size_t largest = __atomic_load_n(&watch.largest, __ATOMIC_RELAXED);
    if (size != 0 && count > (size_t)-1 / size)
        return NULL;
    while (count * size > largest &&
           !__atomic_compare_exchange_n(&watch.largest, &largest, count * size, 1, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
    if (watch.fail_at != 0 &&
        (number == watch.fail_at || (watch.fail_rest && number > watch.fail_at)))
        return NULL;
    block = calloc(count, size);
    if (block != NULL)
        __atomic_add_fetch(&watch.live, 1, __ATOMIC_RELAXED);
    return block;
}

void kit_free(void *block)
{
    if (block != NULL)
        __atomic_sub_fetch(&watch.live, 1, __ATOMIC_RELAXED);
    free(block);
}

#else

void *kit_calloc(size_t count, size_t size) { return calloc(count, size); }

void kit_free(void *block) { free(block); }

#endif

/* The kit's face of the XDR core: the host's allocator, no notice on a
 * failed allocation (the kit prints nothing; the failure is the result),
 * and the same nesting bound as the library. */
const xdr_core_face norv_kit_face = {kit_calloc, kit_free, NULL, kit_enter_level, kit_leave_level};

void *kit_load_pointer(const void *address)
{
    void *pointer;
    memcpy(&pointer, address, sizeof pointer);
    return pointer;
}

void kit_store_pointer(void *address, void *pointer) { memcpy(address, &pointer, sizeof pointer); }
