/*
 * The AUTH_SYS core shared by the library and the host kit (see
 * auth_sys_core.h): credential body, marshalling, short-hand credentials
 * and the operation vector.
 */
#include "auth_sys_core.h"

#include <stddef.h>
#include <string.h>

#define AUTH_FACE XDR_CORE(auth_face)

static const opaque_auth empty_auth = {AUTH_NONE, NULL, 0};

norv_bool NORV_CALL XDR_CORE(opaque_auth)(xdr_stream *s, void *object)
{
    opaque_auth *auth = (opaque_auth *)object;
    return xdr_int(s, &auth->flavor) &&
           XDR_CORE(bytes)(s, &auth->body, &auth->length, AUTH_SYS_MAX_BYTES);
}

norv_bool NORV_CALL XDR_CORE(authsys_parms)(xdr_stream *s, void *object)
{
    auth_sys_parms *parms = (auth_sys_parms *)object;
    return xdr_u_long(s, &parms->stamp) &&
           XDR_CORE(string)(s, &parms->machinename, AUTH_SYS_MAX_MACHINE_NAME) &&
           xdr_u_int(s, &parms->uid) && xdr_u_int(s, &parms->gid) &&
           XDR_CORE(array)(s, &parms->gids, &parms->gid_count, AUTH_SYS_MAX_GROUPS, sizeof(int32_t),
                           xdr_int);
}

int XDR_CORE(auth_sys_acceptable)(const char *machine, uint32_t group_count, const void *groups)
{
    return machine != NULL && strlen(machine) <= AUTH_SYS_MAX_MACHINE_NAME &&
           group_count <= AUTH_SYS_MAX_GROUPS && (group_count == 0 || groups != NULL);
}

uint32_t XDR_CORE(auth_sys_encode)(uint8_t *buffer, const char *machine, uint32_t uid, uint32_t gid,
                                   uint32_t group_count, const int32_t *groups)
{
    auth_sys_parms parms;
    xdr_stream s;
    norv_bool ok;
    parms.stamp = AUTH_FACE.stamp();
    parms.machinename = (char *)machine;
    parms.uid = uid;
    parms.gid = gid;
    parms.gid_count = group_count;
    parms.gids = (int32_t *)groups;
    XDR_CORE(memory_create)(&s, buffer, AUTH_SYS_MAX_BYTES, XD_ENCODE);
    ok = XDR_CORE(authsys_parms)(&s, &parms);
    return ok ? s.ops->get_position(&s) : 0;
}

static auth_sys_record *record_of(const auth_handle *auth)
{
    return (auth_sys_record *)auth->private_data;
}

norv_bool XDR_CORE(auth_sys_remarshal)(auth_handle *auth)
{
    auth_sys_record *record = record_of(auth);
    xdr_stream s;
    norv_bool ok;
    XDR_CORE(memory_create)(&s, record->marshal_buf, sizeof record->marshal_buf, XD_ENCODE);
    ok = XDR_CORE(opaque_auth)(&s, &auth->cred) && XDR_CORE(opaque_auth)(&s, &auth->verf);
    if (ok)
        record->marshal_len = s.ops->get_position(&s);
    else if (AUTH_FACE.report != NULL)
        AUTH_FACE.report("auth_none - Fatal marshalling problem");
    s.ops->destroy(&s);
    return ok;
}

static void NORV_CALL sys_next_verifier(auth_handle *auth) { (void)auth; }

static norv_bool NORV_CALL sys_marshal(auth_handle *auth, xdr_stream *s)
{
    auth_sys_record *record = record_of(auth);
    return s->ops->put_bytes(s, record->marshal_buf, record->marshal_len);
}

static void release_short_cred(auth_sys_record *record)
{
    XDR_CORE(face).release(record->short_cred.body);
    record->short_cred = empty_auth;
}

static void use_full_cred(auth_handle *auth)
{
    auth->cred = record_of(auth)->full_cred;
    XDR_CORE(auth_sys_remarshal)(auth);
}

/* Never fails: a verifier that does not decode, or a short-hand credential
 * too large to send next to the verifier (the marshal buffer holds a body
 * of 384 bytes beside the empty one), leaves the full credential in force. */
static norv_bool NORV_CALL sys_validate(auth_handle *auth, opaque_auth *verifier)
{
    auth_sys_record *record = record_of(auth);
    xdr_stream s;
    if (verifier == NULL || (int32_t)verifier->flavor != AUTH_SHORT)
        return 1;
    release_short_cred(record);
    XDR_CORE(memory_create)(&s, verifier->body, verifier->length, XD_DECODE);
    if (XDR_CORE(opaque_auth)(&s, &record->short_cred)) {
        auth->cred = record->short_cred;
        if (!XDR_CORE(auth_sys_remarshal)(auth)) {
            release_short_cred(record);
            use_full_cred(auth);
        }
    } else {
        /* The failed decode may hold a body: the free pass releases it. */
        s.direction = XD_FREE;
        XDR_CORE(opaque_auth)(&s, &record->short_cred);
        record->short_cred = empty_auth;
        use_full_cred(auth);
    }
    s.ops->destroy(&s);
    return 1;
}

/* With the full credential in force there is nothing to fall back to.
 * Otherwise only the stamp, the body's first unit, changes: the body keeps
 * its size and the return cannot fail. */
static norv_bool NORV_CALL sys_refresh(auth_handle *auth, rpc_msg *reply)
{
    auth_sys_record *record = record_of(auth);
    uint32_t stamp = AUTH_FACE.stamp();
    uint8_t *body = record->full_cred.body;
    (void)reply;
    if (auth->cred.body == body)
        return 0;
    body[0] = (uint8_t)(stamp >> 24);
    body[1] = (uint8_t)(stamp >> 16);
    body[2] = (uint8_t)(stamp >> 8);
    body[3] = (uint8_t)stamp;
    use_full_cred(auth);
    return 1;
}

static void NORV_CALL sys_destroy(auth_handle *auth)
{
    release_short_cred(record_of(auth));
    AUTH_FACE.dispose(auth);
}

/* Filled at compile time, so no reader needs a lock. */
static auth_ops sys_ops = {sys_next_verifier, sys_marshal, sys_validate, sys_refresh, sys_destroy};

norv_bool XDR_CORE(auth_sys_start)(auth_handle *auth, auth_sys_record *record, uint8_t *body,
                                   uint32_t length)
{
    auth->ops = &sys_ops;
    auth->private_data = record;
    auth->verf = empty_auth;
    record->short_cred = empty_auth;
    record->full_cred.flavor = AUTH_SYS;
    record->full_cred.body = body;
    record->full_cred.length = length;
    auth->cred = record->full_cred;
    return XDR_CORE(auth_sys_remarshal)(auth);
}
