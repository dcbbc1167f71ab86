/* The null authenticator: an empty credential and verifier. Each one is the
 * host's own block, so the host destroys it like any other. */
#include "kit_internal.h"

static void NORV_CALL none_next_verifier(auth_handle *auth) { (void)auth; }

static norv_bool NORV_CALL none_marshal(auth_handle *auth, xdr_stream *s)
{
    return kit_xdr_opaque_auth(s, &auth->cred) && kit_xdr_opaque_auth(s, &auth->verf);
}

static norv_bool NORV_CALL none_validate(auth_handle *auth, opaque_auth *verifier)
{
    (void)auth;
    (void)verifier;
    return 1;
}

static norv_bool NORV_CALL none_refresh(auth_handle *auth, rpc_msg *reply)
{
    (void)auth;
    (void)reply;
    return 0;
}

static void NORV_CALL none_destroy(auth_handle *auth) { kit_free(auth); }

/* Never written after its initialisation, so shared by every thread. */
static auth_ops none_ops = {none_next_verifier, none_marshal, none_validate, none_refresh,
                            none_destroy};

auth_handle *NORV_CALL authnone_create(void)
{
    auth_handle *auth = (auth_handle *)kit_calloc(1, sizeof *auth);
    if (auth == NULL) {
        kit_record_create_failure();
        return NULL;
    }
    auth->cred.flavor = AUTH_NONE;
    auth->verf.flavor = AUTH_NONE;
    auth->ops = &none_ops;
    return auth;
}

void NORV_CALL auth_destroy(auth_handle *auth)
{
    if (auth != NULL)
        auth->ops->destroy(auth);
}
