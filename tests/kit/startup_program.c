/* A host program that uses the library as the manual shows: norv_startup
 * and norv_shutdown around its calls, and nothing else of the lifecycle.
 * It runs twice through the pair, calling the test program over UDP and TCP
 * each time, and on Windows checks that the shutdown closed the named
 * locks of this process. Exit 0 when every step worked. */
#include <stdio.h>
#include <stdlib.h>

#include "norv_kit.h"

static int failures = 0;

static void expect(int condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "startup_program: %s\n", what);
        ++failures;
    }
}

static void call_over(const char *host, uint32_t program, const char *nettype)
{
    norv_timeval timeout = {10, 0};
    client_handle *client = clnt_create(host, program, 1, nettype);
    if (client == NULL) {
        clnt_pcreateerror("startup_program");
        expect(0, nettype);
        return;
    }
    expect(clnt_call(client, 0, xdr_void, NULL, xdr_void, NULL, timeout) == RS_SUCCESS,
           "the null procedure failed");
    clnt_destroy(client);
}

#if defined(_WIN32)
/* The lock table's first mutex (lock 1), by the name the library gives it. */
static int own_lock_exists(void)
{
    char name[64];
    HANDLE lock;
    snprintf(name, sizeof name, "marl_mutex1_%lu", (unsigned long)GetCurrentProcessId());
    lock = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (lock == NULL)
        return 0;
    CloseHandle(lock);
    return 1;
}
#endif

int main(void)
{
    const char *host = getenv("NORV_TEST_HOST");
    const char *program_text = getenv("NORV_TEST_PROG");
    uint32_t program;
    int round;
    if (host == NULL || program_text == NULL) {
        fprintf(stderr, "startup_program: not inside the network harness\n");
        return 77;
    }
    program = (uint32_t)strtoul(program_text, NULL, 10);
    for (round = 0; round < 2; ++round) {
        expect(norv_startup() == 1, "norv_startup failed");
#if defined(_WIN32)
        expect(own_lock_exists(), "no lock of this process after norv_startup");
#endif
        call_over(host, program, "udp");
        call_over(host, program, "tcp");
        norv_shutdown();
#if defined(_WIN32)
        expect(!own_lock_exists(), "a lock of this process outlived norv_shutdown");
#endif
    }
    return failures == 0 ? 0 : 1;
}
