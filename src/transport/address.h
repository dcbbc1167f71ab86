// Transport and address helpers: the transport table that maps netids to
// socket families and protocols, sock_info from an entry or a socket, the
// universal-address conversions (RFC 1833 "host.port-high.port-low"), the
// clients' fixed sizes and the IPv6 scope repair after an rpcbind lookup.
// All stateless; failures are reported only by the result.
#pragma once

#include <cstdint>

#include "frame/sys.h"
#include "norv.h"
#include "transport/netconfig.h"

namespace norv {

// What a transport is at the socket level. family is the platform's value
// (sys::af_inet, sys::af_inet6).
struct sock_info {
    int32_t family;
    int32_t protocol;        // 6, 17, or 0 for the system's default
    int32_t socket_type;     // sys::sock_stream, sock_dgram, sock_raw
    int32_t address_length;  // bytes of a socket address of the family
};

// SOCK_STREAM -> tpi_cots_ord, SOCK_DGRAM -> tpi_clts, SOCK_RAW -> tpi_raw,
// anything else -1.
int socktype_to_semantics(int socket_type);
// tpi_clts -> SOCK_DGRAM, tpi_cots_ord -> SOCK_STREAM, tpi_raw -> SOCK_RAW;
// tpi_cots and anything else -1.
int semantics_to_socktype(uint32_t semantics);

// 1 and the filled record, or 0 (record untouched) when the socket cannot
// be queried.
int sockinfo_from_socket(sys::socket_t socket, sock_info *info);
// 1 and the filled record, or 0 when the netid is not in the transport table
// (netid "windows" stands for "local") or the semantics has no socket type.
int sockinfo_from_netconfig(const netconfig *entry, sock_info *info);
// A new socket for the entry, or sys::invalid_socket (the socket error of
// a failed socket call stays in sys::last_socket_error()).
sys::socket_t socket_from_netconfig(const netconfig *entry);

// 16 for af_inet, 28 for af_inet6, 1024 otherwise.
int address_length_for_family(int family);
// Default 65536 (TCP), 8800 (UDP), 9000 (other) for a request of 0; a
// request above 262144 gives 262144; any other request is returned as is.
int32_t transport_buffer_size(int family, int protocol, int32_t requested);
// Socket descriptors covered by the clients' per-descriptor tables.
int fd_table_size();

// Universal address text to a new net_address (record and buffer are two
// mem_calloc blocks: free bytes, then the record), or null.
net_address *uaddr_to_address_by_family(int family, const char *uaddr);
// A net_address to new mem_calloc text, or null.
char *address_to_uaddr_by_family(int family, const net_address *address);
// The same with the family that sockinfo_from_netconfig gives for entry.
net_address *uaddr_to_address(const netconfig *entry, const char *uaddr);
char *address_to_uaddr(const netconfig *entry, const net_address *address);
// Releases a net_address made here (or anything built the same way).
void net_address_free(net_address *address);

// Copies the reference's IPv6 scope identifier into target when both are
// IPv6 and both link-local or both site-local. Always 1.
int copy_ipv6_scope(net_address *target, const net_address *reference);

}  // namespace norv
