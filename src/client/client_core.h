// What the stream and datagram clients share: the layout of the pre-encoded
// call header, the stepping of transaction identifiers, the range checks of
// time-outs, the refresh rule, buffer sizing and the release of a decoded
// verifier. Each client keeps only what its transport makes different.
#pragma once

#include <cstdint>

#include "norv.h"

namespace norv {

// Offsets of the words of the 20-byte call header (RFC 5531: xid, CALL,
// RPC version, program, version), which both clients encode once at
// creation and patch in place.
inline constexpr uint32_t header_xid_offset = 0;
inline constexpr uint32_t header_prog_offset = 12;
inline constexpr uint32_t header_vers_offset = 16;

// The kinds differ where callers can see it, and each keeps its own rule.
enum class client_kind { stream, datagram };

// The identifier in the header is that of the last call; the next call
// steps it first. Stream clients step down and datagram clients up, as
// they always have: CTL_GET_XID and CTL_SET_XID are defined on the stored
// value, so programs that predict identifiers depend on the direction.
inline uint32_t next_xid(client_kind kind, uint32_t last)
{
    return kind == client_kind::stream ? last - 1 : last + 1;
}
// The value to store so that the next call carries xid (CTL_SET_XID).
inline uint32_t xid_before(client_kind kind, uint32_t xid)
{
    return kind == client_kind::stream ? xid + 1 : xid - 1;
}

// A time-out the client accepts from a call or CTL_SET_TIMEOUT. The
// datagram client also takes -1 in either field: its stored time-out uses
// tv_usec -1 for "not set", and setting it so is how a caller unsets it.
inline bool timeout_in_range(client_kind kind, const norv_timeval &tv)
{
    const int32_t lowest = kind == client_kind::stream ? 0 : -1;
    return tv.tv_sec >= lowest && tv.tv_sec <= 100000000 && tv.tv_usec >= lowest &&
           tv.tv_usec <= 1000000;
}

// Whether a failed call may ask its authenticator for a refresh. The stream
// client offers any failure to the authenticator (which decides whether a
// new credential could help); the datagram client only an authentication
// error, so that a lost or refused datagram is never sent again under a
// new identifier.
inline bool refresh_wanted(client_kind kind, rpc_status status)
{
    return kind == client_kind::stream ? status != RS_SUCCESS : status == RS_AUTH_ERROR;
}

// Requests above this are taken as this before the transport's sizing.
inline constexpr uint32_t largest_buffer_request = 262144;

// A buffer size of the transport for a request (0: its default), as
// transport_buffer_size gives it; 0 or less when the transport has none.
int32_t client_buffer_size(int32_t family, int32_t protocol, uint32_t requested);

// Frees the verifier body that decoding an accepted reply allocated and
// clears it. A denied reply keeps other fields in the same storage, so only
// an accepted one has a verifier to free.
void free_reply_verifier(rpc_msg *reply);

// Readies a reply record for decoding: an empty accepted verifier, and the
// results decoded by filter into results (xdr_void: stop after the header).
void prepare_reply(rpc_msg *reply, xdr_filter results_filter, void *results);

// Decodes what follows a reply's identifier: the message type, which must
// be REPLY, and the reply body, with the results as prepare_reply set them.
bool decode_reply_body(xdr_stream *in, rpc_msg *reply);

}  // namespace norv
