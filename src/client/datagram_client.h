// The datagram client: a client handle whose calls travel as single
// datagrams, retransmitted at a fixed interval until a reply from the
// server arrives or the call's total time is spent. Its tables are released
// at shutdown.
#pragma once

#include <cstdint>

#include "frame/sys.h"
#include "norv.h"

namespace norv {

// A client on the datagram socket (set non-blocking here) for the server
// address, or null with the reason in the calling thread's create_error.
// The socket stays the caller's. Sizes of 0 take the transport's defaults.
client_handle *clnt_dg_create(sys::socket_t socket, const net_address *server, uint32_t program,
                              uint32_t version, uint32_t send_size, uint32_t recv_size);

// The table of calls in flight of a datagram client, made at the first
// request; null for a client of another kind or when memory runs out.
struct flight_table;
flight_table *datagram_flight_table(client_handle *client);

// Frees the datagram clients' tables; no datagram client may exist.
void datagram_release_tables();

}  // namespace norv
