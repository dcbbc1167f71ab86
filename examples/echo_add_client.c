/*
 * A host program made with norvgen: the stubs and filters come from
 * echo_add.x, so calling the server takes one line per procedure. Prints
 * the echoed text and the sum.
 *
 *   echo_add_client host text a b [nettype [program]]
 *
 * The program number defaults to the one in echo_add.x.
 */
#include <stdio.h>
#include <stdlib.h>

#include "norv.h"
#include "norv_kit.h"

#include "echo_add.h"

#if defined(_WIN32)
#include <process.h>
#define example_pid() ((int)_getpid())
#else
#include <unistd.h>
#define example_pid() ((int)getpid())
#endif

int main(int argc, char **argv)
{
    client_handle *client;
    uint32_t program = EXAMPLE_PROGRAM;
    text message, echoed = NULL;
    add_args numbers;
    int32_t sum = 0;
    int result = 1;
#if defined(_WIN32)
    WSADATA winsock;
#endif

    if (argc < 5 || argc > 7) {
        fprintf(stderr, "usage: echo_add_client host text a b [nettype [program]]\n");
        return 2;
    }
    message = argv[2];
    numbers.a = (int32_t)strtol(argv[3], NULL, 10);
    numbers.b = (int32_t)strtol(argv[4], NULL, 10);
    if (argc == 7)
        program = (uint32_t)strtoul(argv[6], NULL, 0);

#if defined(_WIN32)
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        return 1;
#endif
    mt_init_mutexes(example_pid());

    client = clnt_create(argv[1], program, EXAMPLE_V1, argc >= 6 ? argv[5] : "tcp");
    if (client == NULL) {
        clnt_pcreateerror(argv[1]);
    } else {
        /* Each stub waits 25 seconds for its reply unless CTL_SET_TIMEOUT
         * has set another time-out on the handle. */
        if (example_echo_1(client, &message, &echoed) == RS_SUCCESS &&
            example_add_1(client, &numbers, &sum) == RS_SUCCESS) {
            printf("%s\n%ld\n", echoed, (long)sum);
            result = 0;
        } else {
            clnt_perror(client, "echo_add_client");
        }
        /* The decoded string is the host's, from the kit's calloc. */
        xdr_free(xdr_text, &echoed);
        clnt_destroy(client);
    }

    finalReleaseLibnorvResources();
    final_tls_release();
    mt_release_mutexes();
#if defined(_WIN32)
    WSACleanup();
#endif
    return result;
}
