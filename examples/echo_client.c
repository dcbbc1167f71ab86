/*
 * A small host program: creates a client for a program by host name,
 * installs the kit's AUTH_SYS authenticator, sends a string to the
 * program's ECHO procedure, frees the decoded result and shuts the library
 * down in the documented order.
 *
 *   echo_client host program version procedure text [nettype]
 */
#include <stdio.h>
#include <stdlib.h>

#include "norv.h"
#include "norv_kit.h"

/* A number from the command line: decimal, or hexadecimal after 0x. */
static int parse_number(const char *text, uint32_t *value)
{
    char *end = NULL;
    unsigned long parsed;
    if (text[0] < '0' || text[0] > '9')
        return 0;
    parsed = strtoul(text, &end, text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10);
    if (*end != '\0' || parsed > 0xFFFFFFFFul)
        return 0;
    *value = (uint32_t)parsed;
    return 1;
}

int main(int argc, char **argv)
{
    client_handle *client;
    auth_handle *auth;
    norv_timeval timeout = {10, 0};
    uint32_t program, version, procedure;
    char *argument, *reply = NULL;
    int result = 1;

    if (argc < 6 || argc > 7 || !parse_number(argv[2], &program) ||
        !parse_number(argv[3], &version) || !parse_number(argv[4], &procedure)) {
        fprintf(stderr, "usage: echo_client host program version procedure text [nettype]\n");
        return 2;
    }
    argument = argv[5];

    /* Lifecycle, step 1, before any other call into the library: the kit
     * starts the socket layer and creates the library's locks under an
     * instance number of this process's own. */
    if (!norv_startup())
        return 1;

    client = clnt_create(argv[1], program, version, argc == 7 ? argv[6] : "tcp");
    if (client == NULL) {
        clnt_pcreateerror(argv[1]);
    } else {
        /* The client starts with the library's shared null authenticator.
         * One the host installs stays the host's: the client never destroys
         * it, so the host destroys it after the client. */
        auth = authunix_create_default();
        if (auth != NULL)
            client->auth = auth;
        if (clnt_call(client, procedure, xdr_wrapstring, &argument, xdr_wrapstring, &reply,
                      timeout) == RS_SUCCESS) {
            printf("%s\n", reply);
            result = 0;
        } else {
            clnt_perror(client, "echo_client");
        }
        /* Decoded results belong to the host until it frees them; the kit
         * took them from the host's own calloc. */
        clnt_freeres(client, xdr_wrapstring, &reply);
        clnt_destroy(client);
        auth_destroy(auth);
    }

    /* Lifecycle, last step: with every client destroyed, the kit releases
     * the library's state, the per-thread records (this thread's included)
     * and the locks in this order, then stops the socket layer. Other
     * threads that used the library call norv_thread_end before they end. */
    norv_shutdown();
    return result;
}
