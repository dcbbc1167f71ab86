/*
 * libnorv_svc: the service side of libnorv, a library of its own.
 *
 * A server (norv_svc) owns endpoints (stream and datagram sockets it listens
 * on) and the program versions registered with it. norv_svc_run serves
 * requests in the calling thread until norv_svc_stop; several threads may
 * run one server at once. The library starts no thread of its own.
 *
 * Plain C (C99), compiles as C++. Filters, records and constants come from
 * norv.h; memory a decode allocates comes from the C runtime's calloc and is
 * released through norv_svc_free_args (or free for plain buffers).
 */
#ifndef NORV_SVC_H
#define NORV_SVC_H

#include "norv.h"

#if defined(_WIN32)
#if defined(NORV_SVC_BUILDING_LIBRARY)
#define NORV_SVC_API __declspec(dllexport)
#elif defined(NORV_SVC_STATIC)
#define NORV_SVC_API
#else
#define NORV_SVC_API __declspec(dllimport)
#endif
#else
#define NORV_SVC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct norv_svc norv_svc;           /* a server: its endpoints and programs */
typedef struct norv_svc_call norv_svc_call; /* one request being served */

/* Serves one request. It may reply (norv_svc_reply, norv_svc_error,
 * norv_svc_auth_error) at most once; one that returns without replying
 * sends nothing, as for one-way and batched calls. */
typedef void(NORV_CALL *norv_svc_dispatch)(norv_svc_call *call, void *context);

/* An AUTH_SYS credential as the server decoded it. */
#define NORV_SVC_MAX_MACHINE_NAME 255
#define NORV_SVC_MAX_GROUPS 16
typedef struct norv_unix_credential {
    uint32_t stamp;
    char machine_name[NORV_SVC_MAX_MACHINE_NAME + 1]; /* zero-terminated */
    uint32_t uid;
    uint32_t gid;
    uint32_t group_count; /* at most NORV_SVC_MAX_GROUPS */
    uint32_t groups[NORV_SVC_MAX_GROUPS];
} norv_unix_credential;

/* Flags of norv_svc_register. */
#define NORV_SVC_RPCBIND 1u /* also register every endpoint with the host's binding service */

/* Limits of norv_svc_set_limit; defaults in brackets. */
#define NORV_SVC_MAX_RECORD 1      /* bytes of one request record or datagram [1 MiB] */
#define NORV_SVC_MAX_CONNECTIONS 2 /* open stream connections; more are closed [1024] */
#define NORV_SVC_IDLE_MS 3         /* a connection idle this long is closed [120000] */
#define NORV_SVC_RECORD_MS 4       /* a record must arrive whole within this [10000] */
#define NORV_SVC_MAX_OUTPUT 5      /* reply bytes queued on one connection [4 MiB] */

NORV_SVC_API norv_svc *NORV_CALL norv_svc_create(void);
/* netid "tcp", "udp", "tcp6" or "udp6"; address null for every address of
 * the family, else numeric; port 0 for any free port. Returns the bound
 * port, or -1 (norv_svc_last_error says why). */
NORV_SVC_API int32_t NORV_CALL norv_svc_listen(norv_svc *svc, const char *netid,
                                               const char *address, uint16_t port);
/* Returns 0, or -1 (norv_svc_last_error says why). A failed registration
 * with the binding service is reported the same way, the program version
 * staying registered with the server. */
NORV_SVC_API int32_t NORV_CALL norv_svc_register(norv_svc *svc, uint32_t program, uint32_t version,
                                                 norv_svc_dispatch dispatch, void *context,
                                                 uint32_t flags);
/* Serves until norv_svc_stop; 0 once stopped, -1 if it cannot serve. */
NORV_SVC_API int32_t NORV_CALL norv_svc_run(norv_svc *svc);
/* From any thread or from a dispatch; every running norv_svc_run returns. */
NORV_SVC_API void NORV_CALL norv_svc_stop(norv_svc *svc);
/* No norv_svc_run may be running. Unregisters what NORV_SVC_RPCBIND registered. */
NORV_SVC_API void NORV_CALL norv_svc_destroy(norv_svc *svc);

/* The duplicate-request cache of the datagram endpoints: entries 0 turns it
 * off [256 entries, 120000 ms]. Before norv_svc_run. 0, or -1. */
NORV_SVC_API int32_t NORV_CALL norv_svc_set_cache(norv_svc *svc, uint32_t entries,
                                                  uint32_t lifetime_ms);
/* One of the NORV_SVC_* limits above. Before norv_svc_run. 0, or -1. */
NORV_SVC_API int32_t NORV_CALL norv_svc_set_limit(norv_svc *svc, int32_t limit, uint32_t value);

/* The reason of the calling thread's last failed norv_svc_* call (never null). */
NORV_SVC_API const char *NORV_CALL norv_svc_last_error(void);

/* ---- Inside a dispatch --------------------------------------------------- */

NORV_SVC_API uint32_t NORV_CALL norv_svc_program(const norv_svc_call *call);
NORV_SVC_API uint32_t NORV_CALL norv_svc_version(const norv_svc_call *call);
NORV_SVC_API uint32_t NORV_CALL norv_svc_procedure(const norv_svc_call *call);
NORV_SVC_API const opaque_auth *NORV_CALL norv_svc_credential(const norv_svc_call *call);
/* Null unless the credential is AUTH_SYS. */
NORV_SVC_API const norv_unix_credential *NORV_CALL
norv_svc_unix_credential(const norv_svc_call *call);
/* The caller's socket address. */
NORV_SVC_API const net_address *NORV_CALL norv_svc_caller(const norv_svc_call *call);
/* Decodes the arguments into args; on failure the server answers
 * GARBAGE_ARGS by itself once the dispatch returns without replying. */
NORV_SVC_API norv_bool NORV_CALL norv_svc_get_args(norv_svc_call *call, xdr_filter filter,
                                                   void *args);
NORV_SVC_API norv_bool NORV_CALL norv_svc_free_args(norv_svc_call *call, xdr_filter filter,
                                                    void *args);
/* Replies SUCCESS with the results; false if they could not be encoded or sent. */
NORV_SVC_API norv_bool NORV_CALL norv_svc_reply(norv_svc_call *call, xdr_filter filter,
                                                const void *results);
/* PROC_UNAVAIL, GARBAGE_ARGS or SYSTEM_ERR. */
NORV_SVC_API void NORV_CALL norv_svc_error(norv_svc_call *call, accept_stat why);
NORV_SVC_API void NORV_CALL norv_svc_auth_error(norv_svc_call *call, auth_stat why);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SVC_H */
