/* The AUTH_SYS authenticator: the credential encoded once at creation, the
 * short-hand credential a server may hand back in an AUTH_SHORT verifier,
 * and the return to the full credential, with a fresh stamp, when the
 * server no longer accepts the short one. */
#include <string.h>
#include <time.h>

#include "kit_internal.h"

#define KIT_MAX_MACHINE_NAME 255u
#define KIT_MAX_GROUPS 16u

typedef struct unix_auth {
    auth_handle handle;       /* first: the handle's address is the record's */
    opaque_auth full_cred;    /* AUTH_SYS; body is full_body */
    opaque_auth short_cred;   /* the server's short-hand credential, or empty */
    unsigned char full_body[KIT_MAX_AUTH_BYTES];
    unsigned char marshal_buf[KIT_MAX_AUTH_BYTES]; /* the handle's cred and verf, encoded */
    uint32_t marshal_len;
} unix_auth;

static unix_auth *record_of(auth_handle *auth) { return (unix_auth *)(void *)auth; }

static void put_stamp(unsigned char *at)
{
    uint32_t stamp = (uint32_t)time(NULL);
    at[0] = (unsigned char)(stamp >> 24);
    at[1] = (unsigned char)(stamp >> 16);
    at[2] = (unsigned char)(stamp >> 8);
    at[3] = (unsigned char)stamp;
}

/* Encodes the handle's cred and verf into the marshal buffer; on failure the
 * previous bytes stay and the result is 0. The buffer has room for a body
 * of 384 bytes next to the empty verifier. */
static norv_bool remarshal(unix_auth *self)
{
    xdr_stream s;
    norv_bool ok;
    xdrmem_create(&s, self->marshal_buf, sizeof self->marshal_buf, XD_ENCODE);
    ok = kit_xdr_opaque_auth(&s, &self->handle.cred) && kit_xdr_opaque_auth(&s, &self->handle.verf);
    if (ok)
        self->marshal_len = xdr_getpos(&s);
    xdr_destroy(&s);
    return ok;
}

static void clear_short_cred(unix_auth *self)
{
    kit_free(self->short_cred.body);
    self->short_cred.flavor = AUTH_NONE;
    self->short_cred.body = NULL;
    self->short_cred.length = 0;
}

static void use_full_cred(unix_auth *self)
{
    self->handle.cred = self->full_cred;
    remarshal(self);
}

static void NORV_CALL unix_next_verifier(auth_handle *auth) { (void)auth; }

static norv_bool NORV_CALL unix_marshal(auth_handle *auth, xdr_stream *s)
{
    unix_auth *self = record_of(auth);
    return s->ops->put_bytes(s, self->marshal_buf, self->marshal_len);
}

/* Never fails: a verifier that does not decode, or a short-hand credential
 * too large to send, leaves the full credential in force. */
static norv_bool NORV_CALL unix_validate(auth_handle *auth, opaque_auth *verifier)
{
    unix_auth *self = record_of(auth);
    xdr_stream s;
    if (verifier == NULL || verifier->flavor != AUTH_SHORT)
        return 1;
    clear_short_cred(self);
    xdrmem_create(&s, verifier->body, verifier->length, XD_DECODE);
    if (kit_xdr_opaque_auth(&s, &self->short_cred)) {
        self->handle.cred = self->short_cred;
        if (!remarshal(self)) {
            clear_short_cred(self);
            use_full_cred(self);
        }
    } else {
        clear_short_cred(self);
        use_full_cred(self);
    }
    xdr_destroy(&s);
    return 1;
}

/* With the full credential in force there is nothing to fall back to. */
static norv_bool NORV_CALL unix_refresh(auth_handle *auth, rpc_msg *reply)
{
    unix_auth *self = record_of(auth);
    (void)reply;
    if (auth->cred.body == self->full_cred.body)
        return 0;
    /* Only the stamp, the body's first unit, changes. */
    put_stamp(self->full_body);
    use_full_cred(self);
    return 1;
}

static void NORV_CALL unix_destroy(auth_handle *auth)
{
    unix_auth *self = record_of(auth);
    clear_short_cred(self);
    kit_free(self);
}

static auth_ops unix_ops = {unix_next_verifier, unix_marshal, unix_validate, unix_refresh,
                            unix_destroy};

auth_handle *NORV_CALL authunix_create(const char *machine, uint32_t uid, uint32_t gid,
                                       uint32_t group_count, const uint32_t *groups)
{
    unix_auth *self;
    xdr_stream s;
    uint32_t copy[KIT_MAX_GROUPS];
    uint32_t *gids = copy;
    char *name = (char *)machine;
    norv_bool ok;

    /* A credential that cannot be encoded is refused before anything is
     * allocated. */
    if (machine == NULL || strlen(machine) > KIT_MAX_MACHINE_NAME || group_count > KIT_MAX_GROUPS ||
        (group_count != 0 && groups == NULL)) {
        kit_record_create_failure();
        return NULL;
    }
    self = (unix_auth *)kit_calloc(1, sizeof *self);
    if (self == NULL) {
        kit_record_create_failure();
        return NULL;
    }
    if (group_count != 0)
        memcpy(copy, groups, group_count * sizeof copy[0]);

    /* stamp, machine name, uid, gid, further groups */
    xdrmem_create(&s, self->full_body, sizeof self->full_body, XD_ENCODE);
    put_stamp(self->full_body);
    ok = xdr_setpos(&s, 4) && xdr_string(&s, &name, KIT_MAX_MACHINE_NAME) && xdr_u_int(&s, &uid) &&
         xdr_u_int(&s, &gid) &&
         xdr_array(&s, &gids, &group_count, KIT_MAX_GROUPS, sizeof copy[0], xdr_u_int);
    self->full_cred.flavor = AUTH_SYS;
    self->full_cred.body = self->full_body;
    self->full_cred.length = xdr_getpos(&s);
    xdr_destroy(&s);

    self->handle.ops = &unix_ops;
    self->handle.verf.flavor = AUTH_NONE;
    self->short_cred.flavor = AUTH_NONE;
    self->handle.cred = self->full_cred;
    if (!ok || !remarshal(self)) {
        kit_free(self);
        kit_record_create_failure();
        return NULL;
    }
    return &self->handle;
}
