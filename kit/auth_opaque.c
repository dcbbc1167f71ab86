/* The opaque_auth filter the authenticators marshal with: the AUTH_SYS
 * core's (the flavour, then the body as counted bytes of at most 400). */
#include "kit_internal.h"
#include "common/auth_sys_core.h"

norv_bool NORV_CALL kit_xdr_opaque_auth(xdr_stream *s, void *object)
{
    return norv_kit_opaque_auth(s, object);
}
