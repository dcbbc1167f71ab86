// RPC call and reply messages: the filters that move rpc_msg records and
// their opaque_auth credentials on and off a stream, and the mapping of a
// decoded reply onto the caller-visible rpc_error.
#pragma once

#include <cstdint>

#include "norv.h"

namespace norv {

// The largest credential or verifier body accepted on the wire.
inline constexpr uint32_t max_auth_bytes = 400;
// The RPC protocol version carried by every call.
inline constexpr uint32_t rpc_version = 2;
// xid, message type, RPC version, program and version: the bytes of a call
// that never change for one client.
inline constexpr uint32_t call_header_size = 20;

// {AUTH_NONE, null, 0}: the credential and verifier of calls that carry
// none, and what a caller puts into a reply's verifier before decoding.
extern const opaque_auth empty_credential;

// object: opaque_auth. Flavour, then the body as counted bytes of at most
// max_auth_bytes; a decode into a null body allocates it, XD_FREE frees it.
norv_bool NORV_CALL xdr_opaque_auth(xdr_stream *stream, void *object);

// object: rpc_msg. Sets mtype to CALL and rpcvers to 2, then encodes the
// 20-byte call header; fails in any direction but XD_ENCODE.
norv_bool NORV_CALL xdr_call_header(xdr_stream *stream, void *object);

// The procedure number and the null authenticator's credential and
// verifier: the bytes between a call's header and its arguments.
inline constexpr uint32_t null_auth_tail_bytes = 20;

// Writes header_len bytes of an encoded call header (none when 0), the
// procedure number and an empty AUTH_NONE credential and verifier, in place
// in the stream's buffer. false, with nothing written, when the stream does
// not grant the room inline; the caller then encodes through the stream.
bool put_call_prefix_null_auth(xdr_stream *stream, const uint8_t *header, uint32_t header_len,
                               uint32_t procedure);

// object: rpc_msg. A whole call message up to and including the verifier,
// in all three directions; uses the stream's inline area when granted.
norv_bool NORV_CALL xdr_call_message(xdr_stream *stream, void *object);

// object: rpc_msg. A reply message; on MSG_ACCEPTED with SUCCESS the
// results go through the accepted reply's results_filter, which the caller
// sets (with results_address and an empty verf) before decoding.
norv_bool NORV_CALL xdr_reply_message(xdr_stream *stream, void *object);

// The two arms of the reply body. object: accepted_reply, rejected_reply.
norv_bool NORV_CALL xdr_accepted_reply(xdr_stream *stream, void *object);
norv_bool NORV_CALL xdr_rejected_reply(xdr_stream *stream, void *object);

// Fills error from a decoded reply; fields that the outcome does not
// define are left as they were.
void reply_to_error(const rpc_msg *reply, rpc_error *error);

}  // namespace norv
