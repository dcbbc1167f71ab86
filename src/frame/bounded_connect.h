// A connect that ends within a time limit: a host that drops connection
// requests costs the caller its own time-out, not the system's retries.
#pragma once

#include "frame/sys.h"

namespace norv::sys {

// Connects the stream socket s to address, waiting at most milliseconds (a
// negative limit counts as 0) for the connection to be made. 0 on success,
// the socket in blocking mode again; -1 with last_socket_error() set to the
// failure's code, wsa_etimedout when the time ran out. A failed socket stays
// open for its owner to close; its connect may still be under way.
int connect_within(socket_t s, const void *address, int length, int milliseconds);

}  // namespace norv::sys
