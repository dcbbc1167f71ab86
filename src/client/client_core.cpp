// The parts of a call that the stream and datagram clients share (see the
// header).
#include "client/client_core.h"

#include <cstring>

#include "client/calls_in_flight.h"
#include "client/client_tables.h"
#include "frame/alloc.h"
#include "rpc/auth.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "transport/address.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace norv {

int32_t client_buffer_size(int32_t family, int32_t protocol, uint32_t requested)
{
    // The clamp is done unsigned, before the cast: 0x80000000 becomes 262144 instead of a negative
    // size, while 0 stays 0 and asks for the transport's default.
    auto bounded = static_cast<int32_t>(requested > largest_buffer_request ? largest_buffer_request
                                                                           : requested);
    return transport_buffer_size(family, protocol, bounded);
}

void free_verifier_body(opaque_auth *verifier)
{
    xdr_stream stream{};
    stream.direction = XD_FREE;
    xdr_opaque_auth(&stream, verifier);
    // A cleared body makes a second free_reply_verifier on the same reply skip the freeing.
    verifier->body = nullptr;
}

void prepare_reply(rpc_msg *reply, xdr_filter results_filter, void *results)
{
    // Zeroing must come before the fields below, which it would wipe. They are set in the accepted
    // arm before the reply's kind is known; decoding a denied reply overwrites that storage.
    std::memset(reply, 0, sizeof *reply);
    accepted_reply &accepted = reply->body.reply.u.accepted;
    accepted.verf = empty_credential;
    accepted.u.results.results_address = results;
    accepted.u.results.results_filter = results_filter;
}

bool decode_reply_body(xdr_stream *in, rpc_msg *reply)
{
    // The entry with the null filter ends the table. As the default arm is null too, a reply
    // status other than these two fails the decoding.
    static const xdr_union_arm reply_arms[] = {
        {MSG_ACCEPTED, xdr_accepted_reply},
        {MSG_DENIED, xdr_rejected_reply},
        {-1, nullptr},
    };
    // The identifier has been read by now, so the stream stands at the message type. It is checked
    // first because the body of a CALL has another layout.
    if (!xdr_enumeration(in, &reply->mtype) || enum_word(reply->mtype) != REPLY)
        return false;
    return xdr_discriminated_union(in, &reply->body.reply.stat, &reply->body.reply.u, reply_arms,
                                   nullptr) != 0;
}

bool refresh_for_retry(client_kind kind, rpc_status status, int *left, auth_handle *auth,
                       rpc_msg *reply)
{
    if (*left == 0 || !refresh_wanted(kind, status))
        return false;
    // Counted before the authenticator is asked, so a refresh it declines uses up one as well.
    // Starting from 2, a call is sent at most three times.
    --*left;
    return auth->ops->refresh(auth, reply) != 0;
}

void NORV_CALL abort_nothing(client_handle *) {}

bool encode_call_header(xdr_stream *xs, uint32_t xid, uint32_t program, uint32_t version)
{
    rpc_msg header{};
    header.xid = xid;
    header.body.call.prog = program;
    header.body.call.vers = version;
    return xdr_call_header(xs, &header) != 0;
}

bool encode_call_prefix_through_stream(xdr_stream *xs, const uint8_t *header, uint32_t header_len,
                                       uint32_t procedure, auth_handle *auth)
{
    // put_long takes a signed word; the cast keeps the 32 bits, so procedure numbers from
    // 0x80000000 up encode unchanged.
    auto procedure_unit = static_cast<int32_t>(procedure);
    // The operands run in wire order and stop at the first failure, which can leave part of the
    // prefix in the stream.
    return (header_len == 0 || xs->ops->put_bytes(xs, header, header_len)) &&
           xs->ops->put_long(xs, &procedure_unit) && auth->ops->marshal(auth, xs);
}

bool shared_control(const control_fields &fields, uint32_t request, void *argument,
                    norv_bool *answer)
{
    *answer = 1;
    // Handled before the null test because these two requests take no argument.
    if (request == CTL_SET_FD_CLOSE || request == CTL_SET_FD_NCLOSE) {
        *fields.close_on_destroy = request == CTL_SET_FD_CLOSE;
        return true;
    }
    // Returns true with answer 0, also for requests unknown here, so the client's own cases are
    // reached with a non-null argument.
    if (argument == nullptr) {
        *answer = 0;
        return true;
    }
    auto word = [&]() -> uint32_t & { return *static_cast<uint32_t *>(argument); };
    switch (request) {
    case CTL_GET_SERVER_ADDR:
        // The caller's buffer must have room for server_len bytes; no length is passed in to check
        // against.
        std::memcpy(argument, fields.server_bytes, fields.server_len);
        return true;
    case CTL_GET_FD:
        *static_cast<sys::socket_t *>(argument) = fields.socket;
        return true;
    case CTL_GET_XID:
        word() = load_big32(fields.header + header_xid_offset);
        return true;
    case CTL_SET_XID:
        // Stores the neighbour that the next step turns into the wanted value: for 100 a stream
        // client stores 101 and steps down, a datagram client stores 99 and steps up. CTL_GET_XID
        // before the next call therefore reads 101 or 99.
        store_big32(fields.header + header_xid_offset, xid_before(fields.kind, word()));
        return true;
    case CTL_GET_VERS:
        word() = load_big32(fields.header + header_vers_offset);
        return true;
    case CTL_SET_VERS:
        store_big32(fields.header + header_vers_offset, word());
        return true;
    case CTL_GET_PROG:
        word() = load_big32(fields.header + header_prog_offset);
        return true;
    case CTL_SET_PROG:
        store_big32(fields.header + header_prog_offset, word());
        return true;
    case CTL_SET_IN_FLIGHT_LIMIT:
        // 65536 is still accepted; 0 or 65537 is answered with 0 and leaves the stored limit as it
        // was.
        if (word() == 0 || word() > largest_in_flight_limit)
            *answer = 0;
        else
            *fields.in_flight_limit = word();
        return true;
    case CTL_GET_IN_FLIGHT_LIMIT:
        word() = *fields.in_flight_limit;
        return true;
    default:
        return false;
    }
}

norv_bool free_results_with(xdr_stream *own, bool calls_in_flight, xdr_filter results_filter,
                            void *results)
{
    if (calls_in_flight) {
        // The client's own stream may be in use by another thread's encoding, and changing its
        // direction would turn that encoding into freeing.
        xdr_stream freeing{};
        freeing.direction = XD_FREE;
        return results_filter(&freeing, results);
    }
    own->direction = XD_FREE;
    return results_filter(own, results);
}

void end_calls_in_flight(flight_table *table, client_slot_tables &tables, int32_t slot)
{
    if (table == nullptr)
        return;
    // Interrupting comes before the wait for the client to be idle, so the host's calls complete
    // at once, while those of call_in_flight run on to their end. Detaching needs the idle client
    // that busy holds.
    flight_table_interrupt(table);
    busy_guard busy(tables, slot);
    flight_table_detach(table);
}

void release_client(client_handle *client, client_slot_tables &tables, int32_t slot,
                    bool close_socket, sys::socket_t socket, xdr_stream *stream)
{
    if (close_socket && socket != sys::invalid_socket)
        sys::close_socket(socket);
    client_slot_free(tables, slot);
    // A zeroed stream that was not created has null ops and nothing to destroy.
    if (stream->ops != nullptr && stream->ops->destroy != nullptr)
        stream->ops->destroy(stream);
    // The texts are reached through the handle, so they go before it.
    free_handle_texts(client);
    mem_free(client);
}

rpc_status call_in_flight(client_handle *client, client_kind kind, flight_table *table,
                          uint32_t procedure, xdr_filter args_filter, void *args,
                          xdr_filter results_filter, void *results, norv_timeval time,
                          rpc_error *last)
{
    int refreshes = refreshes_per_call;
    // Each round begins a new call under a new identifier with the same arguments, so args must
    // stay valid until the last one ends.
    for (;;) {
        rpc_error outcome{};
        // The first false says time is already resolved; the second keeps destroy from
        // interrupting this call.
        norv_call *call = flight_begin(table, client, procedure, args_filter, args, results_filter,
                                       results, time, false, false, &outcome);
        // Left unset because it is read only when replied is true, and then flight_end has filled
        // it.
        rpc_msg reply;
        bool replied = false;
        if (call != nullptr)
            flight_end(call, &outcome, &reply, &replied);
        *last = outcome;
        // A failed send or a time-out has no reply header to refresh from, so it returns here for
        // both client kinds, even though the stream rule would offer any failure.
        if (!replied || !refresh_for_retry(kind, outcome.status, &refreshes, client->auth, &reply))
            return outcome.status;
    }
}

flight_table *flight_table_of(client_handle *client, std::atomic<flight_table *> &table,
                              client_slot_tables &tables, int32_t slot, client_kind kind,
                              const flight_transport *transport, uint32_t request_capacity,
                              uint32_t limit, void (*made)(client_handle *client))
{
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished table, its limit and what made prepared, without taking the guard.
    flight_table *existing = table.load(std::memory_order_acquire);
    if (existing != nullptr)
        return existing;
    busy_guard busy(tables, slot);
    // Another thread may have made the table while this one waited for the client to be idle;
    // without this second look there would be two.
    existing = table.load(std::memory_order_acquire);
    if (existing != nullptr)
        return existing;
    flight_table *created = flight_table_create(client, kind, transport, request_capacity);
    // Nothing is published on failure, so a later call tries again.
    if (created == nullptr)
        return nullptr;
    flight_set_limit(created, limit);
    // Must run before the store, since other threads use the table without the guard once they can
    // see it.
    if (made != nullptr)
        made(client);
    table.store(created, std::memory_order_release);
    return created;
}

int flight_wait_readable(sys::socket_t socket, int wait_ms, rpc_error *failure)
{
    int ready = sys::calls().wait_readable(socket, wait_ms);
    if (ready > 0)
        return 1;
    if (ready == 0)
        return 0;
    // Read right after the failed wait, before another socket call can replace the code.
    int code = sys::last_socket_error();
    // A signal counts as a wait without data; reporting it as -1 would fail the connection for the
    // calls in flight.
    if (code == sys::wsa_eintr)
        return 0;
    failure->status = RS_CANT_RECV;
    failure->u1.error_number = code;
    return -1;
}

}  // namespace norv
