// The rpcbind lookup: a client to the host's binding service (from the
// address cache or by resolving the host), the portmapper query for IPv4
// TCP and UDP transports, and the rpcbind version 4 and 3 queries for every
// other transport and whenever the portmapper does not serve the request.
#include "transport/rpcb_lookup.h"

#include <cstring>
#include <initializer_list>

#include "client/transport_create.h"
#include "frame/alloc.h"
#include "frame/deadline.h"
#include "frame/shims.h"
#include "frame/thread_records.h"
#include "transport/address.h"
#include "transport/host_addresses.h"
#include "transport/rpcb_cache.h"
#include "transport/rpcb_protocol.h"
#include "xdr/xdr.h"

namespace norv {

namespace {

// Length of a full-form IPv6 text (eight groups of four digits) with room.
constexpr int ipv6_text_size = 65;

// The status, with the details of the client's last exchange.
void set_create_failure(rpc_status status, client_handle *client)
{
    create_error *record = get_create_error();
    record->status = status;
    client->ops->get_error(client, &record->detail);
}

void replace_text(char **slot, char *text)
{
    mem_free(*slot);
    *slot = text;
}

// A GETADDR answer is a universal address; a length beyond any address is
// refused before it can drive an allocation.
norv_bool NORV_CALL xdr_uaddr_answer(xdr_stream *stream, void *object)
{
    return xdr_string(stream, object, rpcb_max_uaddr_length);
}

bool is_connection_oriented(const netconfig *entry)
{
    return entry->semantics == tpi_cots || entry->semantics == tpi_cots_ord;
}

bool text_equals(const char *text, const char *expected)
{
    return text != nullptr && std::strcmp(text, expected) == 0;
}

// A host that runs no binding service refuses the datagram at once (an
// ICMP port unreachable); a connected datagram socket reports that on the
// next receive or send, where an unconnected one hears nothing and waits
// out every retransmission.
void connect_datagram_client(client_handle *client)
{
    int32_t on = 1;
    client->ops->control(client, CTL_SET_CONNECT, &on);
}

bool is_refusal(rpc_status status, const rpc_error &error)
{
    return (status == RS_CANT_RECV || status == RS_CANT_SEND) &&
           (error.u1.error_number == sys::wsa_econnrefused ||
            error.u1.error_number == sys::wsa_econnreset);
}

// The client's server address, or false when the client gives none that
// holds at least a family and a port.
bool server_address(client_handle *client, net_address *address)
{
    *address = net_address{};
    return client->ops->control(client, CTL_GET_SVC_ADDR, address) && address->bytes != nullptr &&
           address->len >= 4;
}

// Everything one lookup holds, released on every way out.
struct lookup_state {
    client_handle *client = nullptr;
    char *r_addr = nullptr;  // universal address of the binding service asked
    net_address *result = nullptr;

    void drop_client()
    {
        if (client != nullptr) {
            client->ops->destroy(client);
            client = nullptr;
        }
    }

    ~lookup_state()
    {
        drop_client();
        mem_free(r_addr);
        net_address_free(result);
    }
};

// The portmapper's answer, as a copy of the address at which the portmapper
// was reached with the program's port. False when the lookup ends without
// an address (create_error set).
bool port_to_address(lookup_state &state, uint16_t port)
{
    net_address service;
    if (!server_address(state.client, &service)) {
        set_create_failure(RS_SYSTEM_ERROR, state.client);
        return false;
    }
    auto *result = static_cast<net_address *>(mem_calloc(1, sizeof(net_address)));
    auto *bytes = static_cast<uint8_t *>(mem_calloc(service.len, 1));
    if (result == nullptr || bytes == nullptr) {
        mem_free(result);
        mem_free(bytes);
        set_create_failure(RS_SYSTEM_ERROR, state.client);
        return false;
    }
    std::memcpy(bytes, service.bytes, service.len);
    // Bytes 2 and 3 are the port of both sockaddr_in and sockaddr_in6.
    bytes[2] = static_cast<uint8_t>(port >> 8);
    bytes[3] = static_cast<uint8_t>(port & 0xFF);
    result->maxlen = result->len = service.len;
    result->bytes = bytes;
    state.result = result;
    return true;
}

enum class step_outcome { found, ended, next };

// The portmapper query over UDP. next: the portmapper does not serve the
// program, and the rpcbind queries follow on the same client.
step_outcome ask_portmapper(lookup_state &state, uint32_t program, uint32_t version,
                            const netconfig *entry, const char *host, const norv_timeval &timeout)
{
    bool over_tcp = text_equals(entry->protocol_name, "tcp");
    if (over_tcp) {
        netconfig *udp = netconfig_find("udp");
        if (udp == nullptr) {
            fail_creation(RS_UNKNOWN_PROTO);
            return step_outcome::ended;
        }
        state.client = rpcb_client_for_host(host, udp, &state.r_addr);
        netconfig_entry_free(udp);
    } else {
        state.client = rpcb_client_for_host(host, entry, &state.r_addr);
    }
    if (state.client == nullptr) {
        return step_outcome::ended;
    }

    // The portmapper is always asked over UDP.
    connect_datagram_client(state.client);
    norv_timeval retry{rpcb_retry_seconds, 0};
    uint32_t pmap_version = PMAP_VERS;
    state.client->ops->control(state.client, CTL_SET_RETRY_TIMEOUT, &retry);
    state.client->ops->control(state.client, CTL_SET_VERS, &pmap_version);

    pmap_mapping mapping{program, version, over_tcp ? pmap_prot_tcp : pmap_prot_udp, 0};
    uint32_t port = 0;
    rpc_status status = state.client->ops->call(
        state.client, PMAPPROC_GETPORT, xdr_pmap_getport_args, &mapping, xdr_u_int, &port, timeout);
    switch (status) {
    case RS_SUCCESS:
        if (port == 0) {
            fail_creation(RS_PROG_NOT_REGISTERED);
            return step_outcome::ended;
        }
        // The answer is a whole unit; one above 65535 names no port and is
        // refused, as a universal address that names none is.
        if (port > 0xFFFFu) {
            fail_creation(RS_ADDR_CONVERSION_FAILED);
            return step_outcome::ended;
        }
        return port_to_address(state, static_cast<uint16_t>(port)) ? step_outcome::found
                                                                   : step_outcome::ended;
    case RS_PROG_UNAVAIL:
    case RS_PROG_VERS_MISMATCH:
        return step_outcome::next;
    default:
        set_create_failure(RS_PMAP_FAILURE, state.client);
        return step_outcome::ended;
    }
}

// Turns a GETADDR answer into the lookup's result; the answer's text is
// consumed.
step_outcome convert_answer(lookup_state &state, const netconfig *entry, char *answer)
{
    state.result = uaddr_to_address(entry, answer);
    mem_free(answer);
    if (state.result == nullptr) {
        fail_creation(RS_ADDR_CONVERSION_FAILED);
        return step_outcome::ended;
    }
    // A universal address has no scope: a link-local or site-local answer
    // takes the scope of the address at which rpcbind was reached.
    net_address service;
    if (server_address(state.client, &service)) {
        copy_ipv6_scope(state.result, &service);
    }
    return step_outcome::found;
}

// The rpcbind GETADDR queries, version 4 and then version 3.
step_outcome ask_rpcbind(lookup_state &state, uint32_t program, uint32_t version,
                         const netconfig *entry, const char *host, const char *host_ipv6_text,
                         const norv_timeval &timeout, const deadline &connects)
{
    // A connection-oriented transport asks rpcbind over its own kind of
    // connection, not over the portmapper's UDP client.
    if (state.client != nullptr && is_connection_oriented(entry)) {
        state.drop_client();
        replace_text(&state.r_addr, nullptr);
    }
    if (state.client == nullptr) {
        norv_timeval left = connects.left();
        state.client = rpcb_client_for_host(host, entry, &state.r_addr, &left);
        if (state.client == nullptr) {
            return step_outcome::ended;
        }
    }

    if (!is_connection_oriented(entry)) {
        connect_datagram_client(state.client);
    }

    char empty[] = "";
    rpcb_record query{program, version, entry->netid, state.r_addr ? state.r_addr : empty, empty};
    norv_timeval retry{rpcb_retry_seconds, 0};
    state.client->ops->control(state.client, CTL_SET_RETRY_TIMEOUT, &retry);

    for (uint32_t rpcb_version : {RPCBVERS4, RPCBVERS}) {
        state.client->ops->control(state.client, CTL_SET_VERS, &rpcb_version);
        char *answer = nullptr;
        rpc_status status =
            state.client->ops->call(state.client, RPCBPROC_GETADDR, xdr_rpcb_getaddr_args, &query,
                                    xdr_uaddr_answer, &answer, timeout);
        if (status != RS_SUCCESS) {
            // A reply that failed to decode may still have left a text.
            xdr_free(xdr_uaddr_answer, &answer);
        }
        switch (status) {
        case RS_SUCCESS:
            if (host_ipv6_text == nullptr) {
                if (answer == nullptr || answer[0] == '\0' ||
                    std::strncmp(answer, "128.168.0", 9) == 0) {
                    mem_free(answer);
                    fail_creation(RS_PROG_NOT_REGISTERED);
                    return step_outcome::ended;
                }
                return convert_answer(state, entry, answer);
            }
            if (answer != nullptr && answer[0] != '\0' && state.r_addr != nullptr &&
                std::strncmp(state.r_addr, host_ipv6_text, std::strlen(host_ipv6_text)) == 0) {
                return convert_answer(state, entry, answer);
            }
            mem_free(answer);
            fail_creation(RS_PROG_NOT_REGISTERED);
            break;
        case RS_PROG_VERS_MISMATCH: {
            rpc_error error{};
            state.client->ops->get_error(state.client, &error);
            if (error.u1.low_version > RPCBVERS4) {
                return step_outcome::ended;
            }
            break;
        }
        case RS_PROG_UNAVAIL:
            break;
        default: {
            // A refusal says the host has no binding service, as the
            // portmapper's refusal does.
            rpc_error error{};
            state.client->ops->get_error(state.client, &error);
            set_create_failure(is_refusal(status, error) ? RS_PMAP_FAILURE : status, state.client);
            return step_outcome::ended;
        }
        }
    }
    set_create_failure(RS_PROG_NOT_REGISTERED, state.client);
    return step_outcome::ended;
}

}  // namespace

void fill_link_local_scope(sys::resolved_address *results, int count)
{
    if (count < 1 || results[0].family != sys::af_inet6) {
        return;
    }
    if_addrs *interfaces = nullptr;
    bool listed = false;
    for (int i = 0; i < count; ++i) {
        sys::sockaddr_in6 &address = results[i].address.in6;
        if (results[i].family != sys::af_inet6 || !ipv6_is_link_local(address.addr) ||
            address.scope_id != 0) {
            continue;
        }
        if (!listed) {
            listed = true;
            if (ipv4_interfaces(&interfaces) != 0) {
                return;
            }
        }
        for (if_addrs *item = interfaces; item != nullptr; item = item->next) {
            // Only an IPv6 interface address has a scope to give.
            if (item->addr != nullptr && item->addr->family == sys::af_inet6 &&
                ipv6_is_link_local(item->addr->in6.addr)) {
                address.scope_id = item->addr->in6.scope_id;
                break;
            }
        }
    }
    free_if_addrs(interfaces);
}

client_handle *rpcb_client_for_host(const char *host, const netconfig *entry, char **uaddr_out,
                                    const norv_timeval *connect_timeout)
{
    if (entry == nullptr) {
        fail_creation(RS_UNKNOWN_PROTO);
        return nullptr;
    }
    // Every connect of this search shares the one time-out.
    const deadline connects(connect_timeout != nullptr
                                ? *connect_timeout
                                : norv_timeval{rpcb_default_timeout_seconds, 0});
    // The client is made on a copy of the cached entry, without the cache
    // lock: a connect to a host that does not answer holds up no other
    // thread's lookup.
    rpcb_cache_entry *cached = host != nullptr ? rpcb_cache_find_copy(host, entry->netid) : nullptr;
    if (cached != nullptr) {
        norv_timeval left = connects.left();
        client_handle *client = clnt_transport_create(sys::invalid_socket, entry, cached->address,
                                                      RPCBPROG, RPCBVERS4, 0, 0, &left);
        if (client != nullptr) {
            if (uaddr_out != nullptr) {
                replace_text(uaddr_out, cached->uaddr);
                cached->uaddr = nullptr;
            }
            rpcb_cache_entry_free(cached);
            return client;
        }
        rpcb_cache_remove_address(cached->address);
        rpcb_cache_entry_free(cached);
    }

    sys::resolved_address *results = nullptr;
    int count = resolve_host_for_entry(host, rpcb_service, entry, &results);
    if (count < 1) {
        return nullptr;
    }

    client_handle *client = nullptr;
    for (int i = 0; i < count && client == nullptr; ++i) {
        net_address address{};
        address.maxlen = address.len = static_cast<uint32_t>(results[i].address_length);
        address.bytes = results[i].address.bytes;
        norv_timeval left = connects.left();
        client = clnt_transport_create(sys::invalid_socket, entry, &address, RPCBPROG, RPCBVERS4, 0,
                                       0, &left);
        if (client != nullptr) {
            // The universal address is kept with the cache entry even when
            // this caller does not want it, so a later hit can hand it out.
            char *uaddr = address_to_uaddr(entry, &address);
            rpcb_cache_add(host, entry->netid, &address, uaddr);
            if (uaddr_out != nullptr) {
                replace_text(uaddr_out, uaddr);
            } else {
                mem_free(uaddr);
            }
        }
    }
    mem_free(results);
    return client;
}

net_address *rpcb_find_address(uint32_t program, uint32_t version, const netconfig *entry,
                               const char *host, client_handle **client_out,
                               const norv_timeval *timeout)
{
    if (client_out != nullptr) {
        *client_out = nullptr;
    }
    // An IPv6 host is compared in its full form with the address at which
    // rpcbind was reached; a text that does not resolve is the zero address.
    char host_ipv6_buffer[ipv6_text_size];
    const char *host_ipv6_text = nullptr;
    if (host != nullptr && std::strchr(host, ':') != nullptr) {
        uint8_t address[16] = {};
        text_to_inet_addr(sys::af_inet6, host, address);
        host_ipv6_text =
            inet_addr_to_text(sys::af_inet6, address, host_ipv6_buffer, sizeof host_ipv6_buffer);
    }
    if (entry == nullptr) {
        fail_creation(RS_UNKNOWN_PROTO);
        return nullptr;
    }
    const norv_timeval total =
        timeout != nullptr ? *timeout : norv_timeval{rpcb_default_timeout_seconds, 0};

    // A connect to the binding service (rpcbind over a stream transport)
    // gets what is left of the time-out; each exchange has the whole of it,
    // as each call has its own.
    const deadline connects(total);
    lookup_state state;
    step_outcome outcome = step_outcome::next;
    if (text_equals(entry->protocol_family, "inet") &&
        (text_equals(entry->protocol_name, "tcp") || text_equals(entry->protocol_name, "udp"))) {
        outcome = ask_portmapper(state, program, version, entry, host, total);
    }
    if (outcome == step_outcome::next) {
        outcome =
            ask_rpcbind(state, program, version, entry, host, host_ipv6_text, total, connects);
    }
    if (outcome != step_outcome::found) {
        return nullptr;
    }
    // Only a connectionless lookup hands its client on: creation re-targets
    // it at the program instead of opening another socket.
    if (entry->semantics != tpi_clts) {
        state.drop_client();
    }
    // The program's client is an unconnected one, as one made afresh is; a
    // client that cannot be unconnected is left for creation to replace.
    if (state.client != nullptr) {
        int32_t off = 0;
        if (!state.client->ops->control(state.client, CTL_SET_CONNECT, &off)) {
            state.drop_client();
        }
    }
    if (client_out != nullptr) {
        *client_out = state.client;
        state.client = nullptr;
    }
    net_address *result = state.result;
    state.result = nullptr;
    return result;
}

}  // namespace norv
