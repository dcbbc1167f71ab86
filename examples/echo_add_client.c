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

int main(int argc, char **argv)
{
    client_handle *client;
    uint32_t program = EXAMPLE_PROGRAM;
    text message, echoed = NULL;
    add_args numbers;
    int32_t sum = 0;
    int result = 1;

    if (argc < 5 || argc > 7) {
        fprintf(stderr, "usage: echo_add_client host text a b [nettype [program]]\n");
        return 2;
    }
    message = argv[2];
    numbers.a = (int32_t)strtol(argv[3], NULL, 10);
    numbers.b = (int32_t)strtol(argv[4], NULL, 10);
    if (argc == 7)
        program = (uint32_t)strtoul(argv[6], NULL, 0);

    if (!norv_startup())
        return 1;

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

    norv_shutdown();
    return result;
}
