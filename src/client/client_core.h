// What the stream and datagram clients share: the layout of the pre-encoded
// call header, the stepping of transaction identifiers, the range checks of
// time-outs, the refresh rule, buffer sizing, the release of a decoded
// verifier, the control requests that read alike, freeing results, the end
// of destroy and the way a call goes through calls in flight. Each client
// keeps only what its transport makes different.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/locks.h"
#include "frame/sys.h"
#include "norv.h"
#include "rpc/auth.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"

namespace norv {

struct flight_table;
struct flight_transport;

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

// The refreshes one call may ask of its authenticator.
inline constexpr int refreshes_per_call = 2;

// After a call the server refused: whether to send it again under a
// refreshed credential. Counts the call's refreshes down in *left; the
// client's rule decides which failures are offered to the authenticator,
// which decides whether a new credential could help.
bool refresh_for_retry(client_kind kind, rpc_status status, int *left, auth_handle *auth,
                       rpc_msg *reply);

// Requests above this are taken as this before the transport's sizing.
inline constexpr uint32_t largest_buffer_request = 262144;

// A buffer size of the transport for a request (0: its default), as
// transport_buffer_size gives it; 0 or less when the transport has none.
int32_t client_buffer_size(int32_t family, int32_t protocol, uint32_t requested);

// Frees the verifier body that decoding an accepted reply allocated and
// clears it. A denied reply keeps other fields in the same storage, so only
// an accepted one has a verifier to free. Most verifiers have no body, so
// the look is inline and only a body's freeing is a call.
void free_verifier_body(opaque_auth *verifier);
inline void free_reply_verifier(rpc_msg *reply)
{
    if (enum_word(reply->body.reply.stat) == MSG_ACCEPTED &&
        reply->body.reply.u.accepted.verf.body != nullptr)
        free_verifier_body(&reply->body.reply.u.accepted.verf);
}

// Readies a reply record for decoding: an empty accepted verifier, and the
// results decoded by filter into results (xdr_void: stop after the header).
void prepare_reply(rpc_msg *reply, xdr_filter results_filter, void *results);

// Decodes what follows a reply's identifier: the message type, which must
// be REPLY, and the reply body, with the results as prepare_reply set them.
bool decode_reply_body(xdr_stream *in, rpc_msg *reply);

// Encodes the call header (identifier, CALL, RPC version, program, version)
// at the stream's position; false when it does not fit.
bool encode_call_header(xdr_stream *xs, uint32_t xid, uint32_t program, uint32_t version);

// Encodes a call up to its arguments: header_len bytes of the client's
// encoded call header (none when 0: the header is in place already), the
// procedure, and the authenticator's credential and verifier. With the
// shared null authenticator, whose part never changes, all of it is copied
// in place in one go where the stream grants the room.
bool encode_call_prefix_through_stream(xdr_stream *xs, const uint8_t *header, uint32_t header_len,
                                       uint32_t procedure, auth_handle *auth);
inline bool encode_call_prefix(xdr_stream *xs, const uint8_t *header, uint32_t header_len,
                               uint32_t procedure, auth_handle *auth)
{
    return (auth_is_shared_none(auth) &&
            put_call_prefix_null_auth(xs, header, header_len, procedure)) ||
           encode_call_prefix_through_stream(xs, header, header_len, procedure, auth);
}

// Runs an argument or result filter; xdr_void, which has nothing to do and
// cannot fail, is not called.
inline bool run_filter(xdr_filter filter, xdr_stream *xs, void *object)
{
    return filter == xdr_void || filter(xs, object) != 0;
}

// Checks the verifier of an accepted reply; a refused one makes the call's
// outcome RS_AUTH_ERROR with AUTH_INVALIDRESP.
inline bool verifier_accepted(auth_handle *auth, opaque_auth *verifier, rpc_error *error)
{
    if (auth->ops->validate(auth, verifier))
        return true;
    error->status = RS_AUTH_ERROR;
    error->u1.auth_reason = AUTH_INVALIDRESP;
    return false;
}

// ops->abort of both clients: a call cannot be aborted from outside.
void NORV_CALL abort_nothing(client_handle *client);

// ops->get_error of both clients: the outcome of the last call, which each
// keeps in its private part's error field.
template <class Private>
void NORV_CALL last_error_of(client_handle *client, rpc_error *error)
{
    *error = static_cast<const Private *>(client->private_data)->error;
}

// The fields of a client that the shared control requests read and change.
// The requests that differ stay with each client: the time-outs (the
// datagram client has two, and an unset total one), CTL_GET_SVC_ADDR (the
// stream client hands out its own copy of the address, the datagram client
// its address field with that field's size as maxlen), and the datagram
// client's address, asynchronous and connect options.
struct control_fields {
    client_kind kind;
    uint8_t *header;  // the pre-encoded call header
    sys::socket_t socket;
    bool *close_on_destroy;
    const uint8_t *server_bytes;
    uint32_t server_len;
    uint32_t *in_flight_limit;
};

// Answers the control requests both clients answer alike, and a null
// argument for every request that needs one. true when the request was
// answered, with the answer in *answer; false leaves it to the client.
// CTL_SET_IN_FLIGHT_LIMIT only stores the limit: each client hands it to its
// table of calls in flight under its own locks.
bool shared_control(const control_fields &fields, uint32_t request, void *argument,
                    norv_bool *answer);

// ops->free_results of both clients, with the client idle: the client's own
// stream turned to freeing, or, while calls in flight may be encoding on
// that stream, a stream of its own (freeing needs nothing but the
// direction).
norv_bool free_results_with(xdr_stream *own, bool calls_in_flight, xdr_filter results_filter,
                            void *results);

// The first step of destroy: ends the calls in flight of a client that has
// a table, and lets the table go once no call of the client's own runs.
void end_calls_in_flight(flight_table *table, client_slot_tables &tables, int32_t slot);

// The rest of destroy, with the client idle (LOCK_CLIENT_SLOTS held): closes
// the socket when the client owns it, gives the slot back, destroys the
// client's stream and frees the handle's texts and the handle. The client's
// private parts are its own to free.
void release_client(client_handle *client, client_slot_tables &tables, int32_t slot,
                    bool close_socket, sys::socket_t socket, xdr_stream *stream);

// A call made through the client's table of calls in flight, with the
// client's refresh rule: time is the call's time as the client's rules give
// it. The outcome is also stored in *last (the client's last error).
rpc_status call_in_flight(client_handle *client, client_kind kind, flight_table *table,
                          uint32_t procedure, xdr_filter args_filter, void *args,
                          xdr_filter results_filter, void *results, norv_timeval time,
                          rpc_error *last);

// The client's table of calls in flight, made by the first call begun on
// it while the client is idle (no call of its own reads the socket). made,
// when not null, readies the client's other parts for the table before it
// is published. Null when memory runs out.
flight_table *flight_table_of(client_handle *client, std::atomic<flight_table *> &table,
                              client_slot_tables &tables, int32_t slot, client_kind kind,
                              const flight_transport *transport, uint32_t request_capacity,
                              uint32_t limit, void (*made)(client_handle *client));

// The wait of a reading turn of calls in flight. 1: the socket is
// readable; 0: the wait ended without data (its time passed or a signal
// came); -1: the wait failed, with *failure set.
int flight_wait_readable(sys::socket_t socket, int wait_ms, rpc_error *failure);

}  // namespace norv
