/*
 * norvinfo: asks a host's binding service what it has registered, checks
 * that a program answers over a transport class (found through the binding
 * service, or at a port given), and broadcasts a ping.
 * Built on the public headers, the library's exported functions and the
 * host kit's lifecycle calls only.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norv.h"
#include "norv_kit.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

enum {
    EXIT_OK = 0,
    EXIT_FAILED = 1, /* the host, its binding service or the program did not answer as asked */
    EXIT_USAGE = 2   /* bad arguments: unknown option or class, a number that is not one */
};

#define BINDING_PROGRAM 100000u
#define BINDING_VERSION 2u
#define PMAPPROC_DUMP 4u

/* Bounds both the exchanges with the binding service and each call. */
static const norv_timeval call_timeout = {10, 0};

/* A server may claim any range of versions; only this many are pinged. */
#define MAX_VERSIONS_PINGED 32u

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
    {100000, "portmapper"}, {100003, "nfs"},     {100005, "mountd"},
    {100021, "nlockmgr"},   {100024, "status"},  {100004, "ypserv"},
    {100007, "ypbind"},     {100011, "rquotad"}, {100227, "nfs_acl"},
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
            "       norvinfo -n port -T class host program [version]\n"
            "       norvinfo -b program version\n"
            "       norvinfo -h\n"
            "  -p  list the programs registered with the host's binding service\n"
            "  -T  call procedure 0 of the program over a transport class\n"
            "      (netpath, visible, circuit_v, datagram_v, circuit_n, datagram_n, tcp, udp);\n"
            "      without a version, every version the server supports\n"
            "  -n  with -T: the program's port, so the binding service is not asked\n"
            "  -b  broadcast procedure 0 and list every host that answers\n"
            "Numbers are decimal, or hexadecimal with 0x. Exit status: 0 success,\n"
            "1 no answer or a failed call, 2 bad arguments.\n");
}

/* A program or version number: decimal, or hexadecimal after 0x; nothing
 * else (no sign, no blanks, no octal), and it must fit 32 bits. */
static int parse_number(const char *text, uint32_t *value)
{
    const char *digits = text;
    const char *allowed = "0123456789";
    char *end = NULL;
    unsigned long parsed;
    int base = 10;

    if (text == NULL)
        return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text + 2;
        allowed = "0123456789abcdefABCDEF";
        base = 16;
    }
    if (*digits == '\0' || strspn(digits, allowed) != strlen(digits))
        return 0;
    errno = 0;
    parsed = strtoul(digits, &end, base);
    if (errno == ERANGE || *end != '\0' || parsed > 0xFFFFFFFFul)
        return 0;
    *value = (uint32_t)parsed;
    return 1;
}

static const char *class_names[] = {"netpath",   "visible",    "circuit_v", "datagram_v",
                                    "circuit_n", "datagram_n", "tcp",       "udp"};

static int known_class(const char *name)
{
    size_t i;
    for (i = 0; i < sizeof class_names / sizeof class_names[0]; i++)
        if (strcmp(name, class_names[i]) == 0)
            return 1;
    return 0;
}

/* A port number: as a number above, from 1 to 65535. */
static int parse_port(const char *text, uint16_t *port)
{
    uint32_t value;
    if (!parse_number(text, &value) || value == 0 || value > 0xFFFFu)
        return 0;
    *port = (uint16_t)value;
    return 1;
}

/* Lists the host's registrations from the portmapper's DUMP. TCP comes
 * first: a long list does not fit a datagram. */
static int list_registrations(const char *host)
{
    const char *shown = host != NULL ? host : "localhost";
    struct registration *list = NULL, *entry;
    client_handle *client;
    rpc_status status;
    char protocol[16];

    client = clnt_create_timed(host, BINDING_PROGRAM, BINDING_VERSION, "tcp", &call_timeout);
    if (client == NULL)
        client = clnt_create_timed(host, BINDING_PROGRAM, BINDING_VERSION, "udp", &call_timeout);
    if (client == NULL) {
        clnt_pcreateerror(shown);
        return EXIT_FAILED;
    }
    status = client->ops->call(client, PMAPPROC_DUMP, xdr_void, NULL, xdr_registration_list, &list,
                               call_timeout);
    if (status == RS_SUCCESS) {
        printf("   program vers proto   port  service\n");
        for (entry = list; entry != NULL; entry = entry->next) {
            if (entry->protocol == 6)
                strcpy(protocol, "tcp");
            else if (entry->protocol == 17)
                strcpy(protocol, "udp");
            else
                sprintf(protocol, "%lu", (unsigned long)entry->protocol);
            printf("%10lu %4lu %5s %6lu  %s\n", (unsigned long)entry->program,
                   (unsigned long)entry->version, protocol, (unsigned long)entry->port,
                   program_name(entry->program));
        }
    } else {
        fprintf(stderr, "%s: %s\n", shown, clnt_sperrno(status));
    }
    /* Also after a failed call: a decode that stopped half-way leaves what
     * it had allocated. */
    client->ops->free_results(client, xdr_registration_list, &list);
    client->ops->destroy(client);
    return status == RS_SUCCESS ? EXIT_OK : EXIT_FAILED;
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

/* Pings every version that the server says it supports: version 0 is asked
 * first, and a server that does not serve it names its range in the
 * version-mismatch answer. */
static int ping_all_versions(client_handle *client, uint32_t program)
{
    rpc_error error;
    rpc_status status;
    uint32_t low, high, v;
    int failures = 0;

    v = 0;
    client->ops->control(client, CTL_SET_VERS, &v);
    status = client->ops->call(client, 0, xdr_void, NULL, xdr_void, NULL, call_timeout);
    if (status == RS_SUCCESS) {
        printf("program %lu version 0 ready and waiting\n", (unsigned long)program);
        return EXIT_OK;
    }
    if (status != RS_PROG_VERS_MISMATCH) {
        printf("program %lu is not available: %s\n", (unsigned long)program, clnt_sperrno(status));
        return EXIT_FAILED;
    }
    client->ops->get_error(client, &error);
    low = error.u1.low_version;
    high = error.u2.high_version;
    if (low > high) {
        printf("program %lu is not available: the server names no versions (%lu to %lu)\n",
               (unsigned long)program, (unsigned long)low, (unsigned long)high);
        return EXIT_FAILED;
    }
    for (v = low;; v++) {
        if (ping_version(client, program, v) != RS_SUCCESS)
            failures++;
        if (v == high)
            break;
        if (v - low + 1 == MAX_VERSIONS_PINGED) {
            printf("program %lu versions %lu to %lu not tried\n", (unsigned long)program,
                   (unsigned long)v + 1, (unsigned long)high);
            break;
        }
    }
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

#define BINDING_SERVICE_PORT 111u
#define RPCBIND_VERSION 4u
/* The length of an IPv6 socket address, on every platform; IPv4's is 16. */
#define IPV6_ADDRESS_LENGTH 28u

/* After a lookup found the program not registered: when the class reaches
 * the host over IPv6 and its binding service answers version 4 with a
 * mismatch that names nothing above version 2, says so. Such a service is a
 * portmapper only, and a portmapper answers with ports, so it cannot give an
 * address on the IPv6 host the lookup asked about, registered or not. */
static void explain_unregistered(const char *nettype, const char *host)
{
    client_handle *client;
    net_address address;
    rpc_error error;
    uint32_t version = RPCBIND_VERSION;
    int v2_only = 0;

    client = norv_clnt_create_addr(host, BINDING_SERVICE_PORT, BINDING_PROGRAM, RPCBIND_VERSION,
                                   nettype, &call_timeout);
    if (client == NULL)
        return;
    memset(&address, 0, sizeof address);
    if (client->ops->control(client, CTL_GET_SVC_ADDR, &address) &&
        address.len == IPV6_ADDRESS_LENGTH) {
        client->ops->control(client, CTL_SET_VERS, &version);
        if (client->ops->call(client, 0, xdr_void, NULL, xdr_void, NULL, call_timeout) ==
            RS_PROG_VERS_MISMATCH) {
            client->ops->get_error(client, &error);
            v2_only = error.u2.high_version < 3;
        }
    }
    client->ops->destroy(client);
    if (v2_only)
        fprintf(stderr, "norvinfo: the binding service answered only portmapper version 2, "
                        "which cannot give IPv6 addresses\n");
}

/* port 0: the binding service gives the program's address. */
static int ping(const char *nettype, const char *host, uint16_t port, uint32_t program,
                int have_version, uint32_t version)
{
    client_handle *client;
    int result;

    /* Without a version any will do to reach the server: binding services
     * answer a query for an unregistered version of a registered program
     * with the address of one that is registered, and a server at a known
     * port is asked for its versions anyway. */
    if (port != 0)
        client = norv_clnt_create_addr(host, port, program, have_version ? version : 1, nettype,
                                       &call_timeout);
    else
        client =
            clnt_create_timed(host, program, have_version ? version : 1, nettype, &call_timeout);
    if (client == NULL) {
        clnt_pcreateerror("norvinfo");
        /* The library's text for this code names no cause. */
        if (norv_clnt_rpcerrstatus() == RS_ADDR_CONVERSION_FAILED)
            fprintf(stderr, "norvinfo: the binding service gave an unusable address\n");
        if (port == 0 && norv_clnt_rpcerrstatus() == RS_PROG_NOT_REGISTERED)
            explain_unregistered(nettype, host);
        return EXIT_FAILED;
    }
    if (have_version)
        result = ping_version(client, program, version) == RS_SUCCESS ? EXIT_OK : EXIT_FAILED;
    else
        result = ping_all_versions(client, program);
    client->ops->destroy(client);
    return result;
}

/* Hosts answer once per protocol of their binding service and once per
 * cycle of the broadcast; each one is listed the first time only. */
#define MAX_RESPONDERS 256
static struct {
    uint32_t address; /* network order */
    uint16_t port;    /* network order */
} responders[MAX_RESPONDERS];
static int responder_count;

static norv_bool NORV_CALL print_responder(void *results, const struct sockaddr_in *server)
{
    int i;
    (void)results;
    if (server == NULL || server->sin_family != AF_INET)
        return 0;
    for (i = 0; i < responder_count && i < MAX_RESPONDERS; i++)
        if (responders[i].address == server->sin_addr.s_addr &&
            responders[i].port == server->sin_port)
            return 0;
    if (responder_count < MAX_RESPONDERS) {
        responders[responder_count].address = server->sin_addr.s_addr;
        responders[responder_count].port = server->sin_port;
    }
    responder_count++;
    printf("%s port %u\n", inet_ntoa(server->sin_addr), (unsigned)ntohs(server->sin_port));
    fflush(stdout);
    return 0;
}

static int broadcast(uint32_t program, uint32_t version)
{
    rpc_status status =
        norv_clnt_broadcast(program, version, 0, xdr_void, NULL, xdr_void, NULL, print_responder);
    /* The status is the last transport's (an IPv6 one cannot broadcast),
     * so what counts is whether anyone answered. */
    if (responder_count > 0)
        return EXIT_OK;
    fprintf(stderr, "norvinfo: broadcast: %s\n",
            status == RS_SUCCESS ? "no host answered" : clnt_sperrno(status));
    return EXIT_FAILED;
}

/* -T class host program [version], at argv[0]. */
static int run_ping(int argc, char **argv, uint16_t port)
{
    uint32_t program = 0, version = 0;
    if (!known_class(argv[1])) {
        fprintf(stderr, "norvinfo: unknown transport class \"%s\"\n", argv[1]);
        return EXIT_USAGE;
    }
    if (!parse_number(argv[3], &program)) {
        fprintf(stderr, "norvinfo: \"%s\" is not a program number\n", argv[3]);
        return EXIT_USAGE;
    }
    if (argc == 5 && !parse_number(argv[4], &version)) {
        fprintf(stderr, "norvinfo: \"%s\" is not a version number\n", argv[4]);
        return EXIT_USAGE;
    }
    return ping(argv[1], argv[2], port, program, argc == 5, version);
}

static int run(int argc, char **argv)
{
    uint32_t program = 0, version = 0;
    uint16_t port = 0;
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
    if (strcmp(argv[1], "-T") == 0 && (argc == 5 || argc == 6))
        return run_ping(argc - 1, argv + 1, 0);
    if (strcmp(argv[1], "-n") == 0 && (argc == 7 || argc == 8) && strcmp(argv[3], "-T") == 0) {
        if (!parse_port(argv[2], &port)) {
            fprintf(stderr, "norvinfo: \"%s\" is not a port number\n", argv[2]);
            return EXIT_USAGE;
        }
        return run_ping(argc - 3, argv + 3, port);
    }
    if (strcmp(argv[1], "-b") == 0 && argc == 4) {
        if (!parse_number(argv[2], &program)) {
            fprintf(stderr, "norvinfo: \"%s\" is not a program number\n", argv[2]);
            return EXIT_USAGE;
        }
        if (!parse_number(argv[3], &version)) {
            fprintf(stderr, "norvinfo: \"%s\" is not a version number\n", argv[3]);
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
    /* Starts Winsock where there is one, and names the library's locks
     * after this process, which keeps it apart from other programs using
     * the library. Only Winsock can fail to start. */
    if (!norv_startup()) {
        fprintf(stderr, "norvinfo: cannot start Winsock\n");
        return EXIT_FAILED;
    }
    result = run(argc, argv);
    /* No client is left; the shutdown also frees this thread's records. */
    norv_shutdown();
    return result;
}
