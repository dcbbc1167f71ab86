// The datagram client: each call is one datagram, sent again at the retry
// interval until a reply from the server with the call's identifier arrives
// or the call's total time is spent. The call header sits at the start of
// the send buffer, encoded once; the record and both buffers are one block.
#include "client/datagram_client.h"

#include <algorithm>
#include <cstring>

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
    int32_t slot;              // index into the datagram client tables
    int32_t close_on_destroy;  // destroy closes socket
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
    int32_t async;      // 1: any datagram is the reply; a null argument filter sends nothing
    int32_t connect;    // connect the socket before the next call
    int32_t connected;  // the socket is connected to server_address
};
static_assert(sizeof(datagram_private) % 8 == 0);

inline constexpr uint32_t prog_offset = 12;
inline constexpr uint32_t vers_offset = 16;

client_ops vector_of_datagram_clients;

datagram_private *private_of(client_handle *client)
{
    return static_cast<datagram_private *>(client->private_data);
}

uint8_t *recv_buffer(datagram_private *p) { return reinterpret_cast<uint8_t *>(p + 1); }

bool timeout_in_range(const norv_timeval &tv)
{
    return tv.tv_sec >= -1 && tv.tv_sec <= 100000000 && tv.tv_usec >= -1 && tv.tv_usec <= 1000000;
}

void fail_creation(rpc_status status, int32_t error_number)
{
    create_error *record = get_create_error();
    record->status = status;
    record->detail.u1.error_number = error_number;
}

// A reply counts only when it comes from the address the call went to:
// family, address and port for the two IP families, every byte otherwise.
bool from_server(const datagram_private *p, const sys::sockaddr_any &from, int from_length)
{
    const sys::sockaddr_any &to = p->server_address;
    if (from_length < 2 || from.family != to.family)
        return false;
    if (to.family == sys::af_inet)
        return from_length >= 8 && from.in4.port == to.in4.port &&
               std::memcmp(from.in4.addr, to.in4.addr, sizeof to.in4.addr) == 0;
    if (to.family == sys::af_inet6)
        return from_length >= 24 && from.in6.port == to.in6.port &&
               std::memcmp(from.in6.addr, to.in6.addr, sizeof to.in6.addr) == 0;
    return static_cast<uint32_t>(from_length) == p->server_address_len &&
           std::memcmp(from.bytes, to.bytes, p->server_address_len) == 0;
}

// Ends the socket's association with the server, if it has one.
bool dissolve(datagram_private *p)
{
    if (p->connected == 0)
        return true;
    if (sys::dissolve_association(p->socket) != 0)
        return false;
    p->connected = 0;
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
// remaining time the socket is read once.
wait_outcome await_reply(datagram_private *p, int64_t *remaining, int32_t retry, int *received)
{
    int64_t interval = std::min<int64_t>(*remaining, retry);
    const bool read_once = interval <= 0;
    for (;;) {
        int64_t started = sys::monotonic_ms();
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
        sys::sockaddr_any from{};
        int from_length = static_cast<int>(sizeof from);
        int count = 0;
        do {
            count = sys::calls().recvfrom(p->socket, recv_buffer(p), static_cast<int>(p->recv_size),
                                          &from, &from_length);
        } while (count < 0 && sys::last_socket_error() == sys::wsa_eintr);
        int code = count < 0 ? sys::last_socket_error() : 0;
        if (!read_once) {
            int64_t spent = sys::monotonic_ms() - started;
            *remaining -= spent;
            interval -= spent;
        }
        const bool cut = count < 0 && code == sys::wsa_emsgsize;
        if (cut)
            count = static_cast<int>(p->recv_size);
        if (count < 0 && code != sys::wsa_ewouldblock) {
            p->error.status = RS_CANT_RECV;
            p->error.u1.error_number = code;
            return wait_outcome::failed;
        }
        if (count >= 4 && (p->connected != 0 || from_server(p, from, from_length)) &&
            (p->async == 1 || std::memcmp(recv_buffer(p), p->send_buffer, 4) == 0)) {
            *received = count;
            return cut ? wait_outcome::cut_reply : wait_outcome::reply;
        }
        if (read_once || interval <= 0)
            return wait_outcome::interval_over;
    }
}

// Frees the verifier body that decoding an accepted reply allocated. A
// denied reply keeps other fields in the same storage, so only an accepted
// one has a verifier to free.
void free_verifier(rpc_msg *reply)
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

rpc_status NORV_CALL dg_call(client_handle *client, uint32_t procedure, xdr_filter args_filter,
                             void *args, xdr_filter results_filter, void *results,
                             norv_timeval timeout)
{
    datagram_private *p = private_of(client);
    busy_guard busy(datagram_client_tables(), p->slot);
    xdr_stream *xs = &p->send_stream;
    int refreshes = 2;
    uint32_t encoded_length = 0;

    norv_timeval total = p->total_timeout.tv_usec != -1 ? p->total_timeout : timeout;
    int64_t remaining = timeout_ms(total);
    // A retry interval under 1 ms would deduct nothing from the remaining
    // time and never let the call end.
    int32_t retry = std::max<int32_t>(timeout_ms(p->retry_timeout), 1);

    if (p->connect != 0 && p->connected == 0) {
        if (sys::calls().connect(p->socket, &p->server_address,
                                 static_cast<int>(p->server_address_len)) != 0) {
            p->error.status = RS_CANT_SEND;
            p->error.u1.error_number = sys::last_socket_error();
            return p->error.status;
        }
        p->connected = 1;
    }

    for (;;) {  // one pass per encoding
        bool send_first = true;
        if (p->async == 1 && args_filter == nullptr) {
            send_first = false;
        } else {
            xs->direction = XD_ENCODE;
            xs->ops->set_position(xs, p->header_len);
            store_big32(p->send_buffer, load_big32(p->send_buffer) + 1);
            auto procedure_unit = static_cast<int32_t>(procedure);
            auth_handle *auth = client->auth;
            if (!xs->ops->put_long(xs, &procedure_unit) || !auth->ops->marshal(auth, xs) ||
                !args_filter(xs, args)) {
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
        for (;;) {  // one pass per transmission
            if (send_first) {
                if (remaining <= 0) {
                    p->error.status = RS_TIMED_OUT;
                    return p->error.status;
                }
                int sent = p->connected != 0
                               ? sys::calls().send(p->socket, p->send_buffer,
                                                   static_cast<int>(encoded_length))
                               : sys::calls().sendto(p->socket, p->send_buffer,
                                                     static_cast<int>(encoded_length),
                                                     &p->server_address,
                                                     static_cast<int>(p->server_address_len));
                if (sent != static_cast<int>(encoded_length)) {
                    p->error.status = RS_CANT_SEND;
                    p->error.u1.error_number = sys::last_socket_error();
                    return p->error.status;
                }
            }
            send_first = true;

            wait_outcome outcome = await_reply(p, &remaining, retry, &received);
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

        std::memset(&reply, 0, sizeof reply);
        accepted_reply &accepted = reply.body.reply.u.accepted;
        accepted.verf = empty_credential;
        accepted.u.results.results_address = results;
        accepted.u.results.results_filter = results_filter != nullptr ? results_filter : xdr_void;
        xdr_stream in;
        xdr_memory_create(&in, recv_buffer(p), static_cast<uint32_t>(received), XD_DECODE);
        bool decoded = xdr_reply_message(&in, &reply) != 0;
        if (in.ops->destroy != nullptr)
            in.ops->destroy(&in);
        if (!decoded) {
            free_verifier(&reply);
            p->error.status = RS_CANT_DECODE_RES;
            return p->error.status;
        }
        auth_handle *auth = client->auth;
        if (enum_word(reply.body.reply.stat) == MSG_ACCEPTED && enum_word(accepted.stat) == SUCCESS) {
            p->error.status = RS_SUCCESS;
            if (!auth->ops->validate(auth, &accepted.verf)) {
                p->error.status = RS_AUTH_ERROR;
                p->error.u1.auth_reason = AUTH_INVALIDRESP;
            }
            free_verifier(&reply);
            return p->error.status;
        }
        free_verifier(&reply);
        reply_to_error(&reply, &p->error);
        if (p->error.status != RS_AUTH_ERROR || refreshes == 0 || !auth->ops->refresh(auth, &reply))
            return p->error.status;
        --refreshes;
    }
}

void NORV_CALL dg_abort(client_handle *) {}

void NORV_CALL dg_get_error(client_handle *client, rpc_error *error)
{
    *error = private_of(client)->error;
}

norv_bool NORV_CALL dg_free_results(client_handle *client, xdr_filter results_filter,
                                    void *results)
{
    datagram_private *p = private_of(client);
    idle_guard idle(datagram_client_tables(), p->slot);
    p->send_stream.direction = XD_FREE;
    return results_filter(&p->send_stream, results);
}

void NORV_CALL dg_destroy(client_handle *client)
{
    datagram_private *p = private_of(client);
    idle_guard idle(datagram_client_tables(), p->slot);
    if (p->close_on_destroy != 0)
        sys::close_socket(p->socket);
    client_slot_free(datagram_client_tables(), p->slot);
    if (p->send_stream.ops != nullptr && p->send_stream.ops->destroy != nullptr)
        p->send_stream.ops->destroy(&p->send_stream);
    mem_free(p);
    free_handle_texts(client);
    mem_free(client);
}

norv_bool NORV_CALL dg_control(client_handle *client, uint32_t request, void *argument)
{
    datagram_private *p = private_of(client);
    busy_guard busy(datagram_client_tables(), p->slot);
    if (request == CTL_SET_FD_CLOSE) {
        p->close_on_destroy = 1;
        return 1;
    }
    if (request == CTL_SET_FD_NCLOSE) {
        p->close_on_destroy = 0;
        return 1;
    }
    if (argument == nullptr)
        return 0;
    switch (request) {
    case CTL_SET_TIMEOUT:
    case CTL_SET_RETRY_TIMEOUT: {
        const auto *tv = static_cast<const norv_timeval *>(argument);
        if (!timeout_in_range(*tv))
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
    case CTL_GET_SERVER_ADDR:
        std::memcpy(argument, p->server_address.bytes, p->server_address_len);
        return 1;
    case CTL_GET_FD:
        *static_cast<sys::socket_t *>(argument) = p->socket;
        return 1;
    case CTL_GET_SVC_ADDR: {
        auto *address = static_cast<net_address *>(argument);
        address->maxlen = sizeof p->server_address;
        address->len = p->server_address_len;
        address->bytes = p->server_address.bytes;
        return 1;
    }
    case CTL_GET_XID:
        *static_cast<uint32_t *>(argument) = load_big32(p->send_buffer);
        return 1;
    case CTL_SET_XID:
        store_big32(p->send_buffer, *static_cast<const uint32_t *>(argument) - 1);
        return 1;
    case CTL_GET_VERS:
        *static_cast<uint32_t *>(argument) = load_big32(p->send_buffer + vers_offset);
        return 1;
    case CTL_SET_VERS:
        store_big32(p->send_buffer + vers_offset, *static_cast<const uint32_t *>(argument));
        return 1;
    case CTL_GET_PROG:
        *static_cast<uint32_t *>(argument) = load_big32(p->send_buffer + prog_offset);
        return 1;
    case CTL_SET_PROG:
        store_big32(p->send_buffer + prog_offset, *static_cast<const uint32_t *>(argument));
        return 1;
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
        p->connect = *static_cast<const int32_t *>(argument);
        // Turning the option off makes the socket unconnected again, so
        // that a client handed on after a connected exchange behaves as
        // one that never connected.
        return p->connect != 0 || dissolve(p) ? 1 : 0;
    default:
        return 0;
    }
}

client_ops *datagram_ops()
{
    lock_guard hold(LOCK_OP_VECTORS);
    if (vector_of_datagram_clients.call == nullptr) {
        vector_of_datagram_clients.call = dg_call;
        vector_of_datagram_clients.abort = dg_abort;
        vector_of_datagram_clients.get_error = dg_get_error;
        vector_of_datagram_clients.free_results = dg_free_results;
        vector_of_datagram_clients.destroy = dg_destroy;
        vector_of_datagram_clients.control = dg_control;
    }
    return &vector_of_datagram_clients;
}

void out_of_memory()
{
    print_to_stdout("clnt_dg_create: out of memory");
    fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
}

uint32_t round_up4(uint32_t size) { return (size + 3u) & ~3u; }

}  // namespace

client_handle *clnt_dg_create(sys::socket_t socket, const net_address *server,
                              uint32_t program, uint32_t version, uint32_t send_size,
                              uint32_t recv_size)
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
        get_create_error()->status = RS_UNKNOWN_ADDRESS;
        return nullptr;
    }
    sock_info info{};
    if (!sockinfo_from_socket(socket, &info)) {
        fail_creation(RS_TRANSPORT_ERROR, 0);
        return nullptr;
    }
    uint32_t sizes[2] = {send_size, recv_size};
    for (uint32_t &size : sizes) {
        int32_t requested = size > 262144u ? 262144 : static_cast<int32_t>(size);
        int32_t adjusted = transport_buffer_size(info.family, info.protocol, requested);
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
    p->connect = 0;
    p->connected = 0;
    p->send_size = send_size;
    p->recv_size = recv_size;
    p->send_buffer = recv_buffer(p) + recv_size;

    rpc_msg header{};
    header.xid = datagram_identifier_seed();
    header.body.call.prog = program;
    header.body.call.vers = version;
    xdr_memory_create(&p->send_stream, p->send_buffer, send_size, XD_ENCODE);
    if (!xdr_call_header(&p->send_stream, &header))
        return abandon(RS_CANT_ENCODE_ARGS, 0);
    p->header_len = p->send_stream.ops->get_position(&p->send_stream);

    sys::set_nonblocking(socket, true);

    auth_handle *auth = auth_none_create();
    if (auth == nullptr)
        return abandon(RS_SYSTEM_ERROR, out_of_memory_code());
    p->close_on_destroy = 0;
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

void datagram_release_tables() { client_tables_release(datagram_client_tables()); }

}  // namespace norv
