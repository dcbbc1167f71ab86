// Binding of the sockets that client creation opens: bind_reserved_port
// tries the given port (0: any port the system picks) and, while ports are
// in use, walks the reserved range 600..1023, then also 512..599.
#pragma once

#include "frame/sys.h"

namespace norv {

// address: a sockaddr_in4 or sockaddr_in6 (its family says which), or null
// for the wildcard address of the socket's own family with port 0. 0 on
// success or -1; the runtime's errno holds the last socket error code
// (10046 for a family other than IPv4 and IPv6).
int bind_reserved_port(sys::socket_t socket, const void *address);

}  // namespace norv
