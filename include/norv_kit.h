/*
 * norv_kit: the host kit, a static library compiled into host programs on
 * top of norv.h. It adds the rest of XDR (64-bit and floating-point values,
 * enums, opaque data, strings, counted arrays, references, unions), memory
 * streams, the AUTH_NONE and AUTH_SYS authenticators, and helpers that call
 * through a client handle's vector. It uses only norv.h, the library's
 * exported functions and the C runtime. Plain C (C99); compiles as C++.
 *
 * Ownership: the kit lives in the host program, so everything its filters
 * and authenticators allocate comes from the host's own calloc and goes
 * back through the host's own free (the XD_FREE pass of the same filter,
 * for example through xdr_free or clnt_freeres). A host built with another
 * C runtime than the library's (an MSVC program) may free data the kit
 * decoded with its own free.
 *
 * Decoding into a null pointer allocates; a decode that fails part way
 * leaves what it allocated stored in the object, so the XD_FREE pass of
 * the same filter over the same object releases it. Lengths and counts are
 * checked against their maximum, and count x element size against
 * overflow, before anything is allocated.
 */
#ifndef NORV_KIT_H
#define NORV_KIT_H

#include "norv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Start and end ------------------------------------------------------- */

/* The library's lifecycle in three calls. norv_startup, once, before any
   other call: starts Winsock on Windows and creates the lock table with an
   instance number of this process's own. Returns 1, or 0 when Winsock
   cannot start (nothing is left to undo). norv_shutdown, last, with every
   client destroyed and no call in progress: the three final releases in
   their order, then Winsock's stop. norv_thread_end: every thread other
   than the one that calls norv_shutdown, before it ends, once it has used
   the library. */
int32_t NORV_CALL norv_startup(void);
void NORV_CALL norv_shutdown(void);
void NORV_CALL norv_thread_end(void);

/* ---- Filters ------------------------------------------------------------- */

/* Filters with the exported filters' shape; objects: int32_t (an enum's storage), int64_t,
   uint64_t, float, double (IEEE 754, big-endian on the wire), char ** (unbounded string). */
norv_bool NORV_CALL xdr_enum(xdr_stream *s, void *object);
norv_bool NORV_CALL xdr_hyper(xdr_stream *s, void *object);
norv_bool NORV_CALL xdr_u_hyper(xdr_stream *s, void *object);
norv_bool NORV_CALL xdr_float(xdr_stream *s, void *object);
norv_bool NORV_CALL xdr_double(xdr_stream *s, void *object);
norv_bool NORV_CALL xdr_wrapstring(xdr_stream *s, void *object);
/* Fixed-length opaque data: count bytes and their padding; no length travels. */
norv_bool NORV_CALL xdr_opaque(xdr_stream *s, void *bytes, uint32_t count);
/* Variable-length opaque data; bytes_pointer is the address of the caller's pointer
   (uint8_t ** passed as void *), allocated on decode when null. */
norv_bool NORV_CALL xdr_bytes(xdr_stream *s, void *bytes_pointer, uint32_t *count, uint32_t max);
/* A string of at most max bytes; *text is allocated on decode when null (max + 1 bytes
   at most, with the terminating zero). */
norv_bool NORV_CALL xdr_string(xdr_stream *s, char **text, uint32_t max);
/* Variable-length array: array_pointer is the address of the caller's pointer to the elements. */
norv_bool NORV_CALL xdr_array(xdr_stream *s, void *array_pointer, uint32_t *count, uint32_t max,
                              uint32_t element_size, xdr_filter element_filter);
/* Discriminated union: arms ends with an entry whose filter is null; default_arm null means none. */
typedef struct xdr_discrim {
    int32_t value;
    xdr_filter filter;
} xdr_discrim;
norv_bool NORV_CALL xdr_union(xdr_stream *s, int32_t *discriminant, void *arm,
                              const xdr_discrim *arms, xdr_filter default_arm);
/* Pointer that is always present (no presence flag), the object allocated on decode. */
norv_bool NORV_CALL xdr_reference(xdr_stream *s, void *object_pointer, uint32_t size,
                                  xdr_filter filter);

/* ---- Memory streams ------------------------------------------------------ */

/* Memory streams over a caller's buffer, in either direction. The buffer stays the
   caller's; xdr_destroy releases nothing of it. */
void NORV_CALL xdrmem_create(xdr_stream *s, void *buffer, uint32_t size, xdr_direction direction);
/* Offset from the start of the buffer. */
uint32_t NORV_CALL xdr_getpos(xdr_stream *s);
/* Fails, moving nothing, beyond the end of the buffer. */
norv_bool NORV_CALL xdr_setpos(xdr_stream *s, uint32_t position);
void NORV_CALL xdr_destroy(xdr_stream *s);

/* ---- Authenticators ------------------------------------------------------ */

/* Authenticators (null on failure). A host installs one as client->auth and destroys it
   after the client; the client never destroys it. */
auth_handle *NORV_CALL authnone_create(void);
/* AUTH_SYS: machine up to 255 bytes, up to 16 groups. Beyond them, or out of memory, the
   result is null and the calling thread's creation record is set (clnt_pcreateerror). */
auth_handle *NORV_CALL authunix_create(const char *machine, uint32_t uid, uint32_t gid,
                                       uint32_t group_count, const uint32_t *groups);
/* The local host name; on POSIX the process's uid, gid and groups; on Windows uid and
   gid from the environment variables NORV_UID and NORV_GID (decimal), 0 when unset. */
auth_handle *NORV_CALL authunix_create_default(void);
void NORV_CALL auth_destroy(auth_handle *auth);

/* ---- Calls through a client handle --------------------------------------- */

/* Calls through a handle's vector (macros or functions). */
rpc_status NORV_CALL clnt_call(client_handle *c, uint32_t procedure, xdr_filter args_filter,
                               void *args, xdr_filter results_filter, void *results,
                               norv_timeval timeout);
norv_bool NORV_CALL clnt_freeres(client_handle *c, xdr_filter results_filter, void *results);
void NORV_CALL clnt_geterr(client_handle *c, rpc_error *error);
norv_bool NORV_CALL clnt_control(client_handle *c, uint32_t request, void *argument);
void NORV_CALL clnt_destroy(client_handle *c);
/* The last call's status with its details: "prefix: RPC: Timed out",
   "prefix: RPC: Program/version mismatch; low version = 1, high version = 2",
   "prefix: RPC: Unable to receive; errno = ...". sperror's text is per thread. */
const char *NORV_CALL clnt_sperror(client_handle *c, const char *prefix);
void NORV_CALL clnt_perror(client_handle *c, const char *prefix); /* to standard error */

#ifdef __cplusplus
}
#endif

#endif /* NORV_KIT_H */
