/* The kit's nesting bound, its one piece of platform code: the levels of
 * references, optional objects and counted arrays the calling thread is
 * inside, and the bytes of its stack that are left. A level is refused at
 * KIT_NESTING_LIMIT levels, as in the library, or while fewer than
 * KIT_STACK_MARGIN bytes of stack are left: the margin holds the deepest
 * level's own filter and the stream work below it. A free pass keeps a
 * quarter of it, so that it reaches every level a decode built. */
#if !defined(_WIN32) && !defined(_GNU_SOURCE)
/* pthread_getattr_np, also when the host compiles as strict C99. */
#define _GNU_SOURCE
#endif
#include <stddef.h>
#include <stdint.h>

#include "kit_internal.h"

#if defined(_WIN32)
/* norv.h brings in winsock2.h, which brings in windows.h. */
#else
#include <pthread.h>
#endif

#define KIT_NESTING_LIMIT 10000u
#define KIT_STACK_MARGIN (64u * 1024u)

#if defined(_MSC_VER)
#define KIT_THREAD_LOCAL __declspec(thread)
#else
#define KIT_THREAD_LOCAL __thread
#endif

static KIT_THREAD_LOCAL uint32_t depth;
static KIT_THREAD_LOCAL uintptr_t lowest; /* the stack's lowest address; 0: not asked yet */
static KIT_THREAD_LOCAL int unknown;      /* the system did not say */

static void ask_lowest(void)
{
#if defined(_WIN32)
    /* A thread's stack is one reservation: its allocation base is the
     * lowest address, guard pages included, which the margin covers. */
    MEMORY_BASIC_INFORMATION region = {0};
    if (VirtualQuery(&region, &region, sizeof region) == sizeof region)
        lowest = (uintptr_t)region.AllocationBase;
#else
    pthread_attr_t attributes;
    void *address = NULL;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        if (pthread_attr_getstack(&attributes, &address, &size) == 0)
            lowest = (uintptr_t)address;
        pthread_attr_destroy(&attributes);
    }
#endif
    unknown = lowest == 0;
}

/* The caller's frame: a local's address would do, but a sanitizer may move
 * locals off the thread's stack. */
#if defined(__GNUC__)
#define KIT_FRAME_ADDRESS() ((uintptr_t)__builtin_frame_address(0))
#elif defined(_MSC_VER)
#include <intrin.h>
#define KIT_FRAME_ADDRESS() ((uintptr_t)_AddressOfReturnAddress())
#endif

int kit_enter_level(xdr_direction direction)
{
    uintptr_t here = KIT_FRAME_ADDRESS();
    uintptr_t margin = direction == XD_FREE ? KIT_STACK_MARGIN / 4 : KIT_STACK_MARGIN;
    if (depth >= KIT_NESTING_LIMIT)
        return 0;
    if (lowest == 0 && !unknown)
        ask_lowest();
    if (!unknown && (here <= lowest || here - lowest < margin))
        return 0;
    ++depth;
    return 1;
}

void kit_leave_level(void) { --depth; }
