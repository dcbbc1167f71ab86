/*
 * Threads, events and the local address of a socket, for Windows (kernel32
 * and Winsock) and for POSIX (pthreads and BSD sockets).
 */
#include "vxi11_platform.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#include <ws2tcpip.h>
#else
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#endif

/* Backs an opaque thread and an opaque event with Win32 handles or with pthreads, and reads the
   IPv4 address a socket is bound to. A started thread gets its heap record, calls the function
   stored there and leaves the record for the join to free, so a thread that is not joined keeps
   its record. An event latches: nothing here clears it, so a wait that begins after the set
   returns at once. */
struct vxi11_thread {
    vxi11_thread_main run;
    void *argument;
#if defined(_WIN32)
    HANDLE handle;
#else
    pthread_t id;
#endif
};

struct vxi11_event {
#if defined(_WIN32)
    HANDLE handle;
#else
    pthread_mutex_t lock; /* guards set */
    pthread_cond_t changed;
    int set;
#endif
};

#if defined(_WIN32)

/* Adapts the plain callback to the signature and calling convention _beginthreadex requires. */
static unsigned __stdcall thread_entry(void *argument)
{
    vxi11_thread *thread = (vxi11_thread *)argument;
    thread->run(thread->argument);
    return 0;
}

vxi11_thread *vxi11_thread_start(vxi11_thread_main run, void *argument)
{
    vxi11_thread *thread = (vxi11_thread *)calloc(1, sizeof *thread);
    if (thread == NULL)
        return NULL;
    /* Both fields are filled before the thread exists, since it may read them before the start
       call returns. */
    thread->run = run;
    thread->argument = argument;
    /* Unlike CreateThread, _beginthreadex prepares the C runtime for the thread; it reports
       failure as 0, hence the test for null. */
    thread->handle = (HANDLE)_beginthreadex(NULL, 0, thread_entry, thread, 0, NULL);
    if (thread->handle == NULL) {
        free(thread);
        return NULL;
    }
    return thread;
}

void vxi11_thread_join(vxi11_thread *thread)
{
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    free(thread);
}

vxi11_event *vxi11_event_create(void)
{
    vxi11_event *event = (vxi11_event *)calloc(1, sizeof *event);
    if (event == NULL)
        return NULL;
    /* TRUE asks for manual reset, so a satisfied wait leaves the event set; FALSE starts it unset. */
    event->handle = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (event->handle == NULL) {
        free(event);
        return NULL;
    }
    return event;
}

void vxi11_event_set(vxi11_event *event) { SetEvent(event->handle); }

int vxi11_event_wait(vxi11_event *event, uint32_t timeout_ms)
{
    /* A timeout of 0xffffffff equals INFINITE here, while the POSIX form counts it as about 49.7
       days. */
    return WaitForSingleObject(event->handle, timeout_ms) == WAIT_OBJECT_0;
}

void vxi11_event_destroy(vxi11_event *event)
{
    if (event == NULL)
        return;
    CloseHandle(event->handle);
    free(event);
}

#else

static void *thread_entry(void *argument)
{
    vxi11_thread *thread = (vxi11_thread *)argument;
    thread->run(thread->argument);
    return NULL;
}

vxi11_thread *vxi11_thread_start(vxi11_thread_main run, void *argument)
{
    vxi11_thread *thread = (vxi11_thread *)calloc(1, sizeof *thread);
    if (thread == NULL)
        return NULL;
    thread->run = run;
    thread->argument = argument;
    /* The new thread may run before id is stored, which is harmless because thread_entry reads
       only run and argument. */
    if (pthread_create(&thread->id, NULL, thread_entry, thread) != 0) {
        free(thread);
        return NULL;
    }
    return thread;
}

void vxi11_thread_join(vxi11_thread *thread)
{
    pthread_join(thread->id, NULL);
    free(thread);
}

vxi11_event *vxi11_event_create(void)
{
    vxi11_event *event = (vxi11_event *)calloc(1, sizeof *event);
    pthread_condattr_t attributes;
    if (event == NULL)
        return NULL;
    pthread_mutex_init(&event->lock, NULL);
    /* Timed waits count on the monotonic clock, so a change of the wall
     * clock neither shortens nor stretches them. */
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&event->changed, &attributes);
    pthread_condattr_destroy(&attributes);
    return event;
}

void vxi11_event_set(vxi11_event *event)
{
    pthread_mutex_lock(&event->lock);
    /* Changing the flag under the lock keeps a waiter from missing the broadcast between its test
       and its sleep. */
    event->set = 1;
    pthread_cond_broadcast(&event->changed);
    pthread_mutex_unlock(&event->lock);
}

int vxi11_event_wait(vxi11_event *event, uint32_t timeout_ms)
{
    struct timespec until;
    int set;
    /* The deadline is absolute and taken once, so a spurious wakeup does not lengthen the wait. */
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += (time_t)(timeout_ms / 1000u);
    until.tv_nsec += (long)(timeout_ms % 1000u) * 1000000L;
    /* One carry is enough, as both parts are below a second: 2500 ms added at 0.7 s gives
       1,200,000,000 ns, which becomes one more second and 200,000,000 ns. */
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&event->lock);
    while (!event->set) {
        if (pthread_cond_timedwait(&event->changed, &event->lock, &until) == ETIMEDOUT)
            break;
    }
    /* The flag decides, not the time-out, so a set that lands right at the deadline still counts. */
    set = event->set;
    pthread_mutex_unlock(&event->lock);
    return set;
}

/* No thread may still be waiting on the event or about to set it. */
void vxi11_event_destroy(vxi11_event *event)
{
    if (event == NULL)
        return;
    pthread_cond_destroy(&event->changed);
    pthread_mutex_destroy(&event->lock);
    free(event);
}

#endif

uint32_t vxi11_local_ipv4(norv_socket socket)
{
    struct sockaddr_storage address;
#if defined(_WIN32)
    int length = (int)sizeof address;
#else
    socklen_t length = (socklen_t)sizeof address;
#endif
    memset(&address, 0, sizeof address);
    if (getsockname(socket, (struct sockaddr *)&address, &length) != 0)
        return 0;
    if (address.ss_family == AF_INET) {
        const struct sockaddr_in *in4 = (const struct sockaddr_in *)&address;
        return ntohl(in4->sin_addr.s_addr);
    }
    if (address.ss_family == AF_INET6) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)&address;
        const unsigned char *bytes = (const unsigned char *)&in6->sin6_addr;
        /* The last four bytes are joined in network order: 10, 0, 0, 5 give 0x0A000005, as ntohl
           does for a plain IPv4 socket. */
        if (memcmp(bytes, mapped, sizeof mapped) == 0)
            return ((uint32_t)bytes[12] << 24) | ((uint32_t)bytes[13] << 16) |
                   ((uint32_t)bytes[14] << 8) | bytes[15];
    }
    return 0;
}
