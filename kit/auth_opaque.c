/* The opaque_auth filter the authenticators marshal with: the flavour, then
 * the body as counted bytes of at most 400. */
#include "kit_internal.h"

norv_bool NORV_CALL kit_xdr_opaque_auth(xdr_stream *s, void *object)
{
    opaque_auth *auth = (opaque_auth *)object;
    return xdr_enum(s, &auth->flavor) &&
           xdr_bytes(s, &auth->body, &auth->length, KIT_MAX_AUTH_BYTES);
}
