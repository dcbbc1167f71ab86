// Filters of the binding-service messages: the two address queries and the
// remote-call arguments and results. The remote-call arguments carry their
// own encoded length, which is only known after the arguments are encoded,
// so the encoder writes a placeholder and patches it afterwards.
#include "transport/rpcb_protocol.h"

#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace norv {

namespace {

constexpr uint32_t unbounded = 0xFFFFFFFFu;

using length_filter = norv_bool(NORV_CALL *)(xdr_stream *, void *);

// Encodes a placeholder length, the arguments, and then the real length
// over the placeholder, leaving the stream after the arguments.
norv_bool encode_counted_args(xdr_stream *stream, remote_call_args *args, length_filter filter)
{
    if (args->args_filter == nullptr) {
        return 0;
    }
    uint32_t length_position = stream->ops->get_position(stream);
    if (!filter(stream, &args->args_length)) {
        return 0;
    }
    uint32_t args_position = stream->ops->get_position(stream);
    if (!args->args_filter(stream, args->args)) {
        return 0;
    }
    uint32_t end_position = stream->ops->get_position(stream);
    args->args_length = end_position - args_position;
    if (!stream->ops->set_position(stream, length_position)) {
        return 0;
    }
    if (!filter(stream, &args->args_length)) {
        return 0;
    }
    return stream->ops->set_position(stream, end_position);
}

}  // namespace

norv_bool NORV_CALL xdr_pmap_getport_args(xdr_stream *stream, void *object)
{
    auto *mapping = static_cast<pmap_mapping *>(object);
    return xdr_u_long(stream, &mapping->prog) && xdr_u_long(stream, &mapping->vers) &&
           xdr_u_long(stream, &mapping->prot) && xdr_u_long(stream, &mapping->port);
}

norv_bool NORV_CALL xdr_rpcb_getaddr_args(xdr_stream *stream, void *object)
{
    auto *record = static_cast<rpcb_record *>(object);
    return xdr_unsigned32(stream, &record->r_prog) && xdr_unsigned32(stream, &record->r_vers) &&
           xdr_string(stream, &record->r_netid, unbounded) &&
           xdr_string(stream, &record->r_addr, unbounded) &&
           xdr_string(stream, &record->r_owner, unbounded);
}

norv_bool NORV_CALL xdr_pmap_callit_args(xdr_stream *stream, void *object)
{
    auto *args = static_cast<remote_call_args *>(object);
    if (stream->direction != XD_ENCODE) {
        // Nothing of the record belongs to the filter, so there is nothing to free.
        return stream->direction == XD_FREE;
    }
    if (!xdr_u_long(stream, &args->prog) || !xdr_u_long(stream, &args->vers) ||
        !xdr_u_long(stream, &args->proc)) {
        return 0;
    }
    return encode_counted_args(stream, args, xdr_u_long);
}

norv_bool NORV_CALL xdr_rpcb_callit_args(xdr_stream *stream, void *object)
{
    auto *args = static_cast<remote_call_args *>(object);
    if (stream->direction != XD_ENCODE) {
        return stream->direction == XD_FREE;
    }
    if (int32_t *words = stream->ops->inline_buffer(stream, 12)) {
        store_big32(words, args->prog);
        store_big32(words + 1, args->vers);
        store_big32(words + 2, args->proc);
    } else if (!xdr_unsigned32(stream, &args->prog) || !xdr_unsigned32(stream, &args->vers) ||
               !xdr_unsigned32(stream, &args->proc)) {
        return 0;
    }
    return encode_counted_args(stream, args, xdr_u_int);
}

norv_bool NORV_CALL xdr_pmap_callit_result(xdr_stream *stream, void *object)
{
    auto *result = static_cast<pmap_call_result *>(object);
    if (result->results_filter == nullptr) {
        return 0;
    }
    return xdr_reference(stream, &result->port_pointer, sizeof(uint32_t), xdr_u_long) &&
           xdr_u_long(stream, &result->results_length) &&
           result->results_filter(stream, result->results);
}

norv_bool NORV_CALL xdr_rpcb_callit_result(xdr_stream *stream, void *object)
{
    auto *result = static_cast<rpcb_call_result *>(object);
    if (result->results_filter == nullptr) {
        return 0;
    }
    // A caller's buffer bounds the text; only a text the decode allocates
    // may be as long as the wire allows.
    uint32_t maximum = unbounded;
    if (stream->direction == XD_DECODE && result->addr != nullptr) {
        maximum = rpcb_callit_addr_size - 1;
    }
    return xdr_string(stream, &result->addr, maximum) &&
           xdr_u_int(stream, &result->results_length) &&
           result->results_filter(stream, result->results);
}

}  // namespace norv
