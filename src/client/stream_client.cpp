// The stream client: calls are records on a connected stream socket. The
// call header is encoded once at creation; a call rewrites its identifier,
// writes one record and reads records until the reply with that identifier
// arrives. The client's call time bounds the whole call: every wait for
// data gets only what is left of it.
#include "client/stream_client.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "client/calls_in_flight.h"
#include "client/client_core.h"
#include "client/client_tables.h"
#include "client/timeout_ms.h"
#include "frame/alloc.h"
#include "frame/bounded_connect.h"
#include "frame/deadline.h"
#include "frame/diag.h"
#include "frame/locks.h"
#include "frame/thread_records.h"
#include "rpc/auth.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "transport/address.h"
#include "transport/rpcb_lookup.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

struct stream_private {
    sys::socket_t socket;
    int32_t slot;             // index into the stream client tables
    bool close_on_destroy;    // destroy closes socket
    norv_timeval call_time;   // the time a call may take, from sending to its reply
    bool call_time_fixed;     // call_time set by CTL_SET_TIMEOUT: calls' time-outs are ignored
    net_address server_addr;  // bytes: a heap copy of maxlen bytes
    rpc_error error;          // outcome of the last call
    alignas(4) uint8_t call_header[24];
    uint32_t header_len;     // bytes of call_header in use (20)
    xdr_stream stream;       // record stream over the connection
    bool resume_read;        // the last reply search ended in a failed read
    deadline reading;        // the end of the call in progress
    deadline sending;        // the end of its sends: never for a call without time of its own
    rpc_error *read_error;   // where receive_some reports: error, or the reading turn's own
    rpc_error *write_error;  // where send_all reports: error, or the sending call's own
    xdr_stream in_stream;    // the record stream's input side for calls in flight
    std::atomic<flight_table *> table;  // calls in flight; made by the first one
    uint32_t in_flight_limit;
};

stream_private *private_of(client_handle *client)
{
    return static_cast<stream_private *>(client->private_data);
}

// Waits for the socket to become readable (or writable) for what is left of
// the time until ends. false when the time is spent or the wait failed,
// with the call's error set; failing names the status of a failed wait.
bool wait_for_socket(stream_private *p, rpc_error *error, bool readable, const deadline &ends,
                     rpc_status failing)
{
    for (;;) {
        int ms = -1;
        if (!ends.is_never()) {
            int64_t left = ends.at_ms() - sys::monotonic_ms();
            if (left < 0) {
                error->status = RS_TIMED_OUT;
                return false;
            }
            ms = left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
        }
        int ready = readable ? sys::calls().wait_readable(p->socket, ms)
                             : sys::calls().wait_writable(p->socket, ms);
        if (ready > 0)
            return true;
        if (ready == 0) {
            error->status = RS_TIMED_OUT;
            return false;
        }
        int code = sys::last_socket_error();
        if (code == sys::wsa_eintr)
            continue;
        error->status = failing;
        error->u1.error_number = code;
        return false;
    }
}

// The record stream's input: waits for the socket alone, for what is left
// of the call's time, then takes what one receive gives. Once the time is
// spent nothing more is read, however much a server keeps sending.
int32_t receive_some(void *transport, void *buffer, int32_t count)
{
    auto *p = static_cast<stream_private *>(transport);
    if (count == 0)
        return 0;
    int received;
    do {
        if (!wait_for_socket(p, p->read_error, true, p->reading, RS_CANT_RECV))
            return -1;
        received = sys::calls().recv(p->socket, buffer, count);
        // A readiness that did not last (the socket is non-blocking) waits again.
    } while (received < 0 && sys::last_socket_error() == sys::wsa_ewouldblock);
    if (received < 0) {
        p->read_error->status = RS_CANT_RECV;
        p->read_error->u1.error_number = sys::last_socket_error();
        return -1;
    }
    if (received == 0) {
        p->read_error->status = RS_CANT_RECV;
        p->read_error->u1.error_number = sys::wsa_econnreset;
        return -1;
    }
    return received;
}

// The record stream's output: sends until every byte is out. The socket is
// non-blocking: a server that stops reading fills its buffer, and then each
// wait for room gets only what is left of the call's time.
int32_t send_all(void *transport, void *buffer, int32_t count)
{
    auto *p = static_cast<stream_private *>(transport);
    const char *at = static_cast<const char *>(buffer);
    int32_t left = count;
    while (left > 0) {
        int sent = sys::calls().send(p->socket, at, left);
        if (sent > 0) {
            at += sent;
            left -= sent;
            continue;
        }
        bool full = sent < 0 && sys::last_socket_error() == sys::wsa_ewouldblock;
        if (full && wait_for_socket(p, p->write_error, false, p->sending, RS_CANT_SEND))
            continue;
        if (!full) {
            p->write_error->status = RS_CANT_SEND;
            p->write_error->u1.error_number = sys::last_socket_error();
        }
        // Bytes of this write already on the connection cannot be taken
        // back: the record's framing there is lost.
        if (left < count)
            sys::shutdown_both(p->socket);
        return -1;
    }
    return count;
}

// Ends a call whose record could not be completed (its arguments failed to
// encode, or a send failed or ran out of time). The server must not receive
// it: the record is dropped, and when a part of it is already on the
// connection, the connection is broken off, so that the server sees it end
// inside a record rather than a call. status: the outcome when no socket
// call has set one.
rpc_status abandon_call(stream_private *p, rpc_error *error, rpc_status status)
{
    if (error->status == RS_SUCCESS)
        error->status = status;
    if (!xdrrec_drop_record(&p->stream))
        sys::shutdown_both(p->socket);
    return error->status;
}

// A call on a client without calls in flight, or a batched one (which
// reads nothing), with the busy flag held.
rpc_status vc_call_alone(client_handle *client, uint32_t procedure, xdr_filter args_filter,
                         void *args, xdr_filter results_filter, void *results, norv_timeval timeout)
{
    stream_private *p = private_of(client);
    xdr_stream *xs = &p->stream;
    int refreshes = refreshes_per_call;

    const deadline ends = deadline::after_ms(timeout_ms(p->call_time));
    bool no_time = timeout.tv_sec == 0 && timeout.tv_usec == 0;
    // The sends of a call without time of its own (a batched call, or one
    // sent without waiting for its reply) wait as long as the server takes
    // to read.
    p->sending = no_time ? deadline::never() : ends;
    bool send_now = !(results_filter == nullptr && no_time);
    if (send_now)
        p->reading = ends;

    rpc_msg reply;
    for (;;) {
        xs->direction = XD_ENCODE;
        p->error.status = RS_SUCCESS;
        uint32_t xid =
            next_xid(client_kind::stream, load_big32(p->call_header + header_xid_offset));
        store_big32(p->call_header + header_xid_offset, xid);
        auth_handle *auth = client->auth;
        if (!encode_call_prefix(xs, p->call_header, p->header_len, procedure, auth) ||
            !run_filter(args_filter, xs, args)) {
            return abandon_call(p, &p->error, RS_CANT_ENCODE_ARGS);
        }
        if (!xdrrec_mark_end(xs, send_now ? 1 : 0))
            return abandon_call(p, &p->error, RS_CANT_SEND);
        if (!send_now)
            return RS_SUCCESS;
        if (no_time) {
            p->error.status = RS_TIMED_OUT;
            return RS_TIMED_OUT;
        }

        // Records that are not replies, or replies to other calls, are
        // skipped; a failed read has recorded why it failed.
        xs->direction = XD_DECODE;
        opaque_auth *verifier = &reply.body.reply.u.accepted.verf;
        for (;;) {
            prepare_reply(&reply, xdr_void, nullptr);
            // Any identifier but the call's: a record too short to carry
            // one is not taken for this call's reply.
            reply.xid = ~xid;
            // After a search that failed in a read, the stream stands where
            // the read stopped, often before a record's first header: moving
            // to the next record from there would discard this call's reply.
            // Decoding goes on from that spot instead; the rest of a record
            // cut short there does not decode as this call's reply and is
            // skipped by the next pass.
            bool resume = p->resume_read;
            p->resume_read = false;
            if (!resume && !xdrrec_next_record(xs)) {
                if (p->error.status == RS_SUCCESS) {
                    // A fragment header of zeros: the framing is lost and
                    // no socket call failed.
                    p->error.status = RS_CANT_RECV;
                    p->error.u1.error_number = 0;
                }
                p->resume_read = true;
                return p->error.status;
            }
            if (!xdr_reply_message(xs, &reply)) {
                free_reply_verifier(&reply);
                if (p->error.status != RS_SUCCESS) {
                    p->resume_read = true;
                    return p->error.status;
                }
                // This call's reply, undecodable (an unknown rejection, an
                // oversized verifier): no other reply will come.
                if (reply.xid == xid) {
                    p->error.status = RS_CANT_DECODE_RES;
                    return RS_CANT_DECODE_RES;
                }
                continue;
            }
            if (reply.xid == xid)
                break;
            free_reply_verifier(&reply);
        }

        reply_to_error(&reply, &p->error);
        if (p->error.status == RS_SUCCESS) {
            if (verifier_accepted(auth, verifier, &p->error) && results_filter != nullptr &&
                !run_filter(results_filter, xs, results) && p->error.status == RS_SUCCESS) {
                p->error.status = RS_CANT_DECODE_RES;
            }
            free_reply_verifier(&reply);
            return p->error.status;
        }
        free_reply_verifier(&reply);
        if (!refresh_for_retry(client_kind::stream, p->error.status, &refreshes, auth, &reply))
            return p->error.status;
    }
}

rpc_status NORV_CALL vc_call(client_handle *client, uint32_t procedure, xdr_filter args_filter,
                             void *args, xdr_filter results_filter, void *results,
                             norv_timeval timeout)
{
    stream_private *p = private_of(client);
    busy_guard busy(stream_client_tables(), p->slot);
    flight_table *table = p->table.load(std::memory_order_acquire);
    bool batched = results_filter == nullptr && timeout.tv_sec == 0 && timeout.tv_usec == 0;
    if (table == nullptr) {
        if (!p->call_time_fixed && timeout_in_range(client_kind::stream, timeout))
            p->call_time = timeout;
        return vc_call_alone(client, procedure, args_filter, args, results_filter, results,
                             timeout);
    }
    {
        // The time-out is also read by calls begun on other threads.
        std::lock_guard<std::mutex> sending(flight_send_lock(table));
        if (!p->call_time_fixed && timeout_in_range(client_kind::stream, timeout))
            p->call_time = timeout;
        // A batched call reads nothing; it only joins the output buffer.
        if (batched)
            return vc_call_alone(client, procedure, args_filter, args, results_filter, results,
                                 timeout);
    }
    // A call on a client with calls in flight is one of them, so that
    // whichever thread reads hands each reply to its own call.
    bool no_time = timeout.tv_sec == 0 && timeout.tv_usec == 0;
    return call_in_flight(client, client_kind::stream, table, procedure, args_filter, args,
                          results_filter, results, no_time ? norv_timeval{0, 0} : p->call_time,
                          &p->error);
}

norv_bool NORV_CALL vc_free_results(client_handle *client, xdr_filter results_filter, void *results)
{
    stream_private *p = private_of(client);
    idle_guard idle(stream_client_tables(), p->slot);
    return free_results_with(&p->stream, p->table.load(std::memory_order_acquire) != nullptr,
                             results_filter, results);
}

void NORV_CALL vc_destroy(client_handle *client)
{
    stream_private *p = private_of(client);
    end_calls_in_flight(p->table.load(std::memory_order_acquire), stream_client_tables(), p->slot);
    idle_guard idle(stream_client_tables(), p->slot);
    release_client(client, stream_client_tables(), p->slot, p->close_on_destroy, p->socket,
                   &p->stream);
    mem_free(p->server_addr.bytes);
    mem_free(p);
}

norv_bool vc_control_held(stream_private *p, flight_table *table, uint32_t request, void *argument)
{
    const control_fields fields = {
        .kind = client_kind::stream,
        .header = p->call_header,
        .socket = p->socket,
        .close_on_destroy = &p->close_on_destroy,
        .server_bytes = p->server_addr.bytes,
        .server_len = p->server_addr.len,
        .in_flight_limit = &p->in_flight_limit,
    };
    norv_bool answer = 0;
    if (shared_control(fields, request, argument, &answer)) {
        if (answer && request == CTL_SET_IN_FLIGHT_LIMIT && table != nullptr)
            flight_set_limit(table, p->in_flight_limit);
        return answer;
    }
    switch (request) {
    case CTL_SET_TIMEOUT: {
        const auto *tv = static_cast<const norv_timeval *>(argument);
        if (!timeout_in_range(client_kind::stream, *tv))
            return 0;
        p->call_time = *tv;
        p->call_time_fixed = true;
        return 1;
    }
    case CTL_GET_TIMEOUT:
        *static_cast<norv_timeval *>(argument) = p->call_time;
        return 1;
    case CTL_GET_SVC_ADDR:
        // The client's own copy of the address, with the size it was given.
        *static_cast<net_address *>(argument) = p->server_addr;
        return 1;
    default:
        return 0;
    }
}

norv_bool NORV_CALL vc_control(client_handle *client, uint32_t request, void *argument)
{
    stream_private *p = private_of(client);
    busy_guard busy(stream_client_tables(), p->slot);
    flight_table *table = p->table.load(std::memory_order_acquire);
    if (table == nullptr)
        return vc_control_held(p, nullptr, request, argument);
    // The header and the time-out are also read by calls begun elsewhere.
    std::lock_guard<std::mutex> sending(flight_send_lock(table));
    return vc_control_held(p, table, request, argument);
}

// The calls in flight of a stream client share its connection: each is one
// record, and the replies come back as records in any order.
void vc_flight_send(client_handle *client, flight_table *table, norv_call *call, uint32_t procedure,
                    xdr_filter args_filter, const void *args, const deadline &sending,
                    rpc_error *failure)
{
    stream_private *p = private_of(client);
    xdr_stream *xs = &p->stream;
    xs->direction = XD_ENCODE;
    uint32_t xid = load_big32(p->call_header + header_xid_offset);
    do {
        xid = next_xid(client_kind::stream, xid);
    } while (!flight_register(table, call, xid));
    store_big32(p->call_header + header_xid_offset, xid);
    p->sending = sending;
    p->write_error = failure;
    bool marshalled;
    {
        std::lock_guard<std::mutex> held(flight_auth_lock(table));
        marshalled = encode_call_prefix(xs, p->call_header, p->header_len, procedure, client->auth);
    }
    // While another call waits to send, the record stays in the buffer and
    // goes out with that call's: one write for several calls.
    if (!marshalled || !args_filter(xs, const_cast<void *>(args))) {
        abandon_call(p, failure, RS_CANT_ENCODE_ARGS);
    } else if (!xdrrec_mark_end(xs, flight_sends_waiting(table) ? 0 : 1)) {
        abandon_call(p, failure, RS_CANT_SEND);
    }
    // The records other calls left in the buffer go out even when this
    // one's failed.
    if (failure->status != RS_SUCCESS)
        xdrrec_send_closed(xs);
    p->write_error = &p->error;
}

bool vc_flight_read(client_handle *client, flight_table *table, int wait_ms,
                    const deadline &record_end, rpc_error *failure)
{
    stream_private *p = private_of(client);
    xdr_stream *in = &p->in_stream;
    if (!xdrrec_input_buffered(in)) {
        int ready = flight_wait_readable(p->socket, wait_ms, failure);
        if (ready <= 0)
            return ready == 0;
    }
    rpc_error input{};
    p->read_error = &input;
    p->reading = record_end;
    bool healthy = true;
    do {
        if (!xdrrec_next_record(in)) {
            if (input.status == RS_SUCCESS) {
                // A fragment header of zeros: the framing is lost.
                input.status = RS_CANT_RECV;
                input.u1.error_number = 0;
            }
            healthy = false;
            break;
        }
        int32_t word = 0;
        if (!in->ops->get_long(in, &word)) {
            if (input.status != RS_SUCCESS) {
                healthy = false;
                break;
            }
            continue;  // a record too short to be a reply
        }
        if (!flight_deliver(table, client, in, static_cast<uint32_t>(word), &input)) {
            healthy = false;
            break;
        }
    } while (xdrrec_input_buffered(in));
    p->read_error = &p->error;
    if (!healthy)
        *failure = input;
    return healthy;
}

norv_timeval vc_flight_time(client_handle *client, const norv_timeval &timeout)
{
    stream_private *p = private_of(client);
    if (!p->call_time_fixed && timeout_in_range(client_kind::stream, timeout))
        return timeout;
    return p->call_time;
}

int32_t vc_flight_retry(client_handle *) { return 0; }

constexpr flight_transport stream_flight = {
    .send = vc_flight_send,
    .read = vc_flight_read,
    .resend = nullptr,
    .call_time = vc_flight_time,
    .retry_ms = vc_flight_retry,
};

// Initialised before any code runs; shared by every stream client.
client_ops vector_of_stream_clients = {
    .call = vc_call,
    .abort = abort_nothing,
    .get_error = last_error_of<stream_private>,
    .free_results = vc_free_results,
    .destroy = vc_destroy,
    .control = vc_control,
};

client_ops *stream_ops() { return &vector_of_stream_clients; }

// Connects the socket unless it already has a peer, waiting at most
// milliseconds for the connection. Runs without any lock: a host that never
// answers holds up only the thread that asked for it.
bool connect_once(sys::socket_t socket, const net_address *server, int32_t milliseconds)
{
    sys::sockaddr_any peer{};
    int peer_length = static_cast<int>(sizeof peer);
    if (sys::calls().getpeername(socket, &peer, &peer_length) == 0)
        return true;
    int code = sys::last_socket_error();
    if (code != sys::wsa_enotconn) {
        fail_creation(RS_SYSTEM_ERROR, code);
        return false;
    }
    sys::set_reuse_address(socket, true);
    if (sys::connect_within(socket, server->bytes, static_cast<int>(server->len), milliseconds) !=
        0) {
        code = sys::last_socket_error();
        uint16_t family = 0;
        uint16_t port = 0;
        if (server->len >= 4) {
            std::memcpy(&family, server->bytes, 2);
            std::memcpy(&port, server->bytes + 2, 2);
        }
        warn_socket_error("connect failed, family = %d, port = %d\n", family,
                          sys::net_to_host16(port));
        fail_creation(code == sys::wsa_etimedout ? RS_TIMED_OUT : RS_SYSTEM_ERROR, code);
        return false;
    }
    return true;
}

// Owns the parts of a client under construction until it is handed out.
struct stream_parts {
    client_handle *client = nullptr;
    stream_private *p = nullptr;
    int slot = -1;

    ~stream_parts()
    {
        if (p != nullptr) {
            if (slot >= 0) {
                lock_guard hold(LOCK_CLIENT_SLOTS);
                client_slot_free(stream_client_tables(), slot);
            }
            if (p->stream.ops != nullptr && p->stream.ops->destroy != nullptr)
                p->stream.ops->destroy(&p->stream);
            mem_free(p->server_addr.bytes);
        }
        mem_free(p);
        mem_free(client);
    }
};

}  // namespace

client_handle *clnt_vc_create(sys::socket_t socket, const net_address *server, uint32_t program,
                              uint32_t version, uint32_t send_size, uint32_t recv_size,
                              const norv_timeval *connect_timeout)
{
    if (server == nullptr || server->bytes == nullptr || server->len > server->maxlen) {
        fail_creation(RS_UNKNOWN_ADDRESS);
        return nullptr;
    }
    stream_parts parts;
    parts.client = static_cast<client_handle *>(mem_calloc(1, sizeof(client_handle)));
    parts.p = static_cast<stream_private *>(mem_calloc(1, sizeof(stream_private)));
    if (parts.client == nullptr || parts.p == nullptr) {
        log_to_stderr("%s : %s", "clnt_vc_create", "out of memory");
        fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
        return nullptr;
    }
    stream_private *p = parts.p;

    {
        lock_guard hold(LOCK_CLIENT_SLOTS);
        if (!client_tables_prepare(stream_client_tables())) {
            fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
            return nullptr;
        }
    }
    norv_timeval limit = connect_timeout != nullptr ? *connect_timeout
                                                    : norv_timeval{rpcb_default_timeout_seconds, 0};
    if (!connect_once(socket, server, timeout_ms(limit)))
        return nullptr;

    sock_info info{};
    if (!sockinfo_from_socket(socket, &info)) {
        fail_creation(RS_SYSTEM_ERROR, sys::last_socket_error());
        return nullptr;
    }
    // Sends must not block past a call's time when a server stops reading;
    // every receive waits for the socket first anyway.
    if (sys::set_nonblocking(socket, true) != 0) {
        fail_creation(RS_SYSTEM_ERROR, sys::last_socket_error());
        return nullptr;
    }

    p->socket = socket;
    p->close_on_destroy = false;
    int reason = 0;
    parts.slot = client_slot_take(stream_client_tables(), &reason);
    if (parts.slot < 0) {
        fail_creation(RS_SYSTEM_ERROR, reason);
        return nullptr;
    }
    p->slot = parts.slot;
    p->call_time = norv_timeval{0, 0};
    p->call_time_fixed = false;
    p->read_error = &p->error;
    p->write_error = &p->error;
    p->in_flight_limit = default_in_flight_limit;

    p->server_addr.bytes =
        static_cast<uint8_t *>(mem_calloc(server->maxlen != 0 ? server->maxlen : 1, 1));
    if (p->server_addr.bytes == nullptr) {
        fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
        return nullptr;
    }
    std::memcpy(p->server_addr.bytes, server->bytes, server->len);
    p->server_addr.maxlen = server->maxlen;
    p->server_addr.len = server->len;

    xdr_memory_create(&p->stream, p->call_header, sizeof p->call_header, XD_ENCODE);
    encode_call_header(&p->stream, stream_identifier_seed(server), program, version);
    p->header_len = p->stream.ops->get_position(&p->stream);
    if (p->stream.ops->destroy != nullptr)
        p->stream.ops->destroy(&p->stream);
    std::memset(&p->stream, 0, sizeof p->stream);

    auth_handle *auth = auth_none_create();
    if (auth == nullptr) {
        fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
        return nullptr;
    }

    // xdrrec_create reports a failure only by leaving the stream untouched.
    uint32_t sizes[2] = {send_size, recv_size};
    for (uint32_t &size : sizes) {
        size = static_cast<uint32_t>(client_buffer_size(info.family, info.protocol, size));
    }
    xdrrec_create(&p->stream, sizes[0], sizes[1], p, receive_some, send_all);
    if (p->stream.ops == nullptr) {
        fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
        return nullptr;
    }

    client_handle *client = parts.client;
    client->ops = stream_ops();
    client->private_data = p;
    client->auth = auth;
    parts.client = nullptr;
    parts.p = nullptr;
    return client;
}

flight_table *stream_flight_table(client_handle *client)
{
    if (client->ops != &vector_of_stream_clients)
        return nullptr;
    stream_private *p = private_of(client);
    // Encodings and the reading turn each take one side of the record
    // stream, so each has its own view of it.
    auto split_stream = [](client_handle *made) {
        stream_private *q = private_of(made);
        q->in_stream = q->stream;
        q->in_stream.direction = XD_DECODE;
    };
    return flight_table_of(client, p->table, stream_client_tables(), p->slot, client_kind::stream,
                           &stream_flight, 0, p->in_flight_limit, split_stream);
}

void stream_release_tables() { client_tables_release(stream_client_tables()); }

}  // namespace norv
