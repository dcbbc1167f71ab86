// The datagram client: each call is one datagram, sent again at the retry
// interval until a reply from the server with the call's identifier arrives
// or the call's total time is spent. The call header sits at the start of
// the send buffer, encoded once; the record and both buffers are one block.
#include "client/datagram_client.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "client/calls_in_flight.h"
#include "client/client_core.h"
#include "client/client_tables.h"
#include "client/timeout_ms.h"
#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/locks.h"
#include "frame/thread_records.h"
#include "rpc/auth.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "transport/address.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

struct alignas(8) datagram_private {
    sys::socket_t socket;
    int32_t slot;           // index into the datagram client tables
    bool close_on_destroy;  // destroy closes socket
    sys::sockaddr_any server_address;
    uint32_t server_address_len;
    norv_timeval retry_timeout;  // interval between transmissions
    norv_timeval total_timeout;  // time of every call; tv_usec -1: not set
    rpc_error error;             // outcome of the last call
    xdr_stream send_stream;      // over send_buffer
    uint32_t header_len;         // send_stream position after the call header
    uint32_t send_size;
    uint8_t *send_buffer;  // follows the receive buffer in the same block
    uint32_t recv_size;
    int32_t async;   // 1: any datagram is the reply; a null argument filter sends nothing
    bool connect;    // connect the socket before the next call
    bool connected;  // the socket is connected to server_address
    std::atomic<flight_table *> table;  // calls in flight; made by the first one
    uint32_t in_flight_limit;
};
static_assert(sizeof(datagram_private) % 8 == 0);

datagram_private *private_of(client_handle *client)
{
    return static_cast<datagram_private *>(client->private_data);
}

uint8_t *recv_buffer(datagram_private *p) { return reinterpret_cast<uint8_t *>(p + 1); }

// A reply counts only when it comes from the address the call went to:
// family, address and port for the two IP families, every byte otherwise.
bool from_server(const datagram_private *p, const sys::sockaddr_any &from, int from_length)
{
    const sys::sockaddr_any &to = p->server_address;
    if (from_length < 2 || from.family != to.family)
        return false;
    // Family, port and address are the first 8 bytes of an IPv4 address.
    if (to.family == sys::af_inet)
        return from_length >= 8 && std::memcmp(from.bytes, to.bytes, 8) == 0;
    if (to.family == sys::af_inet6)
        return from_length >= 24 && from.in6.port == to.in6.port &&
               std::memcmp(from.in6.addr, to.in6.addr, sizeof to.in6.addr) == 0;
    return static_cast<uint32_t>(from_length) == p->server_address_len &&
           std::memcmp(from.bytes, to.bytes, p->server_address_len) == 0;
}

// Ends the socket's association with the server, if it has one.
bool dissolve(datagram_private *p)
{
    if (!p->connected)
        return true;
    if (sys::dissolve_association(p->socket) != 0)
        return false;
    p->connected = false;
    return true;
}

// Connects the socket to the server when the client was asked to and it is
// not connected yet. false with *failure set when connecting failed; the
// caller marks the socket connected.
bool connect_if_asked(datagram_private *p, rpc_error *failure, bool *now_connected)
{
    *now_connected = false;
    if (!p->connect || p->connected)
        return true;
    if (sys::calls().connect(p->socket, &p->server_address,
                             static_cast<int>(p->server_address_len)) != 0) {
        failure->status = RS_CANT_SEND;
        failure->u1.error_number = sys::last_socket_error();
        return false;
    }
    *now_connected = true;
    return true;
}

// Waiting for the reply during one retry interval. A reply longer than the
// receive buffer is cut: it cannot be decoded whole.
enum class wait_outcome { reply, cut_reply, interval_over, failed };

// Waits up to one retry interval, bounded by the remaining time, for the
// reply, and leaves it in the receive buffer. A datagram that is not the
// reply (too short, from another sender, for another call) is dropped and
// the wait goes on for the rest of the interval, charged only with the time
// it actually took: a stray datagram must neither end the call early nor
// bring a retransmission, or any sender on the path could do either. A
// datagram longer than the buffer goes through the same checks on its
// first bytes, so only the call's own reply can fail the call. With no
// remaining time the socket is read once. The wait that brought the reply
// is not charged here, as the call usually ends with it: *reply_wait_began
// tells when it began (no_charge after a single read), for a caller that
// goes on.
constexpr int64_t no_charge = INT64_MIN;

wait_outcome await_reply(datagram_private *p, int64_t *remaining, int32_t retry, int *received,
                         int64_t *reply_wait_began)
{
    int64_t interval = std::min<int64_t>(*remaining, retry);
    const bool read_once = interval <= 0;
    for (;;) {
        int64_t started = read_once ? no_charge : sys::monotonic_ms();
        if (!read_once) {
            int ready = sys::calls().wait_readable(p->socket, static_cast<int>(interval));
            if (ready == 0) {
                *remaining -= interval;
                return wait_outcome::interval_over;
            }
            if (ready < 0) {
                int code = sys::last_socket_error();
                if (code != sys::wsa_eintr) {
                    p->error.status = RS_CANT_RECV;
                    p->error.u1.error_number = code;
                    return wait_outcome::failed;
                }
                int64_t spent = sys::monotonic_ms() - started;
                *remaining -= spent;
                interval -= spent;
                if (interval <= 0)
                    return wait_outcome::interval_over;
                continue;
            }
        }
        // Only the bytes the receive reports are compared, so the 128 bytes
        // are not cleared; the family is, so that a receive that names no
        // sender matches no server.
        sys::sockaddr_any from;
        from.family = 0;
        int from_length = static_cast<int>(sizeof from);
        int count = 0;
        do {
            count = sys::calls().recvfrom(p->socket, recv_buffer(p), static_cast<int>(p->recv_size),
                                          &from, &from_length);
        } while (count < 0 && sys::last_socket_error() == sys::wsa_eintr);
        int code = count < 0 ? sys::last_socket_error() : 0;
        const bool cut = count < 0 && code == sys::wsa_emsgsize;
        if (cut)
            count = static_cast<int>(p->recv_size);
        // A failure ends the call: its time no longer matters.
        if (count < 0 && code != sys::wsa_ewouldblock) {
            p->error.status = RS_CANT_RECV;
            p->error.u1.error_number = code;
            return wait_outcome::failed;
        }
        if (count >= 4 && (p->connected || from_server(p, from, from_length)) &&
            (p->async == 1 || std::memcmp(recv_buffer(p), p->send_buffer, 4) == 0)) {
            *received = count;
            *reply_wait_began = started;
            return cut ? wait_outcome::cut_reply : wait_outcome::reply;
        }
        if (read_once)
            return wait_outcome::interval_over;
        int64_t spent = sys::monotonic_ms() - started;
        *remaining -= spent;
        interval -= spent;
        if (interval <= 0)
            return wait_outcome::interval_over;
    }
}

// The retry interval of a call; under 1 ms it would deduct nothing from
// the remaining time and never let the call end.
int32_t dg_retry_ms(datagram_private *p)
{
    return std::max<int32_t>(timeout_ms(p->retry_timeout), 1);
}

norv_timeval dg_total_time(datagram_private *p, const norv_timeval &timeout)
{
    return p->total_timeout.tv_usec != -1 ? p->total_timeout : timeout;
}

// Sends a datagram to the server: on a connected socket to its peer.
int dg_transmit(datagram_private *p, const uint8_t *bytes, uint32_t length)
{
    return p->connected
               ? sys::calls().send(p->socket, bytes, static_cast<int>(length))
               : sys::calls().sendto(p->socket, bytes, static_cast<int>(length), &p->server_address,
                                     static_cast<int>(p->server_address_len));
}

// A call that reads the socket itself, with the busy flag held: on a client
// without calls in flight, or in asynchronous mode, or without time.
rpc_status dg_call_alone(client_handle *client, uint32_t procedure, xdr_filter args_filter,
                         void *args, xdr_filter results_filter, void *results, norv_timeval timeout)
{
    datagram_private *p = private_of(client);
    xdr_stream *xs = &p->send_stream;
    int refreshes = refreshes_per_call;
    uint32_t encoded_length = 0;

    norv_timeval total = p->total_timeout.tv_usec != -1 ? p->total_timeout : timeout;
    int64_t remaining = timeout_ms(total);
    int32_t retry = dg_retry_ms(p);

    bool now_connected = false;
    if (!connect_if_asked(p, &p->error, &now_connected))
        return p->error.status;
    if (now_connected)
        p->connected = true;

    for (;;) {  // one pass per encoding
        bool send_first = true;
        if (p->async == 1 && args_filter == nullptr) {
            send_first = false;
        } else {
            xs->direction = XD_ENCODE;
            xs->ops->set_position(xs, p->header_len);
            store_big32(p->send_buffer,
                        next_xid(client_kind::datagram, load_big32(p->send_buffer)));
            if (!encode_call_prefix(xs, nullptr, 0, procedure, client->auth) ||
                !run_filter(args_filter, xs, args)) {
                p->error.status = RS_CANT_ENCODE_ARGS;
                return p->error.status;
            }
            encoded_length = xs->ops->get_position(xs);
            if (total.tv_sec == 0 && total.tv_usec == 0) {
                p->error.status = RS_TIMED_OUT;
                return p->error.status;
            }
        }

        rpc_msg reply;
        int received = 0;
        int64_t reply_wait_began = no_charge;
        for (;;) {  // one pass per transmission
            if (send_first) {
                if (remaining <= 0) {
                    p->error.status = RS_TIMED_OUT;
                    return p->error.status;
                }
                int sent = dg_transmit(p, p->send_buffer, encoded_length);
                if (sent != static_cast<int>(encoded_length)) {
                    p->error.status = RS_CANT_SEND;
                    p->error.u1.error_number = sys::last_socket_error();
                    return p->error.status;
                }
            }
            send_first = true;

            wait_outcome outcome = await_reply(p, &remaining, retry, &received, &reply_wait_began);
            if (outcome == wait_outcome::failed)
                return p->error.status;
            if (outcome == wait_outcome::cut_reply) {
                p->error.status = RS_CANT_DECODE_RES;
                return p->error.status;
            }
            if (outcome == wait_outcome::reply)
                break;
            // The interval passed: send again, or end when the time is spent.
        }

        prepare_reply(&reply, results_filter != nullptr ? results_filter : xdr_void, results);
        accepted_reply &accepted = reply.body.reply.u.accepted;
        xdr_stream in;
        xdr_memory_create(&in, recv_buffer(p), static_cast<uint32_t>(received), XD_DECODE);
        bool decoded = xdr_reply_message(&in, &reply) != 0;
        if (in.ops->destroy != nullptr)
            in.ops->destroy(&in);
        if (!decoded) {
            free_reply_verifier(&reply);
            p->error.status = RS_CANT_DECODE_RES;
            return p->error.status;
        }
        auth_handle *auth = client->auth;
        if (enum_word(reply.body.reply.stat) == MSG_ACCEPTED &&
            enum_word(accepted.stat) == SUCCESS) {
            p->error.status = RS_SUCCESS;
            verifier_accepted(auth, &accepted.verf, &p->error);
            free_reply_verifier(&reply);
            return p->error.status;
        }
        free_reply_verifier(&reply);
        reply_to_error(&reply, &p->error);
        if (!refresh_for_retry(client_kind::datagram, p->error.status, &refreshes, auth, &reply))
            return p->error.status;
        // The call goes on: the wait that brought this reply counts.
        if (reply_wait_began != no_charge)
            remaining -= sys::monotonic_ms() - reply_wait_began;
    }
}

rpc_status NORV_CALL dg_call(client_handle *client, uint32_t procedure, xdr_filter args_filter,
                             void *args, xdr_filter results_filter, void *results,
                             norv_timeval timeout)
{
    datagram_private *p = private_of(client);
    busy_guard busy(datagram_client_tables(), p->slot);
    flight_table *table = p->table.load(std::memory_order_acquire);
    if (table == nullptr)
        return dg_call_alone(client, procedure, args_filter, args, results_filter, results,
                             timeout);
    norv_timeval total;
    {
        std::lock_guard<std::mutex> sending(flight_send_lock(table));
        total = dg_total_time(p, timeout);
    }
    // In asynchronous mode any datagram is the call's reply, and a call
    // without time sends nothing: both keep the socket to themselves.
    if (p->async == 1 || (total.tv_sec == 0 && total.tv_usec == 0)) {
        flight_exclusive alone(table);
        return dg_call_alone(client, procedure, args_filter, args, results_filter, results,
                             timeout);
    }
    return call_in_flight(client, client_kind::datagram, table, procedure, args_filter, args,
                          results_filter, results, total, &p->error);
}

norv_bool NORV_CALL dg_free_results(client_handle *client, xdr_filter results_filter, void *results)
{
    datagram_private *p = private_of(client);
    idle_guard idle(datagram_client_tables(), p->slot);
    return free_results_with(&p->send_stream, p->table.load(std::memory_order_acquire) != nullptr,
                             results_filter, results);
}

void NORV_CALL dg_destroy(client_handle *client)
{
    datagram_private *p = private_of(client);
    end_calls_in_flight(p->table.load(std::memory_order_acquire), datagram_client_tables(),
                        p->slot);
    idle_guard idle(datagram_client_tables(), p->slot);
    release_client(client, datagram_client_tables(), p->slot, p->close_on_destroy, p->socket,
                   &p->send_stream);
    mem_free(p);
}

norv_bool dg_control_held(datagram_private *p, uint32_t request, void *argument)
{
    const control_fields fields = {
        .kind = client_kind::datagram,
        .header = p->send_buffer,
        .socket = p->socket,
        .close_on_destroy = &p->close_on_destroy,
        .server_bytes = p->server_address.bytes,
        .server_len = p->server_address_len,
        .in_flight_limit = &p->in_flight_limit,
    };
    norv_bool answer = 0;
    // A new limit reaches the table of calls in flight once the table lock
    // is free (dg_control).
    if (shared_control(fields, request, argument, &answer))
        return answer;
    switch (request) {
    case CTL_SET_TIMEOUT:
    case CTL_SET_RETRY_TIMEOUT: {
        const auto *tv = static_cast<const norv_timeval *>(argument);
        if (!timeout_in_range(client_kind::datagram, *tv))
            return 0;
        (request == CTL_SET_TIMEOUT ? p->total_timeout : p->retry_timeout) = *tv;
        return 1;
    }
    case CTL_GET_TIMEOUT:
        *static_cast<norv_timeval *>(argument) = p->total_timeout;
        return 1;
    case CTL_GET_RETRY_TIMEOUT:
        *static_cast<norv_timeval *>(argument) = p->retry_timeout;
        return 1;
    case CTL_GET_SVC_ADDR: {
        // The address field itself, with that field's size as maxlen.
        auto *address = static_cast<net_address *>(argument);
        address->maxlen = sizeof p->server_address;
        address->len = p->server_address_len;
        address->bytes = p->server_address.bytes;
        return 1;
    }
    case CTL_SET_SVC_ADDR: {
        const auto *address = static_cast<const net_address *>(argument);
        if (address->len > sizeof p->server_address)
            return 0;
        // A socket still connected to the old address would go on sending
        // there; the next call connects to the new one if asked to.
        if (!dissolve(p))
            return 0;
        std::memcpy(p->server_address.bytes, address->bytes, address->len);
        p->server_address_len = address->len;
        return 1;
    }
    case CTL_SET_ASYNC:
        p->async = *static_cast<const int32_t *>(argument);
        return 1;
    case CTL_SET_CONNECT:
        p->connect = *static_cast<const int32_t *>(argument) != 0;
        // Turning the option off makes the socket unconnected again, so
        // that a client handed on after a connected exchange behaves as
        // one that never connected.
        return p->connect || dissolve(p) ? 1 : 0;
    default:
        return 0;
    }
}

norv_bool NORV_CALL dg_control(client_handle *client, uint32_t request, void *argument)
{
    datagram_private *p = private_of(client);
    busy_guard busy(datagram_client_tables(), p->slot);
    flight_table *table = p->table.load(std::memory_order_acquire);
    if (table == nullptr)
        return dg_control_held(p, request, argument);
    norv_bool done;
    {
        // The header, the address and the flags are also read by calls
        // begun elsewhere and by retransmissions.
        std::lock_guard<std::mutex> sending(flight_send_lock(table));
        std::lock_guard<std::mutex> held(flight_table_lock(table));
        done = dg_control_held(p, request, argument);
    }
    if (done && request == CTL_SET_IN_FLIGHT_LIMIT)
        flight_set_limit(table, p->in_flight_limit);
    return done;
}

// The calls in flight of a datagram client: each keeps its own datagram for
// retransmission, and replies are matched by identifier and sender.
void dg_flight_send(client_handle *client, flight_table *table, norv_call *call, uint32_t procedure,
                    xdr_filter args_filter, const void *args, const deadline &, rpc_error *failure)
{
    datagram_private *p = private_of(client);
    bool now_connected = false;
    if (!connect_if_asked(p, failure, &now_connected))
        return;
    if (now_connected) {
        // Retransmissions read the flag under the table lock.
        std::lock_guard<std::mutex> held(flight_table_lock(table));
        p->connected = true;
    }
    xdr_stream *xs = &p->send_stream;
    xs->direction = XD_ENCODE;
    xs->ops->set_position(xs, p->header_len);
    uint32_t xid = next_xid(client_kind::datagram, load_big32(p->send_buffer));
    store_big32(p->send_buffer, xid);
    bool marshalled;
    {
        std::lock_guard<std::mutex> held(flight_auth_lock(table));
        marshalled = encode_call_prefix(xs, nullptr, 0, procedure, client->auth);
    }
    if (!marshalled || !args_filter(xs, const_cast<void *>(args))) {
        failure->status = RS_CANT_ENCODE_ARGS;
        return;
    }
    uint32_t length = xs->ops->get_position(xs);
    std::memcpy(call->request, p->send_buffer, length);
    call->request_len = length;
    // The copy is the call's own until it is entered in the table; another
    // call in flight may hold the identifier after CTL_SET_XID.
    while (!flight_register(table, call, xid)) {
        xid = next_xid(client_kind::datagram, xid);
        store_big32(p->send_buffer, xid);
        store_big32(call->request, xid);
    }
    if (dg_transmit(p, call->request, length) != static_cast<int>(length)) {
        failure->status = RS_CANT_SEND;
        failure->u1.error_number = sys::last_socket_error();
    }
}

void dg_flight_resend(client_handle *client, norv_call *call)
{
    // A failed retransmission is like a lost datagram: the next one, or the
    // call's time, follows.
    dg_transmit(private_of(client), call->request, call->request_len);
}

// Reads what datagrams there are; the receive buffer belongs to the
// reading turn.
bool dg_flight_read(client_handle *client, flight_table *table, int wait_ms, const deadline &,
                    rpc_error *failure)
{
    datagram_private *p = private_of(client);
    int ready = flight_wait_readable(p->socket, wait_ms, failure);
    if (ready <= 0)
        return ready == 0;
    // A bounded batch per turn, so that a flood does not keep one thread
    // from its own call's end.
    for (int taken = 0; taken < 64; ++taken) {
        sys::sockaddr_any from;  // as in await_reply
        from.family = 0;
        int from_length = static_cast<int>(sizeof from);
        int count;
        do {
            count = sys::calls().recvfrom(p->socket, recv_buffer(p), static_cast<int>(p->recv_size),
                                          &from, &from_length);
        } while (count < 0 && sys::last_socket_error() == sys::wsa_eintr);
        // A datagram longer than the buffer is cut: from anyone else it is
        // dropped like any stray; the server's cannot be decoded whole, so
        // only its identifier is read and its call fails to decode.
        const bool cut = count < 0 && sys::last_socket_error() == sys::wsa_emsgsize;
        if (cut)
            count = static_cast<int>(p->recv_size);
        if (count < 0) {
            int code = sys::last_socket_error();
            if (code == sys::wsa_ewouldblock)
                return true;
            failure->status = RS_CANT_RECV;
            failure->u1.error_number = code;
            return false;
        }
        if (count < 4 || (!p->connected && !from_server(p, from, from_length)))
            continue;
        xdr_stream in;
        xdr_memory_create(&in, recv_buffer(p), cut ? 4u : static_cast<uint32_t>(count), XD_DECODE);
        int32_t word = 0;
        in.ops->get_long(&in, &word);
        const rpc_error no_failure{};
        flight_deliver(table, client, &in, static_cast<uint32_t>(word), &no_failure);
        if (in.ops->destroy != nullptr)
            in.ops->destroy(&in);
    }
    return true;
}

norv_timeval dg_flight_time(client_handle *client, const norv_timeval &timeout)
{
    return dg_total_time(private_of(client), timeout);
}

int32_t dg_flight_retry(client_handle *client) { return dg_retry_ms(private_of(client)); }

constexpr flight_transport datagram_flight = {
    .send = dg_flight_send,
    .read = dg_flight_read,
    .resend = dg_flight_resend,
    .call_time = dg_flight_time,
    .retry_ms = dg_flight_retry,
};

// Initialised before any code runs; shared by every datagram client.
client_ops vector_of_datagram_clients = {
    .call = dg_call,
    .abort = abort_nothing,
    .get_error = last_error_of<datagram_private>,
    .free_results = dg_free_results,
    .destroy = dg_destroy,
    .control = dg_control,
};

client_ops *datagram_ops() { return &vector_of_datagram_clients; }

void out_of_memory()
{
    print_to_stdout("clnt_dg_create: out of memory");
    fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
}

uint32_t round_up4(uint32_t size) { return (size + 3u) & ~3u; }

}  // namespace

client_handle *clnt_dg_create(sys::socket_t socket, const net_address *server, uint32_t program,
                              uint32_t version, uint32_t send_size, uint32_t recv_size)
{
    {
        lock_guard hold(LOCK_CLIENT_SLOTS);
        if (!client_tables_prepare(datagram_client_tables())) {
            out_of_memory();
            return nullptr;
        }
    }
    // The address is kept in a field of 128 bytes; a longer one is refused
    // rather than cut.
    if (server == nullptr || (server->len != 0 && server->bytes == nullptr) ||
        server->len > sizeof(sys::sockaddr_any)) {
        fail_creation(RS_UNKNOWN_ADDRESS);
        return nullptr;
    }
    sock_info info{};
    if (!sockinfo_from_socket(socket, &info)) {
        fail_creation(RS_TRANSPORT_ERROR, 0);
        return nullptr;
    }
    uint32_t sizes[2] = {send_size, recv_size};
    for (uint32_t &size : sizes) {
        int32_t adjusted = client_buffer_size(info.family, info.protocol, size);
        if (adjusted <= 0) {
            fail_creation(RS_TRANSPORT_ERROR, 0);
            return nullptr;
        }
        size = round_up4(static_cast<uint32_t>(adjusted));
    }
    send_size = sizes[0];
    recv_size = sizes[1];

    auto *client = static_cast<client_handle *>(mem_calloc(1, sizeof(client_handle)));
    auto *p = client == nullptr ? nullptr
                                : static_cast<datagram_private *>(mem_calloc(
                                      1, sizeof(datagram_private) + recv_size + send_size));
    if (p == nullptr) {
        out_of_memory();
        mem_free(client);
        return nullptr;
    }
    auto abandon = [&](rpc_status status, int32_t error_number) {
        fail_creation(status, error_number);
        mem_free(p);
        mem_free(client);
        return nullptr;
    };

    std::memcpy(p->server_address.bytes, server->bytes, server->len);
    p->server_address_len = server->len;
    p->retry_timeout = norv_timeval{15, 0};
    p->total_timeout = norv_timeval{-1, -1};
    p->async = 0;
    p->in_flight_limit = default_in_flight_limit;
    p->connect = false;
    p->connected = false;
    p->send_size = send_size;
    p->recv_size = recv_size;
    p->send_buffer = recv_buffer(p) + recv_size;

    xdr_memory_create(&p->send_stream, p->send_buffer, send_size, XD_ENCODE);
    if (!encode_call_header(&p->send_stream, datagram_identifier_seed(), program, version))
        return abandon(RS_CANT_ENCODE_ARGS, 0);
    p->header_len = p->send_stream.ops->get_position(&p->send_stream);

    sys::set_nonblocking(socket, true);

    auth_handle *auth = auth_none_create();
    if (auth == nullptr)
        return abandon(RS_SYSTEM_ERROR, out_of_memory_code());
    p->close_on_destroy = false;
    p->socket = socket;
    int reason = 0;
    p->slot = client_slot_take(datagram_client_tables(), &reason);
    if (p->slot < 0)
        return abandon(RS_SYSTEM_ERROR, reason);

    client->ops = datagram_ops();
    client->private_data = p;
    client->auth = auth;
    return client;
}

flight_table *datagram_flight_table(client_handle *client)
{
    if (client->ops != &vector_of_datagram_clients)
        return nullptr;
    datagram_private *p = private_of(client);
    return flight_table_of(client, p->table, datagram_client_tables(), p->slot,
                           client_kind::datagram, &datagram_flight, p->send_size,
                           p->in_flight_limit, nullptr);
}

void datagram_release_tables() { client_tables_release(datagram_client_tables()); }

}  // namespace norv
