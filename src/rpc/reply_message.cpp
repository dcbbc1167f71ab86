// Reply messages: the header, then the accepted or rejected arm chosen by
// the reply status. Results of a successful call pass through the filter
// the caller placed in the accepted reply.
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

// What follows the accept status: the results, or the versions supported.
norv_bool accepted_outcome(xdr_stream *stream, accepted_reply *reply)
{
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

// Words behind the identifier of the usual reply: message type, reply
// status, the verifier's flavour and length, the accept status.
constexpr uint32_t usual_header_bytes = 20;

// at: the words of a header from the message type on. An accepted reply
// whose verifier has no body.
bool usual_reply(const int32_t *at)
{
    return load_big32(at) == uint32_t{REPLY} && load_big32(at + 1) == uint32_t{MSG_ACCEPTED} &&
           load_big32(at + 3) == 0;
}

// The reply through the filters, from the message type on.
norv_bool reply_after_xid(xdr_stream *stream, rpc_msg *message)
{
    static const xdr_union_arm reply_arms[] = {
        {MSG_ACCEPTED, xdr_accepted_reply},
        {MSG_DENIED, xdr_rejected_reply},
        {-1, nullptr},
    };
    if (!xdr_enumeration(stream, &message->mtype) || enum_word(message->mtype) != REPLY)
        return 0;
    reply_body &reply = message->body.reply;
    return xdr_discriminated_union(stream, &reply.stat, &reply.u, reply_arms, nullptr);
}

}  // namespace

norv_bool NORV_CALL xdr_accepted_reply(xdr_stream *stream, void *object)
{
    auto *reply = static_cast<accepted_reply *>(object);
    if (!xdr_opaque_auth(stream, &reply->verf) || !xdr_enumeration(stream, &reply->stat)) {
        return 0;
    }
    return accepted_outcome(stream, reply);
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
    auto *message = static_cast<rpc_msg *>(object);
    if (stream->direction != XD_DECODE)
        return xdr_unsigned32(stream, &message->xid) && reply_after_xid(stream, message) ? 1 : 0;
    // The usual reply is read in place when its words are in memory
    // already: a memory stream holds the identifier with them, a record
    // stream once the identifier, read first, has brought the fragment
    // header in. Everything else goes through the filters.
    uint32_t count = usual_header_bytes + 4;
    const int32_t *at = xdr_peek(stream, count);
    if (at != nullptr) {
        message->xid = load_big32(at);
        ++at;
    } else {
        if (!xdr_unsigned32(stream, &message->xid))
            return 0;
        count = usual_header_bytes;
        at = xdr_peek(stream, count);
    }
    if (at == nullptr || !usual_reply(at)) {
        // The identifier is still to be taken when it was only looked at.
        if (count != usual_header_bytes && !xdr_unsigned32(stream, &message->xid))
            return 0;
        return reply_after_xid(stream, message);
    }
    stream->ops->inline_buffer(stream, count);
    accepted_reply &accepted = message->body.reply.u.accepted;
    set_enum_word(message->mtype, REPLY);
    set_enum_word(message->body.reply.stat, MSG_ACCEPTED);
    set_enum_word(accepted.verf.flavor, static_cast<int32_t>(load_big32(at + 2)));
    accepted.verf.length = 0;
    set_enum_word(accepted.stat, static_cast<int32_t>(load_big32(at + 4)));
    return accepted_outcome(stream, &accepted);
}

}  // namespace norv
