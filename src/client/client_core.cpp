// The parts of a call that the stream and datagram clients share (see the
// header).
#include "client/client_core.h"

#include <cstring>

#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "transport/address.h"
#include "xdr/xdr.h"

namespace norv {

int32_t client_buffer_size(int32_t family, int32_t protocol, uint32_t requested)
{
    auto bounded = static_cast<int32_t>(requested > largest_buffer_request ? largest_buffer_request
                                                                           : requested);
    return transport_buffer_size(family, protocol, bounded);
}

void free_reply_verifier(rpc_msg *reply)
{
    if (enum_word(reply->body.reply.stat) != MSG_ACCEPTED)
        return;
    opaque_auth *verifier = &reply->body.reply.u.accepted.verf;
    if (verifier->body == nullptr)
        return;
    xdr_stream stream{};
    stream.direction = XD_FREE;
    xdr_opaque_auth(&stream, verifier);
    verifier->body = nullptr;
}

void prepare_reply(rpc_msg *reply, xdr_filter results_filter, void *results)
{
    std::memset(reply, 0, sizeof *reply);
    accepted_reply &accepted = reply->body.reply.u.accepted;
    accepted.verf = empty_credential;
    accepted.u.results.results_address = results;
    accepted.u.results.results_filter = results_filter;
}

bool decode_reply_body(xdr_stream *in, rpc_msg *reply)
{
    static const xdr_union_arm reply_arms[] = {
        {MSG_ACCEPTED, xdr_accepted_reply},
        {MSG_DENIED, xdr_rejected_reply},
        {-1, nullptr},
    };
    if (!xdr_enumeration(in, &reply->mtype) || enum_word(reply->mtype) != REPLY)
        return false;
    return xdr_discriminated_union(in, &reply->body.reply.stat, &reply->body.reply.u, reply_arms,
                                   nullptr) != 0;
}

}  // namespace norv
