// clnt_create and its two siblings: every entry of the class is tried in
// order until one yields a client. A datagram lookup hands over its client
// to rpcbind, which is pointed at the program instead of opening a second
// socket.
#include "client/create.h"

#include <cstring>

#include "client/transport_create.h"
#include "frame/alloc.h"
#include "frame/deadline.h"
#include "frame/thread_records.h"
#include "transport/address.h"
#include "transport/netconfig_class.h"
#include "transport/rpcb_lookup.h"

namespace norv {

namespace {

// Failures that say only that this entry cannot reach the host; a more
// telling failure of an earlier entry is reported in their place.
bool is_weak_failure(rpc_status status)
{
    return status == RS_ADDR_CONVERSION_FAILED || status == RS_UNKNOWN_HOST;
}

// Of the weak failures, an unusable address is given only for an answer of
// the host's binding service: that entry reached the host, which says more
// than an entry whose family the host has no address in.
bool reached_binding_service(rpc_status status) { return status == RS_ADDR_CONVERSION_FAILED; }

// Points the lookup's datagram client at the program; false when the
// client refuses the new address.
bool retarget(client_handle *client, const netconfig *entry, net_address *address, uint32_t program,
              uint32_t version)
{
    if (!client->ops->control(client, CTL_SET_SVC_ADDR, address)) {
        return false;
    }
    if (client->netid == nullptr) {
        client->netid = mem_strdup(entry->netid);
    }
    if (client->device == nullptr) {
        client->device = mem_strdup(entry->device);
    }
    client->ops->control(client, CTL_SET_PROG, &program);
    client->ops->control(client, CTL_SET_VERS, &version);
    return true;
}

struct lookup_request {
    const char *host;
    uint32_t program;
    uint32_t version;
    const norv_timeval *timeout;
};

client_handle *lookup_for_entry(const netconfig *entry, const void *context)
{
    const auto *request = static_cast<const lookup_request *>(context);
    return clnt_netconfig_create(request->host, request->program, request->version, entry,
                                 request->timeout);
}

}  // namespace

client_handle *clnt_netconfig_create(const char *host, uint32_t program, uint32_t version,
                                     const netconfig *entry, const norv_timeval *timeout)
{
    if (entry == nullptr) {
        fail_creation(RS_UNKNOWN_PROTO);
        return nullptr;
    }
    // The connect to the program gets what the lookup left of the time-out,
    // so creation over this entry ends within it.
    const deadline connects(timeout != nullptr ? *timeout
                                               : norv_timeval{rpcb_default_timeout_seconds, 0});
    client_handle *client = nullptr;
    net_address *address = rpcb_find_address(program, version, entry, host, &client, timeout);
    if (address == nullptr) {
        return nullptr;
    }
    if (client != nullptr && !retarget(client, entry, address, program, version)) {
        client->ops->destroy(client);
        client = nullptr;
    }
    if (client == nullptr) {
        norv_timeval left = connects.left();
        client = clnt_transport_create(sys::invalid_socket, entry, address, program, version, 0, 0,
                                       &left);
    }
    net_address_free(address);
    return client;
}

client_handle *clnt_class_create(const char *nettype, entry_creator create, const void *request)
{
    create_error *record = get_create_error();
    char name[nettype_name_limit];
    if (nettype != nullptr) {
        size_t length = std::strlen(nettype);
        if (length >= nettype_name_limit) {
            record->status = RS_UNKNOWN_PROTO;
            return nullptr;
        }
        std::memcpy(name, nettype, length + 1);
    }
    nettype_iterator *iterator = nettype_iter_begin(nettype != nullptr ? name : nullptr);
    if (iterator == nullptr) {
        record->status = RS_UNKNOWN_PROTO;
        return nullptr;
    }

    record->status = RS_SUCCESS;
    create_error saved{};    // the last strong failure
    create_error reached{};  // the last weak failure of an entry that reached the host
    client_handle *client = nullptr;
    while (client == nullptr) {
        netconfig *entry = nettype_iter_next(iterator);
        if (entry == nullptr) {
            if (record->status == RS_SUCCESS) {
                record->status = RS_UNKNOWN_PROTO;
            }
            break;
        }
        client = create(entry, request);
        if (client == nullptr && !is_weak_failure(record->status)) {
            saved = *record;
        } else if (client == nullptr && reached_binding_service(record->status)) {
            reached = *record;
        }
    }
    if (is_weak_failure(record->status)) {
        if (saved.status != RS_SUCCESS) {
            *record = saved;
        } else if (!reached_binding_service(record->status) && reached.status != RS_SUCCESS) {
            *record = reached;
        }
    }
    nettype_iter_end(iterator);
    return client;
}

}  // namespace norv

extern "C" {

NORV_API client_handle *NORV_CALL clnt_create_timed(const char *host, uint32_t program,
                                                    uint32_t version, const char *nettype,
                                                    const norv_timeval *timeout)
{
    const norv::lookup_request request{host, program, version, timeout};
    return norv::clnt_class_create(nettype, norv::lookup_for_entry, &request);
}

NORV_API client_handle *NORV_CALL clnt_create(const char *host, uint32_t program, uint32_t version,
                                              const char *nettype)
{
    return clnt_create_timed(host, program, version, nettype, nullptr);
}

NORV_API client_handle *NORV_CALL norv_clnt_create(const char *host, uint32_t program,
                                                   uint32_t version, const char *nettype)
{
    return clnt_create_timed(host, program, version, nettype, nullptr);
}

}  // extern "C"
