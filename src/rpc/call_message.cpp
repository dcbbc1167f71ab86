// Call messages: the constant 20-byte header a client encodes once, and the
// whole call up to the verifier. Encode and decode first try one inline
// area of the stream and store the units directly; streams that refuse it
// (unaligned memory, a record stream near a fragment boundary) go through
// the per-field filters, which produce and accept the same bytes.
#include <cstring>

#include "frame/alloc.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

constexpr uint32_t round_up4(uint32_t length) { return (length + 3u) & ~3u; }

uint8_t *store_unit(uint8_t *at, uint32_t value)
{
    store_big32(at, value);
    return at + 4;
}

const uint8_t *load_unit(const uint8_t *at, uint32_t *value)
{
    *value = load_big32(at);
    return at + 4;
}

uint8_t *store_auth(uint8_t *at, const opaque_auth &auth)
{
    at = store_unit(at, static_cast<uint32_t>(enum_word(auth.flavor)));
    at = store_unit(at, auth.length);
    if (auth.length != 0) {
        std::memcpy(at, auth.body, auth.length);
    }
    uint32_t padded = round_up4(auth.length);
    std::memset(at + auth.length, 0, padded - auth.length);
    return at + padded;
}

norv_bool general_path(xdr_stream *stream, rpc_msg *message)
{
    call_body &call = message->body.call;
    if (!xdr_unsigned32(stream, &message->xid) || !xdr_enumeration(stream, &message->mtype) ||
        enum_word(message->mtype) != CALL) {
        return 0;
    }
    if (!xdr_unsigned32(stream, &call.rpcvers) || call.rpcvers != rpc_version) {
        return 0;
    }
    if (!xdr_unsigned32(stream, &call.prog) || !xdr_unsigned32(stream, &call.vers) ||
        !xdr_unsigned32(stream, &call.proc)) {
        return 0;
    }
    if (!xdr_opaque_auth(stream, &call.cred)) {
        return 0;
    }
    return xdr_opaque_auth(stream, &call.verf);
}

norv_bool encode_inline(xdr_stream *stream, rpc_msg *message, bool *granted)
{
    const call_body &call = message->body.call;
    uint32_t size = 40 + round_up4(call.cred.length) + round_up4(call.verf.length);
    auto *area = reinterpret_cast<uint8_t *>(stream->ops->inline_buffer(stream, size));
    *granted = area != nullptr;
    if (area == nullptr) {
        return 0;
    }
    area = store_unit(area, message->xid);
    area = store_unit(area, static_cast<uint32_t>(enum_word(message->mtype)));
    if (enum_word(message->mtype) != CALL) {
        return 0;
    }
    area = store_unit(area, call.rpcvers);
    if (call.rpcvers != rpc_version) {
        return 0;
    }
    area = store_unit(area, call.prog);
    area = store_unit(area, call.vers);
    area = store_unit(area, call.proc);
    area = store_auth(area, call.cred);
    store_auth(area, call.verf);
    return 1;
}

// The body of a credential or verifier whose length has been read: from an
// inline area when the stream grants one, else through the filter.
norv_bool decode_body(xdr_stream *stream, opaque_auth *auth)
{
    if (auth->length == 0) {
        return 1;
    }
    if (auth->length > max_auth_bytes) {
        return 0;
    }
    if (auth->body == nullptr) {
        auth->body = static_cast<uint8_t *>(mem_calloc(auth->length, 1));
        if (auth->body == nullptr) {
            return 0;
        }
    }
    auto *area = reinterpret_cast<const uint8_t *>(
        stream->ops->inline_buffer(stream, round_up4(auth->length)));
    if (area == nullptr) {
        return xdr_fixed_opaque(stream, auth->body, auth->length);
    }
    std::memcpy(auth->body, area, auth->length);
    return 1;
}

norv_bool decode_inline(xdr_stream *stream, rpc_msg *message, bool *granted)
{
    call_body &call = message->body.call;
    auto *area = reinterpret_cast<const uint8_t *>(stream->ops->inline_buffer(stream, 32));
    *granted = area != nullptr;
    if (area == nullptr) {
        return 0;
    }
    uint32_t unit = 0;
    area = load_unit(area, &message->xid);
    area = load_unit(area, &unit);
    set_enum_word(message->mtype, static_cast<int32_t>(unit));
    if (unit != CALL) {
        return 0;
    }
    area = load_unit(area, &call.rpcvers);
    if (call.rpcvers != rpc_version) {
        return 0;
    }
    area = load_unit(area, &call.prog);
    area = load_unit(area, &call.vers);
    area = load_unit(area, &call.proc);
    area = load_unit(area, &unit);
    set_enum_word(call.cred.flavor, static_cast<int32_t>(unit));
    load_unit(area, &call.cred.length);
    if (!decode_body(stream, &call.cred)) {
        return 0;
    }

    auto *verifier = reinterpret_cast<const uint8_t *>(stream->ops->inline_buffer(stream, 8));
    if (verifier != nullptr) {
        verifier = load_unit(verifier, &unit);
        set_enum_word(call.verf.flavor, static_cast<int32_t>(unit));
        load_unit(verifier, &call.verf.length);
    } else if (!xdr_enumeration(stream, &call.verf.flavor) ||
               !xdr_u_int(stream, &call.verf.length)) {
        return 0;
    }
    return decode_body(stream, &call.verf);
}

}  // namespace

norv_bool NORV_CALL xdr_call_header(xdr_stream *stream, void *object)
{
    auto *message = static_cast<rpc_msg *>(object);
    call_body &call = message->body.call;
    message->mtype = CALL;
    call.rpcvers = rpc_version;
    if (stream->direction != XD_ENCODE) {
        return 0;
    }
    return xdr_unsigned32(stream, &message->xid) && xdr_enumeration(stream, &message->mtype) &&
                   xdr_unsigned32(stream, &call.rpcvers) && xdr_unsigned32(stream, &call.prog) &&
                   xdr_unsigned32(stream, &call.vers)
               ? 1
               : 0;
}

norv_bool NORV_CALL xdr_call_message(xdr_stream *stream, void *object)
{
    auto *message = static_cast<rpc_msg *>(object);
    bool granted = false;
    if (stream->direction == XD_ENCODE) {
        const call_body &call = message->body.call;
        // Checked before the area is asked for, so that an oversized body
        // neither overflows the size nor leaves the stream advanced.
        if (call.cred.length > max_auth_bytes || call.verf.length > max_auth_bytes) {
            return 0;
        }
        norv_bool result = encode_inline(stream, message, &granted);
        if (granted) {
            return result;
        }
    } else if (stream->direction == XD_DECODE) {
        norv_bool result = decode_inline(stream, message, &granted);
        if (granted) {
            return result;
        }
    }
    return general_path(stream, message);
}

bool put_call_prefix_null_auth(xdr_stream *stream, const uint8_t *header, uint32_t header_len,
                               uint32_t procedure)
{
    auto *at = reinterpret_cast<uint8_t *>(
        stream->ops->inline_buffer(stream, header_len + null_auth_tail_bytes));
    if (at == nullptr)
        return false;
    // Copies of constant length, which compile to a few moves.
    if (header_len == call_header_size) {
        std::memcpy(at, header, call_header_size);
        at += call_header_size;
    } else if (header_len != 0) {
        std::memcpy(at, header, header_len);
        at += header_len;
    }
    store_big32(at, procedure);
    // Flavour AUTH_NONE and length 0, for the credential and the verifier.
    std::memset(at + 4, 0, null_auth_tail_bytes - 4);
    return true;
}

}  // namespace norv
