// Transport classes ("netpath", "visible", "circuit_v", ... "udp") and the
// iteration over the netconfig entries of one class, which client creation
// and the broadcast call use to choose their transports.
#pragma once

#include <cstdint>

#include "transport/netconfig.h"

namespace norv {

enum nettype_class : int {
    NETTYPE_UNKNOWN = 0,
    NETTYPE_NETPATH = 1,
    NETTYPE_VISIBLE = 2,
    NETTYPE_CIRCUIT_V = 3,
    NETTYPE_DATAGRAM_V = 4,
    NETTYPE_CIRCUIT_N = 5,
    NETTYPE_DATAGRAM_N = 6,
    NETTYPE_TCP = 7,
    NETTYPE_UDP = 8,
};

struct nettype_iterator;

// The class code of a name (letter case ignored); 1 for null or "", 0 for
// a name that is not a class.
int nettype_to_class(const char *name);

// Null for an unknown class or when the database cannot be opened.
nettype_iterator *nettype_iter_begin(const char *name);
// The next entry of the class, or null at the end. Entries belong to the
// iteration and stay valid until nettype_iter_end; copy what you keep.
netconfig *nettype_iter_next(nettype_iterator *iterator);
void nettype_iter_end(nettype_iterator *iterator);

}  // namespace norv
