/* norv_startup, norv_shutdown and norv_thread_end: the host's part of the
 * library's lifecycle in three calls, with the steps in the order the
 * library needs them and a lock-table instance of the process's own. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
/* getpid, also when the host compiles as strict C99. */
#define _POSIX_C_SOURCE 200112L
#endif
#include "kit_internal.h"

#if !defined(_WIN32)
#include <sys/types.h>
#include <unistd.h>
#endif

/* The process identifier: on Windows the lock table's named mutexes are
 * visible to every process, and processes that passed the same number
 * would share their locks. */
static int32_t process_instance(void)
{
#if defined(_WIN32)
    return (int32_t)GetCurrentProcessId();
#else
    return (int32_t)getpid();
#endif
}

int32_t NORV_CALL norv_startup(void)
{
#if defined(_WIN32)
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
#endif
    mt_init_mutexes(process_instance());
    return 1;
}

void NORV_CALL norv_shutdown(void)
{
    finalReleaseLibnorvResources();
    final_tls_release();
    mt_release_mutexes();
#if defined(_WIN32)
    WSACleanup();
#endif
}

void NORV_CALL norv_thread_end(void) { thread_end_tls_release(); }
