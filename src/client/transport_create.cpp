// Client creation on one transport: the socket is the caller's or one
// opened, classified and bound here for the netconfig entry; the entry's
// semantics choose the stream or the datagram client.
#include "client/transport_create.h"

#include <cstring>

#include "client/client_tables.h"
#include "client/datagram_client.h"
#include "client/reserved_port.h"
#include "client/stream_client.h"
#include "frame/alloc.h"
#include "frame/thread_records.h"
#include "transport/address.h"

namespace norv {
namespace {

// The netid and device of clients made without an entry. Never freed:
// destroy frees only texts that are not empty.
char no_text[2][1] = {{'\0'}, {'\0'}};

// An empty text is given the library's own empty text, so that destroy,
// which frees only texts that are not empty, loses nothing.
bool copy_text(const char *text, char *empty, char **out)
{
    if (text == nullptr || text[0] == '\0') {
        *out = empty;
        return true;
    }
    *out = mem_strdup(text);
    return *out != nullptr;
}

bool is_inet(const netconfig *entry)
{
    const char *family = entry->protocol_family;
    return family != nullptr &&
           (std::strcmp(family, "inet") == 0 || std::strcmp(family, "inet6") == 0);
}

}  // namespace

client_handle *clnt_transport_create(sys::socket_t socket, const netconfig *entry,
                                     const net_address *server, uint32_t program, uint32_t version,
                                     uint32_t send_size, uint32_t receive_size,
                                     const norv_timeval *connect_timeout)
{
    bool ours = false;
    uint32_t semantics = 0;
    sock_info info{};
    auto close_ours = [&]() {
        if (ours)
            sys::close_socket(socket);
    };

    if (socket == sys::invalid_socket) {
        if (entry == nullptr) {
            fail_creation(RS_UNKNOWN_PROTO);
            return nullptr;
        }
        socket = socket_from_netconfig(entry);
        if (socket == sys::invalid_socket) {
            fail_creation(RS_SYSTEM_ERROR, sys::last_socket_error());
            return nullptr;
        }
        ours = true;
        semantics = entry->semantics;
        if (!sockinfo_from_socket(socket, &info)) {
            fail_creation(RS_SYSTEM_ERROR, sys::last_socket_error());
            close_ours();
            return nullptr;
        }
        bind_reserved_port(socket, nullptr);
    } else {
        if (!sockinfo_from_socket(socket, &info)) {
            fail_creation(RS_SYSTEM_ERROR, sys::last_socket_error());
            return nullptr;
        }
        int mapped = socktype_to_semantics(info.socket_type);
        if (mapped < 0) {
            fail_creation(RS_UNKNOWN_PROTO);
            return nullptr;
        }
        semantics = static_cast<uint32_t>(mapped);
    }

    // The server's family is the first 16-bit field of its address.
    if (server == nullptr || server->bytes == nullptr || server->len < 2) {
        fail_creation(RS_UNKNOWN_ADDRESS);
        close_ours();
        return nullptr;
    }
    uint16_t server_family = 0;
    std::memcpy(&server_family, server->bytes, sizeof server_family);
    if (server_family != info.family) {
        fail_creation(RS_UNKNOWN_HOST);
        close_ours();
        return nullptr;
    }

    client_handle *client = nullptr;
    switch (semantics) {
    case tpi_clts:
        client = clnt_dg_create(socket, server, program, version, send_size, receive_size);
        break;
    case tpi_cots_ord:
        if (entry != nullptr && is_inet(entry))
            sys::set_tcp_nodelay(socket, true);
        [[fallthrough]];
    case tpi_cots:
        client = clnt_vc_create(socket, server, program, version, send_size, receive_size,
                                connect_timeout);
        break;
    default:
        fail_creation(RS_SYSTEM_ERROR);
        close_ours();
        return nullptr;
    }
    if (client == nullptr) {
        close_ours();
        return nullptr;
    }

    if (entry != nullptr) {
        if (!copy_text(entry->netid, no_text[0], &client->netid) ||
            !copy_text(entry->device, no_text[1], &client->device)) {
            client->ops->destroy(client);
            fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
            close_ours();
            return nullptr;
        }
    } else {
        client->netid = no_text[0];
        client->device = no_text[1];
    }
    if (ours)
        client->ops->control(client, CTL_SET_FD_CLOSE, nullptr);
    return client;
}

}  // namespace norv
