/*
 * The AUTH_SYS core that the library and the host kit both compile, on the
 * XDR core and under the same prefix (xdr_core.h): the credential body
 * and its filters, the encoded credential and verifier, the adoption of a
 * short-hand credential and the return to the full one, and the operation
 * vector. Plain C99 on top of norv.h.
 *
 * Each face keeps the authenticator in its own blocks (the library in a
 * handle, a record and a body of the exact encoded size, the kit in one
 * block) and tells the core, in its auth face record, how to stamp, what to
 * say and how to free those blocks. The record sits behind the handle's
 * private_data in both.
 */
#ifndef NORV_AUTH_SYS_CORE_H
#define NORV_AUTH_SYS_CORE_H

#include <stdint.h>

#include "norv.h"
/* Beside this header, in the tree and among the kit's installed sources. */
#include "xdr_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUTH_SYS_MAX_BYTES 400u /* an opaque_auth body */
#define AUTH_SYS_MAX_MACHINE_NAME 255u
#define AUTH_SYS_MAX_GROUPS 16u

/* The AUTH_SYS credential body (RFC 5531). */
typedef struct auth_sys_parms {
    uint32_t stamp;    /* seconds since 1970, low 32 bits */
    char *machinename; /* at most AUTH_SYS_MAX_MACHINE_NAME bytes */
    uint32_t uid;
    uint32_t gid;
    uint32_t gid_count; /* at most AUTH_SYS_MAX_GROUPS */
    int32_t *gids;
} auth_sys_parms;

typedef struct auth_sys_record {
    opaque_auth full_cred;                   /* AUTH_SYS; the body is the face's block */
    opaque_auth short_cred;                  /* the server's short-hand credential, or empty */
    uint8_t marshal_buf[AUTH_SYS_MAX_BYTES]; /* the handle's cred and verf, encoded */
    uint32_t marshal_len;
} auth_sys_record;

typedef struct auth_sys_face {
    uint32_t (*stamp)(void);
    /* Told a fixed text when a credential cannot be encoded; null says nothing. */
    void (*report)(const char *text);
    /* Frees the handle and the blocks the face took for it; the core has
     * released the short-hand credential before. */
    void (*dispose)(auth_handle *auth);
} auth_sys_face;

/* Defined by each face. */
extern const auth_sys_face XDR_CORE(auth_face);

/* object: opaque_auth; flavour, then a body of at most AUTH_SYS_MAX_BYTES. */
norv_bool NORV_CALL XDR_CORE(opaque_auth)(xdr_stream *stream, void *object);
/* object: auth_sys_parms. */
norv_bool NORV_CALL XDR_CORE(authsys_parms)(xdr_stream *stream, void *object);

/* Whether a credential of that name and groups can be encoded. */
int XDR_CORE(auth_sys_acceptable)(const char *machine, uint32_t group_count, const void *groups);
/* Encodes a credential body with the face's stamp into buffer (of
 * AUTH_SYS_MAX_BYTES); its length, or 0 when it cannot be encoded. */
uint32_t XDR_CORE(auth_sys_encode)(uint8_t *buffer, const char *machine, uint32_t uid, uint32_t gid,
                                   uint32_t group_count, const int32_t *groups);
/* Sets up a zeroed handle and record around an encoded body: the full
 * credential in force, the empty verifier, the core's vector. 0 when the
 * credential cannot be marshalled. */
norv_bool XDR_CORE(auth_sys_start)(auth_handle *auth, auth_sys_record *record, uint8_t *body,
                                   uint32_t length);
/* Encodes the handle's cred and verf into the record's marshal buffer; on
 * failure reports, keeps the previous bytes and returns 0. */
norv_bool XDR_CORE(auth_sys_remarshal)(auth_handle *auth);

#ifdef __cplusplus
}
#endif

#endif /* NORV_AUTH_SYS_CORE_H */
