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

/* The caller's frame: a local's address would do, but a sanitizer may move
 * locals off the thread's stack. */
#if defined(__GNUC__)
#define KIT_FRAME_ADDRESS() ((uintptr_t)__builtin_frame_address(0))
#elif defined(_MSC_VER)
#include <intrin.h>
#define KIT_FRAME_ADDRESS() ((uintptr_t)_AddressOfReturnAddress())
#endif

#if defined(_WIN32)

/* Thread-local variables of the compiler would tie a mingw-w64 host to the
 * winpthread DLL, so the depth lives in a TLS slot of the system's, made on
 * first use. Without a slot the depth is not counted; the stack still is. */
static volatile LONG slot_plus_one;

static DWORD depth_slot(void)
{
    LONG slot = slot_plus_one;
    if (slot == 0) {
        DWORD made = TlsAlloc();
        if (made == TLS_OUT_OF_INDEXES)
            return TLS_OUT_OF_INDEXES;
        slot = InterlockedCompareExchange(&slot_plus_one, (LONG)made + 1, 0);
        if (slot != 0)
            TlsFree(made);
        else
            slot = (LONG)made + 1;
    }
    return (DWORD)(slot - 1);
}

static uint32_t get_depth(void)
{
    DWORD slot = depth_slot();
    return slot == TLS_OUT_OF_INDEXES ? 0 : (uint32_t)(uintptr_t)TlsGetValue(slot);
}

static void set_depth(uint32_t depth)
{
    DWORD slot = depth_slot();
    if (slot != TLS_OUT_OF_INDEXES)
        TlsSetValue(slot, (void *)(uintptr_t)depth);
}

typedef void(WINAPI *stack_limits_call)(PULONG_PTR low, PULONG_PTR high);

/* The thread's stack is one reservation. GetCurrentThreadStackLimits
 * (Windows 8 on) reads its bounds without entering the kernel; before it,
 * the allocation base of the region holding the frame says the same. The
 * guard pages at the bottom are inside the margin. */
static uintptr_t stack_lowest(void)
{
    static stack_limits_call limits;
    static volatile LONG looked;
    MEMORY_BASIC_INFORMATION region = {0};
    if (!looked) {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        if (kernel != NULL)
            limits = (stack_limits_call)(void (*)(void))GetProcAddress(
                kernel, "GetCurrentThreadStackLimits");
        looked = 1;
    }
    if (limits != NULL) {
        ULONG_PTR low = 0, high = 0;
        limits(&low, &high);
        return (uintptr_t)low;
    }
    if (VirtualQuery(&region, &region, sizeof region) == sizeof region)
        return (uintptr_t)region.AllocationBase;
    return 0;
}

#else

static __thread uint32_t depth;
static __thread uintptr_t lowest; /* 0: not asked yet */
static __thread int unknown;      /* the system did not say */

static uint32_t get_depth(void) { return depth; }

static void set_depth(uint32_t value) { depth = value; }

/* pthread_getattr_np reads the process's memory map for the main thread,
 * so each thread asks once. */
static uintptr_t stack_lowest(void)
{
    pthread_attr_t attributes;
    void *address = NULL;
    size_t size = 0;
    if (lowest != 0 || unknown)
        return lowest;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        if (pthread_attr_getstack(&attributes, &address, &size) == 0)
            lowest = (uintptr_t)address;
        pthread_attr_destroy(&attributes);
    }
    unknown = lowest == 0;
    return lowest;
}

#endif

int kit_enter_level(xdr_direction direction)
{
    uintptr_t here = KIT_FRAME_ADDRESS();
    uintptr_t margin = direction == XD_FREE ? KIT_STACK_MARGIN / 4 : KIT_STACK_MARGIN;
    uintptr_t low = stack_lowest();
    uint32_t levels = get_depth();
    if (levels >= KIT_NESTING_LIMIT)
        return 0;
    if (low != 0 && (here <= low || here - low < margin))
        return 0;
    set_depth(levels + 1);
    return 1;
}

void kit_leave_level(void) { set_depth(get_depth() - 1); }
