/*
 * libnorv: a client-side ONC RPC library (RPC version 2 with XDR data).
 *
 * This header is the library's whole interface: the exported functions and
 * every record, vector and constant that crosses its boundary. It is plain C
 * (C99) and compiles as C++ as well. Records keep the field order and widths
 * that host code compiled against the 32-bit Windows DLL relies on.
 *
 * Ownership: memory that the library hands to callers (decoded results,
 * addresses, texts) comes from the C runtime's calloc and goes back through
 * free; on Windows that is msvcrt.dll, which host programs share.
 */
#ifndef NORV_H
#define NORV_H

/*
 * The version of the library this header belongs to, for host programs to
 * test at compile time. The build checks these against the project's
 * version, which also versions the shared library and the packages.
 */
#define NORV_VERSION_MAJOR 0
#define NORV_VERSION_MINOR 1
#define NORV_VERSION_PATCH 0
#define NORV_VERSION_STRING "0.1.0"

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <winsock2.h>
#endif

#if defined(_WIN32)
#if defined(NORV_BUILDING_LIBRARY)
#define NORV_API __declspec(dllexport)
#elif defined(NORV_STATIC)
#define NORV_API
#else
#define NORV_API __declspec(dllimport)
#endif
#define NORV_CALL __cdecl
#else
#define NORV_API __attribute__((visibility("default")))
#define NORV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Platform types ------------------------------------------------------ */

#if defined(_WIN32)
/* The Winsock timeval: two signed 32-bit fields. */
typedef struct timeval norv_timeval;
typedef SOCKET norv_socket;
#define NORV_INVALID_SOCKET INVALID_SOCKET
#else
/* Same layout as the Winsock timeval, whatever the width of long. */
typedef struct norv_timeval {
    int32_t tv_sec;
    int32_t tv_usec;
} norv_timeval;
typedef int norv_socket;
#define NORV_INVALID_SOCKET (-1)
#endif

/* Booleans crossing the interface are 32-bit integers: nonzero is true. */
typedef int32_t norv_bool;

/* ---- XDR streams --------------------------------------------------------- */

typedef enum xdr_direction {
    XD_ENCODE = 0, /* values go from memory into the stream */
    XD_DECODE = 1, /* values go from the stream into memory, allocating */
    XD_FREE = 2    /* release what a decode allocated; touches no stream data */
} xdr_direction;

struct xdr_stream;

/*
 * A filter moves one value between memory and a stream in the stream's
 * direction. The object is the address of the value (for the exported
 * integer filters, of an integer of the width the filter names).
 */
typedef norv_bool(NORV_CALL *xdr_filter)(struct xdr_stream *stream, void *object);

typedef struct xdr_stream_ops {
    norv_bool(NORV_CALL *get_long)(struct xdr_stream *stream, int32_t *value);
    norv_bool(NORV_CALL *put_long)(struct xdr_stream *stream, const int32_t *value);
    norv_bool(NORV_CALL *get_bytes)(struct xdr_stream *stream, void *destination, uint32_t count);
    norv_bool(NORV_CALL *put_bytes)(struct xdr_stream *stream, const void *source, uint32_t count);
    uint32_t(NORV_CALL *get_position)(struct xdr_stream *stream);
    norv_bool(NORV_CALL *set_position)(struct xdr_stream *stream, uint32_t offset);
    int32_t *(NORV_CALL *inline_buffer)(struct xdr_stream *stream, uint32_t count);
    void(NORV_CALL *destroy)(struct xdr_stream *stream);
    void(NORV_CALL *reserved)(void); /* always null */
} xdr_stream_ops;

typedef struct xdr_stream {
    xdr_direction direction;
    const xdr_stream_ops *ops;
    void *public_data;  /* for the stream's user; never touched by the library */
    void *private_data; /* memory stream: current position; record stream: its state */
    char *base;         /* memory stream: start of the buffer */
    uint32_t remaining; /* memory stream: bytes between position and end */
} xdr_stream;

/*
 * Exported filters. Objects: xdr_bool int32_t, xdr_char char, xdr_u_char
 * unsigned char, xdr_short int16_t, xdr_u_short uint16_t, xdr_int and
 * xdr_long int32_t, xdr_u_int and xdr_u_long uint32_t.
 */
NORV_API norv_bool NORV_CALL xdr_bool(xdr_stream *stream, void *object);
NORV_API norv_bool NORV_CALL xdr_char(xdr_stream *stream, void *object);
NORV_API norv_bool NORV_CALL xdr_u_char(xdr_stream *stream, void *object);
NORV_API norv_bool NORV_CALL xdr_short(xdr_stream *stream, void *object);
NORV_API norv_bool NORV_CALL xdr_u_short(xdr_stream *stream, void *object);
NORV_API norv_bool NORV_CALL xdr_int(xdr_stream *stream, void *object);
NORV_API norv_bool NORV_CALL xdr_u_int(xdr_stream *stream, void *object);
NORV_API norv_bool NORV_CALL xdr_long(xdr_stream *stream, void *object);
NORV_API norv_bool NORV_CALL xdr_u_long(xdr_stream *stream, void *object);
/* Moves nothing; both arguments are ignored. */
NORV_API norv_bool NORV_CALL xdr_void(xdr_stream *stream, void *object);
/* Runs the filter in the XD_FREE direction over the object. */
NORV_API norv_bool NORV_CALL xdr_free(xdr_filter filter, void *object);

/*
 * An optional object: object_pointer is the address of the caller's pointer
 * to the object (for example a struct node ** passed as void *).
 */
NORV_API norv_bool NORV_CALL xdr_pointer(xdr_stream *stream, void *object_pointer,
                                         uint32_t object_size, xdr_filter object_filter);
/* A fixed-length array of count elements; no count travels. */
NORV_API norv_bool NORV_CALL xdr_vector(xdr_stream *stream, void *array, uint32_t count,
                                        uint32_t element_size, xdr_filter element_filter);

/* ---- RPC messages (RFC 5531) --------------------------------------------- */

typedef enum msg_type { CALL = 0, REPLY = 1 } msg_type;
typedef enum reply_stat { MSG_ACCEPTED = 0, MSG_DENIED = 1 } reply_stat;
typedef enum accept_stat {
    SUCCESS = 0,
    PROG_UNAVAIL = 1,
    PROG_MISMATCH = 2,
    PROC_UNAVAIL = 3,
    GARBAGE_ARGS = 4,
    SYSTEM_ERR = 5
} accept_stat;
typedef enum reject_stat { RPC_MISMATCH = 0, AUTH_ERROR = 1 } reject_stat;
typedef enum auth_stat {
    AUTH_OK = 0,
    AUTH_BADCRED = 1,
    AUTH_REJECTEDCRED = 2,
    AUTH_BADVERF = 3,
    AUTH_REJECTEDVERF = 4,
    AUTH_TOOWEAK = 5,
    AUTH_INVALIDRESP = 6,
    AUTH_FAILED = 7
} auth_stat;
typedef enum auth_flavor { AUTH_NONE = 0, AUTH_SYS = 1, AUTH_SHORT = 2 } auth_flavor;

/* A credential or verifier; at most 400 body bytes. */
typedef struct opaque_auth {
    auth_flavor flavor;
    uint8_t *body; /* null when length is 0 */
    uint32_t length;
} opaque_auth;

typedef struct call_body {
    uint32_t rpcvers; /* always 2 */
    uint32_t prog;
    uint32_t vers;
    uint32_t proc;
    opaque_auth cred;
    opaque_auth verf;
} call_body;

typedef struct accepted_reply {
    opaque_auth verf;
    accept_stat stat;
    union {
        struct {
            void *results_address;     /* SUCCESS: where the results go */
            xdr_filter results_filter; /* SUCCESS: filter that decodes them */
        } results;
        struct {
            uint32_t low;
            uint32_t high;
        } mismatch; /* PROG_MISMATCH: versions the server supports */
    } u;
} accepted_reply;

typedef struct rejected_reply {
    reject_stat stat;
    union {
        struct {
            uint32_t low;
            uint32_t high;
        } mismatch;         /* RPC_MISMATCH */
        auth_stat auth_why; /* AUTH_ERROR: in the storage of low */
    } u;
} rejected_reply;

typedef struct reply_body {
    reply_stat stat;
    union {
        accepted_reply accepted;
        rejected_reply rejected;
    } u;
} reply_body;

typedef struct rpc_msg {
    uint32_t xid;
    msg_type mtype;
    union {
        call_body call;
        reply_body reply;
    } body;
} rpc_msg;

/* ---- Authenticators ------------------------------------------------------ */

struct auth_ops;

typedef struct auth_handle {
    opaque_auth cred; /* the credential the next call carries */
    opaque_auth verf; /* the verifier the next call carries */
    uint8_t key[8];   /* zero for both flavours of the library */
    struct auth_ops *ops;
    void *private_data; /* the flavour's state; null for AUTH_NONE */
} auth_handle;

typedef struct auth_ops {
    void(NORV_CALL *next_verifier)(auth_handle *auth);
    norv_bool(NORV_CALL *marshal)(auth_handle *auth, xdr_stream *stream);
    norv_bool(NORV_CALL *validate)(auth_handle *auth, opaque_auth *verifier);
    norv_bool(NORV_CALL *refresh)(auth_handle *auth, rpc_msg *reply);
    void(NORV_CALL *destroy)(auth_handle *auth);
} auth_ops;

/* ---- Status codes and errors --------------------------------------------- */

typedef enum rpc_status {
    RS_SUCCESS = 0,
    RS_CANT_ENCODE_ARGS = 1,
    RS_CANT_DECODE_RES = 2,
    RS_CANT_SEND = 3,
    RS_CANT_RECV = 4,
    RS_TIMED_OUT = 5,
    RS_VERS_MISMATCH = 6,
    RS_AUTH_ERROR = 7,
    RS_PROG_UNAVAIL = 8,
    RS_PROG_VERS_MISMATCH = 9,
    RS_PROC_UNAVAIL = 10,
    RS_CANT_DECODE_ARGS = 11,
    RS_SYSTEM_ERROR = 12,
    RS_UNKNOWN_HOST = 13,
    RS_PMAP_FAILURE = 14,
    RS_PROG_NOT_REGISTERED = 15,
    RS_FAILED = 16,
    RS_UNKNOWN_PROTO = 17,
    RS_INTR = 18, /* a call in flight was cancelled, or its client destroyed */
    RS_UNKNOWN_ADDRESS = 19,
    RS_TRANSPORT_ERROR = 20,
    RS_CANT_BROADCAST = 21,
    RS_ADDR_CONVERSION_FAILED = 22
} rpc_status;

/* The outcome of a call: a status and two words whose meaning it selects. */
typedef struct rpc_error {
    rpc_status status;
    union {
        int32_t error_number; /* RS_CANT_SEND, RS_CANT_RECV, RS_SYSTEM_ERROR: Winsock code */
        uint32_t low_version; /* RS_VERS_MISMATCH, RS_PROG_VERS_MISMATCH */
        int32_t auth_reason;  /* RS_AUTH_ERROR: an auth_stat */
        int32_t detail1;
    } u1;
    union {
        uint32_t high_version; /* the two mismatches */
        int32_t detail2;
    } u2;
} rpc_error;

/* The calling thread's record of its last failed client creation. */
typedef struct create_error {
    rpc_status status;
    rpc_error detail;
} create_error;

/* ---- Addresses ----------------------------------------------------------- */

/* A transport address: a socket address of len bytes in a buffer of maxlen. */
typedef struct net_address {
    uint32_t maxlen;
    uint32_t len;
    uint8_t *bytes;
} net_address;

/* ---- Client handles ------------------------------------------------------ */

struct client_ops;

typedef struct client_handle {
    auth_handle *auth; /* never destroyed by the client */
    struct client_ops *ops;
    void *private_data; /* the client kind's own record */
    char *netid;        /* netid of the transport the client was made for */
    char *device;       /* device of that transport */
} client_handle;

typedef struct client_ops {
    rpc_status(NORV_CALL *call)(client_handle *client, uint32_t procedure, xdr_filter args_filter,
                                void *args, xdr_filter results_filter, void *results,
                                norv_timeval timeout);
    void(NORV_CALL *abort)(client_handle *client);
    void(NORV_CALL *get_error)(client_handle *client, rpc_error *error);
    norv_bool(NORV_CALL *free_results)(client_handle *client, xdr_filter results_filter,
                                       void *results);
    void(NORV_CALL *destroy)(client_handle *client);
    norv_bool(NORV_CALL *control)(client_handle *client, uint32_t request, void *argument);
} client_ops;

/* Requests of the control operation. */
#define CTL_SET_TIMEOUT 1u       /* norv_timeval in */
#define CTL_GET_TIMEOUT 2u       /* norv_timeval out */
#define CTL_GET_SERVER_ADDR 3u   /* buffer out: the server's socket address bytes */
#define CTL_SET_RETRY_TIMEOUT 4u /* norv_timeval in (datagram only) */
#define CTL_GET_RETRY_TIMEOUT 5u /* norv_timeval out (datagram only) */
#define CTL_GET_FD 6u            /* norv_socket out */
#define CTL_GET_SVC_ADDR 7u      /* net_address out; bytes stay the client's */
#define CTL_SET_FD_CLOSE 8u      /* no argument: close the socket on destroy */
#define CTL_SET_FD_NCLOSE 9u     /* no argument: leave the socket open */
#define CTL_GET_XID 10u          /* uint32_t out */
#define CTL_SET_XID 11u          /* uint32_t in */
#define CTL_GET_VERS 12u         /* uint32_t out */
#define CTL_SET_VERS 13u         /* uint32_t in */
#define CTL_GET_PROG 14u         /* uint32_t out */
#define CTL_SET_PROG 15u         /* uint32_t in */
#define CTL_SET_SVC_ADDR 16u     /* net_address in (datagram only) */
#define CTL_SET_ASYNC 19u        /* int32_t in (datagram only) */
#define CTL_SET_CONNECT 20u      /* int32_t in (datagram only) */
/* Extensions: the most calls in flight on the client at once (uint32_t,
 * 1 to 65536; 1024 at creation). */
#define CTL_SET_IN_FLIGHT_LIMIT 101u /* uint32_t in */
#define CTL_GET_IN_FLIGHT_LIMIT 102u /* uint32_t out */

/* ---- Lifecycle ----------------------------------------------------------- */

/* Creates the library's 23 named locks; call once before anything else. Returns 24. */
NORV_API int32_t NORV_CALL mt_init_mutexes(int32_t instance);
/* Closes the 23 locks; last call at shutdown. */
NORV_API int32_t NORV_CALL mt_release_mutexes(void);
/* Has no effect; returns 1. */
NORV_API int32_t NORV_CALL thread_start_tls_init(void);
/* Frees the calling thread's records; every thread that used the library calls it. */
NORV_API int32_t NORV_CALL thread_end_tls_release(void);
/* Frees the calling thread's records and the thread-local slots themselves. */
NORV_API int32_t NORV_CALL final_tls_release(void);
/* Frees the client side's process-wide state; no client may exist. */
NORV_API int32_t NORV_CALL finalReleaseLibnorvResources(void);

/* ---- Client creation ----------------------------------------------------- */

/* host null means the local host; nettype null or "" means "netpath". */
NORV_API client_handle *NORV_CALL clnt_create(const char *host, uint32_t program, uint32_t version,
                                              const char *nettype);
NORV_API client_handle *NORV_CALL norv_clnt_create(const char *host, uint32_t program,
                                                   uint32_t version, const char *nettype);
/* timeout bounds the exchanges with rpcbind; null means 60 seconds. */
NORV_API client_handle *NORV_CALL clnt_create_timed(const char *host, uint32_t program,
                                                    uint32_t version, const char *nettype,
                                                    const norv_timeval *timeout);
/* An extension: a client for a server whose port is known (host byte order),
 * made without asking the host's binding service. The class's entries are
 * tried as by clnt_create, each with the host's addresses of its family.
 * timeout is the creation's time-out: it bounds a stream client's connect,
 * the one wait of this creation (null: 60 seconds). Port 0 fails with
 * RS_UNKNOWN_ADDRESS. */
NORV_API client_handle *NORV_CALL norv_clnt_create_addr(const char *host, uint16_t port,
                                                        uint32_t program, uint32_t version,
                                                        const char *nettype,
                                                        const norv_timeval *timeout);

/* ---- Status and error text ----------------------------------------------- */

NORV_API const char *NORV_CALL clnt_sperrno(rpc_status status);
/* Writes "prefix: reason" for the calling thread's last failed creation to stderr. */
NORV_API void NORV_CALL clnt_pcreateerror(const char *prefix);
NORV_API rpc_status NORV_CALL norv_clnt_rpcerrstatus(void);

/* ---- Broadcast ----------------------------------------------------------- */

struct sockaddr_in;

/* Called with each decoded answer; nonzero ends the broadcast. */
typedef norv_bool(NORV_CALL *norv_broadcast_result)(void *results,
                                                    const struct sockaddr_in *server);

NORV_API rpc_status NORV_CALL norv_clnt_broadcast(uint32_t program, uint32_t version,
                                                  uint32_t procedure, xdr_filter args_filter,
                                                  void *args, xdr_filter results_filter,
                                                  void *results, norv_broadcast_result callback);

/* ---- Calls in flight (extensions) ---------------------------------------- */

/* Many calls at once on one client. norv_call_begin encodes and sends a call
 * and returns while it is in flight: args may be reused at once, results must
 * stay valid until norv_call_end. timeout is the call's whole time from begin
 * (CTL_SET_TIMEOUT on the client overrides it; zero sends the call and
 * completes it at once with RS_TIMED_OUT). Null, with *status set, when the
 * call could not be sent. Replies are matched to their calls by transaction
 * identifier in any order; a reply for a call that is complete is dropped.
 * The threads that wait read the client's socket for each other: the library
 * starts none. Every begun call is ended exactly once. */
typedef struct norv_call norv_call;

NORV_API norv_call *NORV_CALL norv_call_begin(client_handle *client, uint32_t procedure,
                                              xdr_filter args_filter, const void *args,
                                              xdr_filter results_filter, void *results,
                                              norv_timeval timeout, rpc_status *status);
/* Waits until the call is complete (its reply decoded, its time passed or it
 * was cancelled), fills *error when not null, releases the call and returns
 * its status. */
NORV_API rpc_status NORV_CALL norv_call_end(norv_call *call, rpc_error *error);
/* Waits up to wait_ms (-1: until one completes, which each call's time
 * bounds) until one of the calls is complete; its index, or -1 when wait_ms
 * passed first. Ends nothing. */
NORV_API int32_t NORV_CALL norv_call_wait(norv_call *const *calls, uint32_t count, int32_t wait_ms);
/* From any thread: completes the call with RS_INTR unless it is complete or
 * its reply is being decoded; a reply that arrives later is dropped. */
NORV_API void NORV_CALL norv_call_cancel(norv_call *call);

#ifdef __cplusplus
}
#endif

#endif /* NORV_H */
