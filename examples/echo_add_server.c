/*
 * A server made with norvgen -s: echo_add_svc.c decodes each call and calls
 * the two handlers below, then replies with what they leave in *result.
 *
 *   echo_add_server [-r] [-t threads] [-p port] [netid...]
 *
 * Serves EXAMPLE_PROGRAM version 1 on each netid (default "tcp" and "udp";
 * also "tcp6", "udp6") on the port given (default any free one), printing
 * "netid port" for each endpoint. -r registers the endpoints with the
 * host's binding service (and unregisters them at exit); -t serves with
 * that many threads. Runs until interrupted.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* sigwait and the signal sets in strict C99 */
#endif
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norv_svc.h"

#include "echo_add.h"

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <pthread.h>
#endif

static norv_svc *server;

/* The echo's result is a copy: the dispatch frees the argument and the
 * result separately once the reply is sent. */
norv_bool example_echo_1_svc(const text *argument, text *result, norv_svc_call *call, void *context)
{
    size_t length = strlen(*argument);
    (void)call;
    (void)context;
    *result = (text)calloc(length + 1, 1);
    if (*result == NULL) {
        norv_svc_error(call, SYSTEM_ERR);
        return 0;
    }
    memcpy(*result, *argument, length);
    return 1;
}

norv_bool example_add_1_svc(const add_args *argument, int32_t *result, norv_svc_call *call,
                            void *context)
{
    (void)call;
    (void)context;
    /* Wraps like the 32-bit sum on the wire, without signed overflow in C. */
    *result = (int32_t)((uint32_t)argument->a + (uint32_t)argument->b);
    return 1;
}

#if defined(_WIN32)
static BOOL WINAPI on_interrupt(DWORD event)
{
    (void)event;
    norv_svc_stop(server);
    return TRUE;
}
static unsigned __stdcall serve(void *unused)
{
    (void)unused;
    norv_svc_run(server);
    return 0;
}
#else
/* Interrupts are taken by one thread with sigwait rather than a handler,
 * so that norv_svc_stop (which takes a lock) never runs inside one. */
static void *on_interrupt(void *signals)
{
    int taken;
    sigwait((sigset_t *)signals, &taken);
    norv_svc_stop(server);
    return NULL;
}
static void *serve(void *unused)
{
    (void)unused;
    norv_svc_run(server);
    return NULL;
}
#endif

int main(int argc, char **argv)
{
    static const char *default_netids[] = {"tcp", "udp"};
    const char **netids = default_netids;
    int netid_count = 2;
    uint32_t flags = 0;
    int threads = 1;
    uint16_t port = 0;
    int i;
    int status = 0;
#if defined(_WIN32)
    WSADATA winsock;
    HANDLE helpers[16];
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        return 1;
#else
    pthread_t helpers[16], interrupts;
    sigset_t signals;
#endif

    for (i = 1; i < argc && argv[i][0] == '-'; ++i) {
        if (strcmp(argv[i], "-r") == 0)
            flags |= NORV_SVC_RPCBIND;
        else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc)
            threads = atoi(argv[++i]);
        else if (strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            port = (uint16_t)atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: echo_add_server [-r] [-t threads] [-p port] [netid...]\n");
            return 2;
        }
    }
    if (threads < 1 || threads > 16)
        threads = 1;
    if (i < argc) {
        netids = (const char **)&argv[i];
        netid_count = argc - i;
    }

    server = norv_svc_create();
    if (server == NULL) {
        fprintf(stderr, "echo_add_server: %s\n", norv_svc_last_error());
        return 1;
    }
    for (i = 0; i < netid_count; ++i) {
        int32_t bound = norv_svc_listen(server, netids[i], NULL, port);
        if (bound < 0) {
            fprintf(stderr, "echo_add_server: %s\n", norv_svc_last_error());
            norv_svc_destroy(server);
            return 1;
        }
        printf("%s %d\n", netids[i], (int)bound);
    }
    /* A failed registration is reported; the server serves all the same. */
    if (norv_svc_register(server, EXAMPLE_PROGRAM, EXAMPLE_V1, example_program_1_dispatch, NULL,
                          flags) != 0)
        fprintf(stderr, "echo_add_server: %s\n", norv_svc_last_error());
    fflush(stdout);

#if defined(_WIN32)
    SetConsoleCtrlHandler(on_interrupt, TRUE);
    for (i = 1; i < threads; ++i)
        helpers[i] = (HANDLE)_beginthreadex(NULL, 0, serve, NULL, 0, NULL);
#else
    /* Blocked here, so in every thread created from now on. */
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, NULL);
    pthread_create(&interrupts, NULL, on_interrupt, &signals);
    pthread_detach(interrupts);
    for (i = 1; i < threads; ++i)
        pthread_create(&helpers[i], NULL, serve, NULL);
#endif
    if (norv_svc_run(server) != 0) {
        fprintf(stderr, "echo_add_server: %s\n", norv_svc_last_error());
        status = 1;
    }
    for (i = 1; i < threads; ++i) {
#if defined(_WIN32)
        WaitForSingleObject(helpers[i], INFINITE);
        CloseHandle(helpers[i]);
#else
        pthread_join(helpers[i], NULL);
#endif
    }
    norv_svc_destroy(server);
    return status;
}
