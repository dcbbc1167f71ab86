// The opaque_auth filter that moves every credential and verifier, and the
// shared empty credential.
#include "rpc/messages.h"

#include "xdr/xdr.h"

namespace norv {

const opaque_auth empty_credential = {AUTH_NONE, nullptr, 0};

norv_bool NORV_CALL xdr_opaque_auth(xdr_stream *stream, void *object)
{
    auto *auth = static_cast<opaque_auth *>(object);
    if (!xdr_enumeration(stream, &auth->flavor)) {
        return 0;
    }
    return xdr_bytes(stream, &auth->body, &auth->length, max_auth_bytes);
}

}  // namespace norv
