/*
 * A small host program: creates a client for a program by host name,
 * installs an AUTH_SYS authenticator of its own, sends a string to the
 * program's ECHO procedure with filters built from the exported ones, frees
 * the decoded result and shuts the library down in the documented order.
 *
 *   echo_client host program version procedure text [nettype]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norv.h"

#if defined(_WIN32)
#include <process.h>
#define example_pid() ((int)_getpid())
#else
#include <unistd.h>
#define example_pid() ((int)getpid())
#endif

/* A string travels as its length, its bytes and zero padding to 4 bytes.
 * The exported filters give us the length (xdr_u_int) and fixed arrays of
 * bytes (xdr_vector over xdr_u_char would widen each byte to 4), so the
 * bytes go through the stream's own put_bytes/get_bytes. */
static norv_bool NORV_CALL xdr_text(xdr_stream *stream, void *object)
{
    char **text = (char **)object;
    static const char zeros[4] = {0, 0, 0, 0};
    char padding[4];
    uint32_t length;

    if (stream->direction == XD_FREE) {
        free(*text); /* decoded memory comes from the runtime's calloc */
        *text = NULL;
        return 1;
    }
    length = stream->direction == XD_ENCODE ? (uint32_t)strlen(*text) : 0;
    if (!xdr_u_int(stream, &length) || length > 65536)
        return 0;
    if (stream->direction == XD_ENCODE)
        return stream->ops->put_bytes(stream, *text, length) &&
               stream->ops->put_bytes(stream, zeros, (4 - length % 4) % 4);
    *text = (char *)calloc(length + 1, 1);
    if (*text == NULL)
        return 0;
    return stream->ops->get_bytes(stream, *text, length) &&
           stream->ops->get_bytes(stream, padding, (4 - length % 4) % 4);
}

/* An AUTH_SYS authenticator made by the host: the credential body is
 * stamp, machine name, uid, gid and an empty list of further groups. */
struct sys_auth {
    auth_handle handle;
    uint8_t body[64];
    uint8_t marshalled[96];
    uint32_t marshalled_length;
};

static uint8_t *put_unit(uint8_t *at, uint32_t value)
{
    at[0] = (uint8_t)(value >> 24);
    at[1] = (uint8_t)(value >> 16);
    at[2] = (uint8_t)(value >> 8);
    at[3] = (uint8_t)value;
    return at + 4;
}

static void NORV_CALL sys_next_verifier(auth_handle *auth) { (void)auth; }
static norv_bool NORV_CALL sys_marshal(auth_handle *auth, xdr_stream *stream)
{
    struct sys_auth *self = (struct sys_auth *)auth;
    return stream->ops->put_bytes(stream, self->marshalled, self->marshalled_length);
}
static norv_bool NORV_CALL sys_validate(auth_handle *auth, opaque_auth *verifier)
{
    (void)auth;
    (void)verifier;
    return 1;
}
static norv_bool NORV_CALL sys_refresh(auth_handle *auth, rpc_msg *reply)
{
    (void)auth;
    (void)reply;
    return 0;
}
static void NORV_CALL sys_destroy(auth_handle *auth) { free(auth); }

static auth_ops sys_ops = {sys_next_verifier, sys_marshal, sys_validate, sys_refresh, sys_destroy};

static auth_handle *sys_auth_create(const char *machine, uint32_t uid, uint32_t gid)
{
    struct sys_auth *self = (struct sys_auth *)calloc(1, sizeof *self);
    uint32_t name_length = (uint32_t)strlen(machine);
    uint8_t *at;
    if (self == NULL || name_length > 32) {
        free(self);
        return NULL;
    }
    at = put_unit(self->body, 0); /* stamp */
    at = put_unit(at, name_length);
    memcpy(at, machine, name_length);
    at += (name_length + 3) / 4 * 4;
    at = put_unit(at, uid);
    at = put_unit(at, gid);
    at = put_unit(at, 0); /* no further groups */
    self->handle.cred.flavor = AUTH_SYS;
    self->handle.cred.body = self->body;
    self->handle.cred.length = (uint32_t)(at - self->body);
    self->handle.verf.flavor = AUTH_NONE;
    self->handle.ops = &sys_ops;
    /* The marshalled form: credential then the empty verifier. */
    at = put_unit(self->marshalled, AUTH_SYS);
    at = put_unit(at, self->handle.cred.length);
    memcpy(at, self->body, self->handle.cred.length);
    at += self->handle.cred.length;
    at = put_unit(at, AUTH_NONE);
    at = put_unit(at, 0);
    self->marshalled_length = (uint32_t)(at - self->marshalled);
    return &self->handle;
}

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
    auth_handle *auth, *original;
    norv_timeval timeout = {10, 0};
    uint32_t program, version, procedure;
    char *argument, *reply = NULL;
    rpc_status status;
    int result = 1;
#if defined(_WIN32)
    WSADATA winsock;
#endif

    if (argc < 6 || argc > 7 || !parse_number(argv[2], &program) ||
        !parse_number(argv[3], &version) || !parse_number(argv[4], &procedure)) {
        fprintf(stderr, "usage: echo_client host program version procedure text [nettype]\n");
        return 2;
    }
    argument = argv[5];

    /* Lifecycle, step 1: the host starts the socket layer, then creates the
     * library's locks before any other call into the library. */
#if defined(_WIN32)
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        return 1;
#endif
    mt_init_mutexes(example_pid());

    client = clnt_create(argv[1], program, version, argc == 7 ? argv[6] : "tcp");
    if (client == NULL) {
        clnt_pcreateerror(argv[1]);
    } else {
        /* The client starts with the library's shared null authenticator,
         * which nobody destroys. One the host installs stays the host's: the
         * client never destroys it, so the host puts the original back
         * before destroying the client and then destroys its own. */
        original = client->auth;
        auth = sys_auth_create("example", 1000, 1000);
        if (auth != NULL)
            client->auth = auth;
        status = client->ops->call(client, procedure, xdr_text, &argument, xdr_text, &reply,
                                   timeout);
        if (status == RS_SUCCESS) {
            printf("%s\n", reply);
            result = 0;
        } else {
            rpc_error error;
            client->ops->get_error(client, &error);
            if (status == RS_PROG_VERS_MISMATCH)
                fprintf(stderr, "echo_client: %s (versions %lu to %lu)\n", clnt_sperrno(status),
                        (unsigned long)error.u1.low_version, (unsigned long)error.u2.high_version);
            else
                fprintf(stderr, "echo_client: %s\n", clnt_sperrno(status));
        }
        /* Decoded results belong to the host until it frees them; this
         * runs the results filter in the XD_FREE direction. */
        client->ops->free_results(client, xdr_text, &reply);
        client->auth = original;
        client->ops->destroy(client);
        if (auth != NULL)
            auth->ops->destroy(auth);
    }

    /* Lifecycle, last step: with every client destroyed, the final release
     * of the library's state, then of the per-thread records (this thread's
     * included), then of the locks; the socket layer stops last. Other
     * threads that used the library call thread_end_tls_release before
     * they end. */
    finalReleaseLibnorvResources();
    final_tls_release();
    mt_release_mutexes();
#if defined(_WIN32)
    WSACleanup();
#endif
    return result;
}
