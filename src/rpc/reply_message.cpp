// Reply messages: the header, then the accepted or rejected arm chosen by
// the reply status. Results of a successful call pass through the filter
// the caller placed in the accepted reply.
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "xdr/xdr.h"

namespace norv {

norv_bool NORV_CALL xdr_accepted_reply(xdr_stream *stream, void *object)
{
    auto *reply = static_cast<accepted_reply *>(object);
    if (!xdr_opaque_auth(stream, &reply->verf) || !xdr_enumeration(stream, &reply->stat)) {
        return 0;
    }
    switch (enum_word(reply->stat)) {
    case SUCCESS:
        return reply->u.results.results_filter(stream, reply->u.results.results_address);
    case PROG_MISMATCH:
        return xdr_unsigned32(stream, &reply->u.mismatch.low) &&
                       xdr_unsigned32(stream, &reply->u.mismatch.high)
                   ? 1
                   : 0;
    default:
        // Unknown outcomes carry no data; reply_to_error reports them.
        return 1;
    }
}

norv_bool NORV_CALL xdr_rejected_reply(xdr_stream *stream, void *object)
{
    auto *reply = static_cast<rejected_reply *>(object);
    if (!xdr_enumeration(stream, &reply->stat)) {
        return 0;
    }
    switch (enum_word(reply->stat)) {
    case RPC_MISMATCH:
        return xdr_unsigned32(stream, &reply->u.mismatch.low) &&
                       xdr_unsigned32(stream, &reply->u.mismatch.high)
                   ? 1
                   : 0;
    case AUTH_ERROR:
        return xdr_enumeration(stream, &reply->u.auth_why);
    default:
        return 0;
    }
}

norv_bool NORV_CALL xdr_reply_message(xdr_stream *stream, void *object)
{
    static const xdr_union_arm reply_arms[] = {
        {MSG_ACCEPTED, xdr_accepted_reply},
        {MSG_DENIED, xdr_rejected_reply},
        {-1, nullptr},
    };
    auto *message = static_cast<rpc_msg *>(object);
    if (!xdr_unsigned32(stream, &message->xid) || !xdr_enumeration(stream, &message->mtype) ||
        enum_word(message->mtype) != REPLY) {
        return 0;
    }
    reply_body &reply = message->body.reply;
    return xdr_discriminated_union(stream, &reply.stat, &reply.u, reply_arms, nullptr);
}

}  // namespace norv
