// The addresses of a host for one netconfig entry: the resolver asked with
// the entry's family, socket type and protocol, and link-local IPv6 answers
// given a scope. Both the rpcbind lookup and creation for a known port reach
// a host this way.
#pragma once

#include "frame/sys.h"
#include "transport/netconfig.h"

namespace norv {

// Answers of the resolver considered per host.
inline constexpr int max_host_addresses = 32;

// The host's addresses (null: the loopback address) at service, a port
// number as text, in a new mem_calloc array of max_host_addresses that the
// caller releases with mem_free. Returns how many were found, or 0 with no
// array and create_error set: RS_UNKNOWN_PROTO when the entry names no
// socket family, RS_UNKNOWN_HOST when the host does not resolve for it,
// RS_SYSTEM_ERROR when memory runs out.
int resolve_host_for_entry(const char *host, const char *service, const netconfig *entry,
                           sys::resolved_address **addresses);

}  // namespace norv
