// Finding a program's server address through the host's binding service:
// the portmapper (version 2) for IPv4 TCP and UDP transports, rpcbind
// versions 4 and 3 otherwise. The lookup reaches the service through
// clnt_transport_create and remembers where it did in the address cache.
#pragma once

#include <cstdint>

#include "frame/sys.h"
#include "norv.h"
#include "transport/netconfig.h"

namespace norv {

// The total time-out of each exchange with the binding service when the
// caller gives none.
inline constexpr int32_t rpcb_default_timeout_seconds = 60;
// The retry interval of the lookup's datagram exchanges.
inline constexpr int32_t rpcb_retry_seconds = 15;
// The longest universal address accepted in a GETADDR answer.
inline constexpr uint32_t rpcb_max_uaddr_length = 1023;

// A client to the host's binding service (program 100000, version 4) over
// entry's transport, or null with create_error set. host null is the local
// host (the loopback address) and is never cached. When uaddr_out is given,
// the text it holds is freed and replaced by a new text with the service's
// universal address (null when none is known). A stream transport's
// connects together wait at most connect_timeout (null: the default above);
// no lock is held while they wait.
client_handle *rpcb_client_for_host(const char *host, const netconfig *entry, char **uaddr_out,
                                    const norv_timeval *connect_timeout = nullptr);

// Gives link-local IPv6 answers without a scope the scope of the first
// link-local IPv6 interface of the host. The interface list is read at
// most once, and only when an answer needs it.
void fill_link_local_scope(sys::resolved_address *results, int count);

// The address of program/version on host over entry (a new net_address:
// free its bytes, then the record), or null with create_error set. When
// client_out is given it receives the lookup's datagram client to the
// binding service if the entry is connectionless and the lookup succeeded,
// else null. timeout null means rpcb_default_timeout_seconds.
net_address *rpcb_find_address(uint32_t program, uint32_t version, const netconfig *entry,
                               const char *host, client_handle **client_out,
                               const norv_timeval *timeout);

}  // namespace norv
