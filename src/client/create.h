// Client creation by host name: the walk over the netconfig entries of a
// transport class, with the rpcbind lookup and the client for the address
// it finds on each entry. The exported functions are declared in norv.h;
// creation for a known port walks the classes the same way.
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

// Makes a client over one entry for the walk, or null with create_error
// set; request is what the walk was given.
using entry_creator = client_handle *(*)(const netconfig *entry, const void *request);

// Tries every entry of the transport class (null or "": "netpath") in the
// class's order until create yields a client. A failed walk leaves the
// reason in create_error: the last entry's failure, except that an
// RS_ADDR_CONVERSION_FAILED or RS_UNKNOWN_HOST gives way to an earlier,
// more telling one, and an RS_UNKNOWN_HOST with none of those before it
// gives way to an earlier RS_ADDR_CONVERSION_FAILED (that entry reached the
// host's binding service); RS_UNKNOWN_PROTO for an unknown class or one
// without entries.
client_handle *clnt_class_create(const char *nettype, entry_creator create, const void *request);

}  // namespace norv
