// The addresses of a host for one netconfig entry (see the header).
#include "transport/host_addresses.h"

#include "frame/alloc.h"
#include "frame/thread_records.h"
#include "transport/address.h"
#include "transport/rpcb_lookup.h"

namespace norv {

int resolve_host_for_entry(const char *host, const char *service, const netconfig *entry,
                           sys::resolved_address **addresses)
{
    *addresses = nullptr;
    create_error *record = get_create_error();
    sock_info info;
    if (!sockinfo_from_netconfig(entry, &info)) {
        record->status = RS_UNKNOWN_PROTO;
        return 0;
    }
    // The list is large; it lives on the heap so that deep callers keep
    // their stack.
    auto *results = static_cast<sys::resolved_address *>(
        mem_calloc(max_host_addresses, sizeof(sys::resolved_address)));
    if (results == nullptr) {
        fail_creation(RS_SYSTEM_ERROR, out_of_memory_code());
        return 0;
    }
    int count = sys::resolve(host, service, info.family, info.socket_type, info.protocol, 0,
                             results, max_host_addresses);
    if (count < 1) {
        mem_free(results);
        record->status = RS_UNKNOWN_HOST;
        return 0;
    }
    fill_link_local_scope(results, count);
    *addresses = results;
    return count;
}

}  // namespace norv
