/* The kit's allocator: the host's own calloc and free. The kit's test build
 * routes them through a watch that counts, measures and fails requests. */
#include <stdlib.h>
#include <string.h>

#include "kit_internal.h"
#include "xdr/xdr_core.h"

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

void *kit_calloc(size_t count, size_t size)
{
    void *block;
    uint64_t number = ++watch.requests;
    if (size != 0 && count > (size_t)-1 / size)
        return NULL;
    if (count * size > watch.largest)
        watch.largest = count * size;
    if (watch.fail_at != 0 &&
        (number == watch.fail_at || (watch.fail_rest && number > watch.fail_at)))
        return NULL;
    block = calloc(count, size);
    if (block != NULL)
        ++watch.live;
    return block;
}

void kit_free(void *block)
{
    if (block != NULL)
        --watch.live;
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
