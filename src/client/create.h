// Client creation by host name: the walk over the netconfig entries of a
// transport class, with the rpcbind lookup and the client for the address
// it finds on each entry. The exported functions are declared in norv.h.
#pragma once

#include <cstdint>

#include "norv.h"
#include "transport/netconfig.h"

namespace norv {

// Class names this long or longer are refused before the database is read.
inline constexpr size_t nettype_name_limit = 32;

// A client for program/version on host over the one entry, or null with
// create_error set. timeout bounds the exchanges with rpcbind (null: the
// lookup's default).
client_handle *clnt_netconfig_create(const char *host, uint32_t program, uint32_t version,
                                     const netconfig *entry, const norv_timeval *timeout);

}  // namespace norv
