// The stream client: a client handle whose calls travel as records on a
// connected stream socket, with batching, a send-only call and a reply
// search by transaction identifier. Its tables are released at shutdown.
#pragma once

#include <cstdint>

#include "frame/sys.h"
#include "norv.h"

namespace norv {

// A client on the stream socket (connected here unless it already is) for
// the server address, or null with the reason in the calling thread's
// create_error. The socket stays the caller's, also on failure. Sizes of 0
// take the transport's defaults. The connect waits at most connect_timeout
// (null: the lookup's default of 60 seconds); running out of it fails with
// RS_TIMED_OUT.
client_handle *clnt_vc_create(sys::socket_t socket, const net_address *server, uint32_t program,
                              uint32_t version, uint32_t send_size, uint32_t recv_size,
                              const norv_timeval *connect_timeout = nullptr);

// The table of calls in flight of a stream client, made at the first
// request; null for a client of another kind or when memory runs out.
struct flight_table;
flight_table *stream_flight_table(client_handle *client);

// Frees the stream clients' tables; no stream client may exist.
void stream_release_tables();

}  // namespace norv
