/*
 * Ctrl+C handling of vxi11ctl. A signal handler may call nothing that
 * takes locks, so on POSIX SIGINT is blocked in every thread and a thread
 * of its own takes it with sigwait; Windows runs the console control
 * handler on a new thread by itself. Either way the abort is an ordinary
 * call on the link's abort channel, made outside the main thread, which is
 * blocked in the read that the abort ends.
 */
#include "vxi11ctl_interrupt.h"

#include "norv.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

/* Guards watched_link and watched_event: the interrupt's thread uses them
 * while the main thread may be about to close the link. */
#if defined(_WIN32)
static CRITICAL_SECTION watch_lock;
#define LOCK() EnterCriticalSection(&watch_lock)
#define UNLOCK() LeaveCriticalSection(&watch_lock)
#else
static pthread_mutex_t watch_lock = PTHREAD_MUTEX_INITIALIZER;
#define LOCK() pthread_mutex_lock(&watch_lock)
#define UNLOCK() pthread_mutex_unlock(&watch_lock)
#endif
static vxi11_link *watched_link;
static vxi11_event *watched_event;
static volatile int interrupted;

static void on_interrupt(void)
{
    LOCK();
    interrupted = 1;
    if (watched_event != NULL)
        vxi11_event_set(watched_event);
    if (watched_link != NULL)
        vxi11_abort(watched_link);
    UNLOCK();
    /* The abort's records on this thread, which may end now (Windows). */
    thread_end_tls_release();
}

#if defined(_WIN32)

static BOOL WINAPI console_handler(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    on_interrupt();
    return TRUE;
}

int vxi11ctl_catch_interrupts(void)
{
    InitializeCriticalSection(&watch_lock);
    return SetConsoleCtrlHandler(console_handler, TRUE) ? 0 : -1;
}

#else

static sigset_t interrupt_set;

static void wait_for_interrupts(void *argument)
{
    (void)argument;
    for (;;) {
        int signal_number = 0;
        if (sigwait(&interrupt_set, &signal_number) == 0)
            on_interrupt();
    }
}

int vxi11ctl_catch_interrupts(void)
{
    sigemptyset(&interrupt_set);
    sigaddset(&interrupt_set, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &interrupt_set, NULL) != 0)
        return -1;
    /* Never joined: the process ends with it still waiting. */
    return vxi11_thread_start(wait_for_interrupts, NULL) != NULL ? 0 : -1;
}

#endif

void vxi11ctl_watch(vxi11_link *link, vxi11_event *wake)
{
    LOCK();
    watched_link = link;
    watched_event = wake;
    UNLOCK();
}

int vxi11ctl_interrupted(void)
{
    int value;
    LOCK();
    value = interrupted;
    UNLOCK();
    return value;
}
