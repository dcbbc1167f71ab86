// Client creation on one transport: opens and binds a socket for a netconfig
// entry (or takes the caller's) and makes the stream or datagram client that
// suits it. This is the only entry into the client subsystem that the rpcbind
// lookup uses; the handle's own operation vector does the rest.
#pragma once

#include <cstdint>

#include "frame/sys.h"
#include "norv.h"
#include "transport/netconfig.h"

namespace norv {

// A client on socket (sys::invalid_socket: a new one opened for entry and
// owned by the client) for the server address, or null with the reason in
// the calling thread's create_error. entry may be null only when a socket is
// given. Sizes of 0 take the transport's defaults. A stream socket's connect
// waits at most connect_timeout (null: the lookup's default of 60 seconds).
client_handle *clnt_transport_create(sys::socket_t socket, const netconfig *entry,
                                     const net_address *server, uint32_t program, uint32_t version,
                                     uint32_t send_size, uint32_t receive_size,
                                     const norv_timeval *connect_timeout = nullptr);

}  // namespace norv
