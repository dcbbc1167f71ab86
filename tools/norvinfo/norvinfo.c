/*
 * norvinfo: asks a host's binding service what it has registered, checks
 * that a program answers over a transport class, and broadcasts a ping.
 * Built on the public header and the library's exported functions only.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norv.h"

#if defined(_WIN32)
#include <process.h>
#define norvinfo_pid() ((int)_getpid())
#else
#include <unistd.h>
#define norvinfo_pid() ((int)getpid())
#endif

enum {
    EXIT_OK = 0,
    EXIT_FAILED = 1, /* the remote side did not answer as asked */
    EXIT_USAGE = 2   /* bad arguments */
};

#define BINDING_PROGRAM 100000u
#define BINDING_VERSION 2u
#define PMAPPROC_DUMP 4u

static const norv_timeval call_timeout = {10, 0};

/* One registration as the portmapper's DUMP lists it. */
struct registration {
    uint32_t program;
    uint32_t version;
    uint32_t protocol;
    uint32_t port;
    struct registration *next;
};

static norv_bool NORV_CALL xdr_registration(xdr_stream *stream, void *object)
{
    struct registration *entry = (struct registration *)object;
    return xdr_u_long(stream, &entry->program) && xdr_u_long(stream, &entry->version) &&
           xdr_u_long(stream, &entry->protocol) && xdr_u_long(stream, &entry->port) &&
           xdr_pointer(stream, &entry->next, sizeof(struct registration), xdr_registration);
}

/* The list is an optional first entry; each entry holds an optional next. */
static norv_bool NORV_CALL xdr_registration_list(xdr_stream *stream, void *object)
{
    return xdr_pointer(stream, object, sizeof(struct registration), xdr_registration);
}

static const struct {
    uint32_t program;
    const char *name;
} well_known[] = {
    {100000, "portmapper"}, {100003, "nfs"},      {100005, "mountd"},
    {100021, "nlockmgr"},   {100024, "status"},   {100004, "ypserv"},
    {100007, "ypbind"},     {100011, "rquotad"},  {100227, "nfs_acl"},
};

static const char *program_name(uint32_t program)
{
    size_t i;
    for (i = 0; i < sizeof well_known / sizeof well_known[0]; i++)
        if (well_known[i].program == program)
            return well_known[i].name;
    return "";
}

static void usage(FILE *out)
{
    fprintf(out,
            "usage: norvinfo -p [host]\n"
            "       norvinfo -T class host program [version]\n"
            "       norvinfo -b program version\n"
            "       norvinfo -h\n"
            "  -p  list the programs registered with the host's binding service\n"
            "  -T  call procedure 0 of the program over a transport class\n"
            "      (netpath, visible, circuit_v, datagram_v, circuit_n, datagram_n, tcp, udp)\n"
            "  -b  broadcast procedure 0 and list every host that answers\n");
}

/* A program or version number: decimal, or hexadecimal with 0x. */
static int parse_number(const char *text, uint32_t *value)
{
    char *end = NULL;
    unsigned long parsed;
    if (text == NULL || *text == '\0' || *text == '-')
        return 0;
    parsed = strtoul(text, &end, 0);
    if (*end != '\0' || parsed > 0xFFFFFFFFul)
        return 0;
    *value = (uint32_t)parsed;
    return 1;
}

static const char *class_names[] = {"netpath",    "visible", "circuit_v", "datagram_v",
                                    "circuit_n",  "datagram_n", "tcp",    "udp"};

static int known_class(const char *name)
{
    size_t i;
    for (i = 0; i < sizeof class_names / sizeof class_names[0]; i++)
        if (strcmp(name, class_names[i]) == 0)
            return 1;
    return 0;
}

static int list_registrations(const char *host)
{
    struct registration *list = NULL, *entry;
    client_handle *client;
    rpc_status status;
    const char *shown = host != NULL ? host : "localhost";

    client = clnt_create(host, BINDING_PROGRAM, BINDING_VERSION, "udp");
    if (client == NULL)
        client = clnt_create(host, BINDING_PROGRAM, BINDING_VERSION, "tcp");
    if (client == NULL) {
        clnt_pcreateerror(shown);
        return EXIT_FAILED;
    }
    status = client->ops->call(client, PMAPPROC_DUMP, xdr_void, NULL, xdr_registration_list,
                               &list, call_timeout);
    if (status != RS_SUCCESS) {
        fprintf(stderr, "%s: %s\n", shown, clnt_sperrno(status));
        client->ops->destroy(client);
        return EXIT_FAILED;
    }
    printf("   program vers proto   port  service\n");
    for (entry = list; entry != NULL; entry = entry->next) {
        const char *protocol = entry->protocol == 6 ? "tcp" : entry->protocol == 17 ? "udp" : "?";
        printf("%10lu %4lu %5s %6lu  %s\n", (unsigned long)entry->program,
               (unsigned long)entry->version, protocol, (unsigned long)entry->port,
               program_name(entry->program));
    }
    client->ops->free_results(client, xdr_registration_list, &list);
    client->ops->destroy(client);
    return EXIT_OK;
}

/* Calls procedure 0 of one version; prints and returns the status. */
static rpc_status ping_version(client_handle *client, uint32_t program, uint32_t version)
{
    rpc_status status;
    client->ops->control(client, CTL_SET_VERS, &version);
    status = client->ops->call(client, 0, xdr_void, NULL, xdr_void, NULL, call_timeout);
    if (status == RS_SUCCESS)
        printf("program %lu version %lu ready and waiting\n", (unsigned long)program,
               (unsigned long)version);
    else
        printf("program %lu version %lu is not available: %s\n", (unsigned long)program,
               (unsigned long)version, clnt_sperrno(status));
    return status;
}

static int ping(const char *nettype, const char *host, uint32_t program, int have_version,
                uint32_t version)
{
    client_handle *client;
    rpc_error error;
    rpc_status status;
    uint32_t v, first = have_version ? version : 1;
    int failures = 0;

    client = clnt_create(host, program, first, nettype);
    if (client == NULL && !have_version) {
        /* Any registered version will do to reach the server; the version
         * mismatch answer then tells the range it supports. */
        for (v = 2; v <= 8 && client == NULL; v++)
            client = clnt_create(host, program, v, nettype);
    }
    if (client == NULL) {
        clnt_pcreateerror("norvinfo");
        return EXIT_FAILED;
    }
    if (have_version) {
        status = ping_version(client, program, version);
        client->ops->destroy(client);
        return status == RS_SUCCESS ? EXIT_OK : EXIT_FAILED;
    }
    /* Version 0 is never served, so the reply names the versions that are. */
    v = 0;
    client->ops->control(client, CTL_SET_VERS, &v);
    status = client->ops->call(client, 0, xdr_void, NULL, xdr_void, NULL, call_timeout);
    client->ops->get_error(client, &error);
    if (status != RS_PROG_VERS_MISMATCH) {
        printf("program %lu version 0: %s\n", (unsigned long)program, clnt_sperrno(status));
        client->ops->destroy(client);
        return status == RS_SUCCESS ? EXIT_OK : EXIT_FAILED;
    }
    for (v = error.u1.low_version; v <= error.u2.high_version && v - error.u1.low_version < 64; v++) {
        if (ping_version(client, program, v) != RS_SUCCESS)
            failures++;
        if (v == 0xFFFFFFFFu)
            break;
    }
    client->ops->destroy(client);
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

static int responders;

static norv_bool NORV_CALL print_responder(void *results, const struct sockaddr_in *server)
{
    const unsigned char *bytes = (const unsigned char *)server;
    (void)results;
    /* A sockaddr_in: family (2 bytes), port (2, network order), address (4). */
    printf("%u.%u.%u.%u port %u\n", bytes[4], bytes[5], bytes[6], bytes[7],
           (unsigned)(bytes[2] << 8 | bytes[3]));
    fflush(stdout);
    responders++;
    return 0;
}

static int broadcast(uint32_t program, uint32_t version)
{
    rpc_status status = norv_clnt_broadcast(program, version, 0, xdr_void, NULL, xdr_void, NULL,
                                            print_responder);
    if (responders > 0)
        return EXIT_OK;
    fprintf(stderr, "norvinfo: broadcast: %s\n", clnt_sperrno(status));
    return EXIT_FAILED;
}

static int run(int argc, char **argv)
{
    uint32_t program = 0, version = 0;
    if (argc < 2) {
        usage(stderr);
        return EXIT_USAGE;
    }
    if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return EXIT_OK;
    }
    if (strcmp(argv[1], "-p") == 0 && argc <= 3)
        return list_registrations(argc == 3 ? argv[2] : NULL);
    if (strcmp(argv[1], "-T") == 0 && (argc == 5 || argc == 6)) {
        if (!known_class(argv[2])) {
            fprintf(stderr, "norvinfo: unknown transport class \"%s\"\n", argv[2]);
            return EXIT_USAGE;
        }
        if (!parse_number(argv[4], &program) || (argc == 6 && !parse_number(argv[5], &version))) {
            fprintf(stderr, "norvinfo: \"%s\" is not a program or version number\n",
                    argc == 6 && parse_number(argv[4], &program) ? argv[5] : argv[4]);
            return EXIT_USAGE;
        }
        return ping(argv[2], argv[3], program, argc == 6, version);
    }
    if (strcmp(argv[1], "-b") == 0 && argc == 4) {
        if (!parse_number(argv[2], &program) || !parse_number(argv[3], &version)) {
            fprintf(stderr, "norvinfo: program and version must be numbers\n");
            return EXIT_USAGE;
        }
        return broadcast(program, version);
    }
    usage(stderr);
    return EXIT_USAGE;
}

int main(int argc, char **argv)
{
    int result;
#if defined(_WIN32)
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        fprintf(stderr, "norvinfo: cannot start Winsock\n");
        return EXIT_FAILED;
    }
#endif
    /* The instance number names the library's locks; a process of its own
     * keeps them apart from other programs using the library. */
    mt_init_mutexes(norvinfo_pid());
    result = run(argc, argv);
    thread_end_tls_release();
    finalReleaseLibnorvResources();
    final_tls_release();
    mt_release_mutexes();
#if defined(_WIN32)
    WSACleanup();
#endif
    return result;
}
