// The opaque_auth filter that moves every credential and verifier (the
// AUTH_SYS core's), and the shared empty credential.
#include "rpc/messages.h"

#include "common/auth_sys_core.h"

namespace norv {

const opaque_auth empty_credential = {AUTH_NONE, nullptr, 0};

norv_bool NORV_CALL xdr_opaque_auth(xdr_stream *stream, void *object)
{
    return norv_lib_opaque_auth(stream, object);
}

}  // namespace norv
