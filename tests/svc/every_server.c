/*
 * The every-construct server made with norvgen -s (tests/norvgen/defs/every.x),
 * serving what the Java peer EveryServer serves, so that a client gets the
 * same bytes from either: version 1 echoes, reverses, stores and picks,
 * version 2 counts calls and mirrors trees.
 *
 *   every_server [-p port] [-t threads] [-r] [-P program] [-c entries ms]
 *                [-l limit value]... netid...
 *
 * Prints "netid port" per endpoint, then "ready", and serves until its
 * standard input ends. -r registers with the binding service; -P serves
 * the definition under another program number; -c sets the reply cache;
 * -l sets a limit (1 record bytes, 2 connections, 3 idle ms, 4 record ms,
 * 5 output bytes).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norv_kit.h"
#include "norv_svc.h"

#include "every.h"

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

/* Set in main before any other thread starts, and shared by all threads that serve or stop it. */
static norv_svc *server;
static uint64_t calls;     /* every call of either version, under the lock */
static everything *stored; /* STORE's last argument, under the lock */

#if defined(_WIN32)
static CRITICAL_SECTION lock;
/* A critical section has no static initialiser, so main must run lock_init before the first call
   is served; the pthread form needs nothing at run time. */
#define lock_init() InitializeCriticalSection(&lock)
#define lock_take() EnterCriticalSection(&lock)
#define lock_give() LeaveCriticalSection(&lock)
#else
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#define lock_init() ((void)0)
#define lock_take() pthread_mutex_lock(&lock)
#define lock_give() pthread_mutex_unlock(&lock)
#endif

/* A deep copy through the value's own encoding: what the dispatch frees as
 * the argument must not be what it frees again as the result. */
static int copy_value(xdr_filter filter, const void *from, void *to)
{
    /* Ceiling of a copy: a value whose encoding takes more than 4 MiB (4194304 bytes) fails to
       encode, and the handler refuses the call. */
    static const uint32_t size = 4u << 20;
    char *buffer = (char *)calloc(size, 1);
    xdr_stream out, in;
    int ok;
    if (buffer == NULL)
        return 0;
    xdrmem_create(&out, buffer, size, XD_ENCODE);
    ok = filter(&out, (void *)from);
    if (ok) {
        /* The decoder is bounded by the bytes just written, not by the whole buffer, so it cannot
           run on into the zeros behind them. */
        xdrmem_create(&in, buffer, xdr_getpos(&out), XD_DECODE);
        ok = filter(&in, to);
        /* A decode that fails part way may have allocated some members; they are released here, so
           callers have only their own memory to clean up. */
        if (!ok)
            xdr_free(filter, to);
    }
    free(buffer);
    return ok;
}

norv_bool every_null_1_svc(norv_svc_call *call, void *context)
{
    (void)call;
    (void)context;
    return 1;
}

/* Handlers here return 1 with the result filled in, or 0 after refusing the call themselves
   through norv_svc_error. */
norv_bool echo_record_1_svc(const everything *argument, everything *result, norv_svc_call *call,
                            void *context)
{
    (void)context;
    if (!copy_value(xdr_everything, argument, result)) {
        norv_svc_error(call, SYSTEM_ERR);
        return 0;
    }
    return 1;
}

norv_bool reverse_1_svc(const list *argument, list *result, norv_svc_call *call, void *context)
{
    entry *reversed = NULL, *e;
    (void)context;
    if (!copy_value(xdr_list, argument, result)) {
        norv_svc_error(call, SYSTEM_ERR);
        return 0;
    }
    /* Moves each node of the copy to the front of reversed: 1,2,3 becomes 1, then 2,1, then 3,2,1.
       The successor is read before its link is overwritten, and an empty list stays NULL. */
    for (e = *result; e != NULL;) {
        entry *next = e->next;
        e->next = reversed;
        reversed = e;
        e = next;
    }
    *result = reversed;
    return 1;
}

norv_bool store_1_svc(const everything *argument, norv_svc_call *call, void *context)
{
    /* The copy is made before the lock is taken, so other calls wait only for the exchange of
       pointers, and a failed copy leaves the earlier value stored. */
    everything *copy = (everything *)calloc(1, sizeof *copy);
    (void)context;
    if (copy == NULL || !copy_value(xdr_everything, argument, copy)) {
        free(copy);
        norv_svc_error(call, SYSTEM_ERR);
        return 0;
    }
    lock_take();
    if (stored != NULL) {
        /* xdr_free releases what the members point to, not the structure itself, which came from
           calloc and needs its own free. */
        xdr_free(xdr_everything, stored);
        free(stored);
    }
    stored = copy;
    lock_give();
    return 1;
}

norv_bool fetch_1_svc(everything *result, norv_svc_call *call, void *context)
{
    int ok;
    (void)context;
    lock_take();
    /* Copied while the lock is held, since a STORE on another thread could otherwise free the
       value in the middle of the encoding. */
    ok = stored != NULL && copy_value(xdr_everything, stored, result);
    lock_give();
    if (!ok) {
        norv_svc_error(call, SYSTEM_ERR); /* nothing stored yet */
        return 0;
    }
    return 1;
}

norv_bool pick_1_svc(const colour *argument, result *r, norv_svc_call *call, void *context)
{
    (void)call;
    (void)context;
    r->c = *argument;
    /* The colour selects the union arm, so the member set here must be the one the filter encodes
       for that colour. The first three answer a hundred times their number: a colour numbered 2
       would give 200. */
    switch (*argument) {
    case RED:
    case GREEN:
    case DARK:
        r->u.value = (int32_t)*argument * 100;
        break;
    case BLUE:
        /* Five zeroed bytes for four letters leave the terminator in place. The text is on the
           heap because the dispatch frees the result. */
        r->u.message = (char *)calloc(5, 1);
        if (r->u.message != NULL)
            memcpy(r->u.message, "blue", 4);
        break;
    case PALE:
        break;
    default:
        r->u.other.other_val = (uint8_t *)calloc(3, 1);
        if (r->u.other.other_val != NULL) {
            /* The length is set only once the bytes exist. */
            r->u.other.other_len = 3;
            r->u.other.other_val[0] = 1;
            r->u.other.other_val[1] = 2;
            r->u.other.other_val[2] = 3;
        }
    }
    return 1;
}

norv_bool every_null2_2_svc(norv_svc_call *call, void *context)
{
    (void)call;
    (void)context;
    return 1;
}

norv_bool calls_2_svc(uint64_t *result, norv_svc_call *call, void *context)
{
    (void)call;
    (void)context;
    /* The count includes this call, because counted adds it before dispatching: the first call a
       server receives, if it is this one, answers 1. */
    lock_take();
    *result = calls;
    lock_give();
    return 1;
}

/* Swaps the children of every node in place. After a swap node->right is the former left subtree,
   handled by recursion, and node->left the former right one, handled by the loop; stack depth
   therefore grows with left links only, and a long chain of right links costs none. */
static void mirror(tree *node)
{
    for (; node != NULL; node = node->left) {
        tree *left = node->left;
        node->left = node->right;
        node->right = left;
        mirror(node->right);
    }
}

norv_bool mirror_2_svc(const tree *argument, tree *result, norv_svc_call *call, void *context)
{
    (void)context;
    if (!copy_value(xdr_tree, argument, result)) {
        norv_svc_error(call, SYSTEM_ERR);
        return 0;
    }
    mirror(result);
    return 1;
}

/* Counts every call, as EveryServer does, then hands it to the generated dispatch. */
static void NORV_CALL counted(norv_svc_call *call, void *context)
{
    /* Released again before the dispatch, because the handlers for STORE, FETCH and the call count
       take this same lock, which is not recursive under pthreads. */
    lock_take();
    ++calls;
    lock_give();
    /* The else branch stands for version 2, as main registers this function for just the two
       versions. */
    if (norv_svc_version(call) == 1)
        every_prog_1_dispatch(call, context);
    else
        every_prog_2_dispatch(call, context);
}

#if defined(_WIN32)
static unsigned __stdcall serve(void *unused)
{
    (void)unused;
    norv_svc_run(server);
    return 0;
}
static unsigned __stdcall watch_input(void *unused)
#else
static void *serve(void *unused)
{
    (void)unused;
    norv_svc_run(server);
    return NULL;
}
static void *watch_input(void *unused)
#endif
{
    char line[64];
    (void)unused;
    /* Input is read only to notice its end; a line longer than the buffer simply takes several
       rounds. */
    while (fgets(line, sizeof line, stdin) != NULL) {
    }
    /* Ends norv_svc_run in the serving threads, which main's joins wait for. */
    norv_svc_stop(server);
    return 0;
}

int main(int argc, char **argv)
{
    uint16_t port = 0;
    uint32_t program = EVERY_PROG, flags = 0;
    int threads = 1, i, status = 0;
#if defined(_WIN32)
    WSADATA winsock;
    /* Slot 0 stays unused, since main is itself the first serving thread; with at most 16 threads
       the helpers take slots 1 to 15. */
    HANDLE helpers[17];
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        return 1;
#else
    pthread_t helpers[17];
#endif
    lock_init();
    server = norv_svc_create();
    if (server == NULL)
        return 1;
    /* Options end at the first argument without a dash, so they must precede the netids. An option
       missing its value fails its test and is reported as unknown. */
    for (i = 1; i < argc && argv[i][0] == '-'; ++i) {
        if (strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
            port = (uint16_t)strtoul(argv[++i], NULL, 0);
        } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
            threads = atoi(argv[++i]);
        } else if (strcmp(argv[i], "-r") == 0) {
            flags |= NORV_SVC_RPCBIND;
        } else if (strcmp(argv[i], "-P") == 0 && i + 1 < argc) {
            /* Base 0 accepts decimal, octal and hexadecimal, so 0x10 and 16 mean the same. */
            program = (uint32_t)strtoul(argv[++i], NULL, 0);
        } else if (strcmp(argv[i], "-c") == 0 && i + 2 < argc) {
            uint32_t entries = (uint32_t)strtoul(argv[i + 1], NULL, 0);
            uint32_t lifetime = (uint32_t)strtoul(argv[i + 2], NULL, 0);
            i += 2;
            norv_svc_set_cache(server, entries, lifetime);
        } else if (strcmp(argv[i], "-l") == 0 && i + 2 < argc) {
            if (norv_svc_set_limit(server, atoi(argv[i + 1]),
                                   (uint32_t)strtoul(argv[i + 2], NULL, 0)) != 0) {
                fprintf(stderr, "every_server: %s\n", norv_svc_last_error());
                return 2;
            }
            i += 2;
        } else {
            fprintf(stderr, "every_server: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    /* Keeps the index within helpers; text that atoi reads as 0 also ends up as one thread. */
    if (threads < 1 || threads > 16)
        threads = 1;
    for (; i < argc; ++i) {
        int32_t bound = norv_svc_listen(server, argv[i], NULL, port);
        if (bound < 0) {
            fprintf(stderr, "every_server: %s\n", norv_svc_last_error());
            return 1;
        }
        /* Prints the port that the listen call returned, not the one asked for, which is 0 unless
           -p was given. */
        printf("%s %d\n", argv[i], (int)bound);
    }
    if (norv_svc_register(server, program, EVERY_V1, counted, NULL, flags) != 0)
        fprintf(stderr, "every_server: %s\n", norv_svc_last_error());
    if (norv_svc_register(server, program, EVERY_V2, counted, NULL, flags) != 0)
        fprintf(stderr, "every_server: %s\n", norv_svc_last_error());
    printf("ready\n");
    /* Output to a pipe is buffered in full, so without the flush a parent process waiting for
       "ready" would not see it. */
    fflush(stdout);
#if defined(_WIN32)
    /* Closing the handle does not end the thread. Like the detached pthread below, the watcher is
       not joined, since it may sit in a blocking read. */
    CloseHandle((HANDLE)_beginthreadex(NULL, 0, watch_input, NULL, 0, NULL));
    for (i = 1; i < threads; ++i)
        helpers[i] = (HANDLE)_beginthreadex(NULL, 0, serve, NULL, 0, NULL);
#else
    {
        pthread_t watcher;
        pthread_create(&watcher, NULL, watch_input, NULL);
        pthread_detach(watcher);
    }
    /* Starts at 1 because main serves too: -t 4 makes three helpers. */
    for (i = 1; i < threads; ++i)
        pthread_create(&helpers[i], NULL, serve, NULL);
#endif
    if (norv_svc_run(server) != 0) {
        fprintf(stderr, "every_server: %s\n", norv_svc_last_error());
        status = 1;
    }
    /* Every helper must have left norv_svc_run before the server they share is destroyed. */
    for (i = 1; i < threads; ++i) {
#if defined(_WIN32)
        WaitForSingleObject(helpers[i], INFINITE);
        CloseHandle(helpers[i]);
#else
        pthread_join(helpers[i], NULL);
#endif
    }
    norv_svc_destroy(server);
    /* No lock is needed here, as the serving threads have been joined and no handler can reach the
       value. */
    if (stored != NULL) {
        xdr_free(xdr_everything, stored);
        free(stored);
    }
    printf("stopped\n");
    fflush(stdout);
    return status;
}
