// Broadcast calls: one procedure called on every host that the local IPv4
// subnets reach by broadcast, through the remote-call procedures of the
// hosts' binding services (rpcbind version 3 and portmapper version 2).
// norv_clnt_broadcast (norv.h) is the exported face of these layers.
#pragma once

#include <cstdint>

#include "frame/sys.h"
#include "norv.h"
#include "transport/netconfig.h"

namespace norv {

// One address the requests of a run go to; a run's destinations form a
// list in the order they were found, without duplicates.
struct broadcast_destination {
    int32_t if_index;           // IPv6 multicast interface; 0 leaves it to the system
    sys::sockaddr_any address;  // sockaddr_in or sockaddr_in6, zero beyond
    broadcast_destination *next;
};

// Called for every accepted answer of one transport with the decoded
// results, the answering server's address and the transport's entry;
// nonzero ends the run. The results are freed as soon as it returns.
using broadcast_reply_callback = norv_bool (*)(void *results, net_address *server,
                                               const netconfig *entry);

// Runs clnt_bcast for every entry of the transport class in database order.
// Waits are in milliseconds. RS_UNKNOWN_PROTO when the class cannot be
// iterated; RS_SUCCESS when a callback accepted an answer on some entry;
// otherwise the status of the last entry that could broadcast, and
// RS_CANT_BROADCAST when none could.
rpc_status broadcast_over_class(uint32_t program, uint32_t version, uint32_t procedure,
                                xdr_filter args_filter, void *args, xdr_filter results_filter,
                                void *results, broadcast_reply_callback callback,
                                int32_t initial_wait, int32_t longest_wait, const char *class_name);

// The broadcast over one netconfig entry, in cycles whose wait starts at
// initial_wait and doubles while it stays within longest_wait. class_name
// is not used. RS_SUCCESS only when the callback accepted an answer.
rpc_status clnt_bcast(uint32_t program, uint32_t version, uint32_t procedure,
                      xdr_filter args_filter, void *args, xdr_filter results_filter, void *results,
                      broadcast_reply_callback callback, int32_t initial_wait, int32_t longest_wait,
                      const char *class_name, const netconfig *entry);

// The per-reply callback of norv_clnt_broadcast: hands answers that came
// over the entry "udp" to the calling thread's stored callback; passes over
// every other answer, and every answer when no callback is stored.
norv_bool broadcast_udp_adapter(void *results, net_address *server, const netconfig *entry);

// Appends to *list the destinations of the transport (family, protocol,
// socket type) that the interface list yields and the list does not hold
// yet; returns how many it added.
int collect_broadcast_destinations(int family, int protocol, int socket_type,
                                   broadcast_destination **list);
void free_broadcast_destinations(broadcast_destination *list);

// Prepares the socket for sending to the destination: SO_BROADCAST for
// IPv4, the multicast interface for IPv6. 0, or -1 when refused.
int set_broadcast_option(int family, sys::socket_t socket,
                         const broadcast_destination *destination);

}  // namespace norv
