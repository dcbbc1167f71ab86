// The process-wide cache of the addresses at which a host's binding service
// was reached, keyed by the host text as the caller gave it and the netid
// of the transport. Six entries at most, newest first; the oldest added
// entry is dropped first. Every operation runs under LOCK_RPCB_CACHE.
#pragma once

#include <cstddef>

#include "norv.h"

namespace norv {

inline constexpr size_t rpcb_cache_capacity = 6;

struct rpcb_cache_entry {
    char *host;              // own copy, never null
    char *netid;             // own copy, never null
    char *uaddr;             // universal address of the service; may be null
    net_address *address;    // own record and buffer; maxlen == len
    rpcb_cache_entry *next;  // the next older entry
};

// The newest entry for the pair (texts compared exactly), or null. The
// caller holds LOCK_RPCB_CACHE for as long as it uses the entry.
rpcb_cache_entry *rpcb_cache_find(const char *host, const char *netid);

// An unlinked copy of the newest entry for the pair, which the caller frees
// with rpcb_cache_entry_free and may use without the lock; null when there
// is none or the copy cannot be made. Takes the lock itself.
rpcb_cache_entry *rpcb_cache_find_copy(const char *host, const char *netid);

// Adds an entry with copies of the texts and of the address's len bytes;
// a null host, netid or address, or a copy that cannot be made, adds
// nothing. A full cache drops its oldest entry. Takes the lock itself.
void rpcb_cache_add(const char *host, const char *netid, const net_address *address,
                    const char *uaddr);

// Removes the newest entry whose address has the same bytes as address.
// Takes the lock itself.
void rpcb_cache_remove_address(const net_address *address);

// Frees an entry that is no longer linked, with its texts and address.
void rpcb_cache_entry_free(rpcb_cache_entry *entry);

// Frees every entry; the cache starts empty afterwards.
void rpcb_cache_release();

// The number of entries (for tests and diagnostics).
size_t rpcb_cache_count();

}  // namespace norv
