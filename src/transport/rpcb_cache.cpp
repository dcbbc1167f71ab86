// The binding-service address cache: a singly linked list, newest first,
// with its count, both guarded by LOCK_RPCB_CACHE. Entries are built and
// freed outside the lock; only linking, unlinking and the copying of a found
// entry happen under it.
#include "transport/rpcb_cache.h"

#include <cstring>

#include "frame/alloc.h"
#include "frame/locks.h"

namespace norv {

namespace {

// Remembers addresses by host and netid in a bounded list that owns deep copies of all it stores.
// An addition goes in at the head and, when the list is full, pushes out the tail, so age counts
// and lookups do not renew an entry. Each change to the links adjusts cache_size under the same
// lock, which keeps the count equal to the list's length.
rpcb_cache_entry *cache_head = nullptr;  // guarded by LOCK_RPCB_CACHE
size_t cache_size = 0;                   // guarded by LOCK_RPCB_CACHE

// The copy's maxlen becomes the source's len, not its maxlen, since only len bytes are allocated.
net_address *copy_address(const net_address *address)
{
    auto *copy = static_cast<net_address *>(mem_calloc(1, sizeof(net_address)));
    if (copy == nullptr) {
        return nullptr;
    }
    copy->bytes = static_cast<uint8_t *>(mem_calloc(address->len, 1));
    if (copy->bytes == nullptr) {
        mem_free(copy);
        return nullptr;
    }
    std::memcpy(copy->bytes, address->bytes, address->len);
    copy->maxlen = copy->len = address->len;
    return copy;
}

bool same_address(const net_address *a, const net_address *b)
{
    return a->len == b->len && std::memcmp(a->bytes, b->bytes, a->len) == 0;
}

// An unlinked entry with copies of the texts and the address, or null when
// a copy cannot be made.
rpcb_cache_entry *make_entry(const char *host, const char *netid, const net_address *address,
                             const char *uaddr)
{
    auto *entry = static_cast<rpcb_cache_entry *>(mem_calloc(1, sizeof(rpcb_cache_entry)));
    if (entry == nullptr) {
        return nullptr;
    }
    entry->host = mem_strdup(host);
    entry->netid = mem_strdup(netid);
    entry->uaddr = uaddr != nullptr ? mem_strdup(uaddr) : nullptr;
    entry->address = copy_address(address);
    // A null uaddr is a valid value and stays null; only a failed copy of a given one counts as an
    // error. The zeroed record lets rpcb_cache_entry_free release whatever part was built.
    if (entry->host == nullptr || entry->netid == nullptr ||
        (uaddr != nullptr && entry->uaddr == nullptr) || entry->address == nullptr) {
        rpcb_cache_entry_free(entry);
        return nullptr;
    }
    return entry;
}

}  // namespace

// Returns the list's own entry, not a copy, and the lock taken here is released on return. The
// pointer holds only while nothing unlinks the entry, so a caller that goes on reading it must
// hold LOCK_RPCB_CACHE around the call, as rpcb_cache_find_copy does.
rpcb_cache_entry *rpcb_cache_find(const char *host, const char *netid)
{
    if (host == nullptr || netid == nullptr) {
        return nullptr;
    }
    lock_guard guard(LOCK_RPCB_CACHE);
    for (rpcb_cache_entry *entry = cache_head; entry != nullptr; entry = entry->next) {
        if (std::strcmp(entry->host, host) == 0 && std::strcmp(entry->netid, netid) == 0) {
            return entry;
        }
    }
    return nullptr;
}

rpcb_cache_entry *rpcb_cache_find_copy(const char *host, const char *netid)
{
    // Held across both the search and the copying, so that no other thread can free the entry in
    // between. rpcb_cache_find takes the same lock again, so this relies on a lock that its holder
    // may re-enter.
    lock_guard guard(LOCK_RPCB_CACHE);
    rpcb_cache_entry *found = rpcb_cache_find(host, netid);
    return found != nullptr ? make_entry(found->host, found->netid, found->address, found->uaddr)
                            : nullptr;
}

void rpcb_cache_entry_free(rpcb_cache_entry *entry)
{
    if (entry == nullptr) {
        return;
    }
    mem_free(entry->host);
    mem_free(entry->netid);
    mem_free(entry->uaddr);
    if (entry->address != nullptr) {
        mem_free(entry->address->bytes);
        mem_free(entry->address);
    }
    mem_free(entry);
}

// Existing entries for the same host and netid are not looked for or replaced. The new one sits
// nearer the head, so searches find it first, and the older one stays until it is pushed out or
// removed by address. Unusable arguments or a failed copy leave the cache unchanged.
void rpcb_cache_add(const char *host, const char *netid, const net_address *address,
                    const char *uaddr)
{
    if (host == nullptr || netid == nullptr || address == nullptr || address->bytes == nullptr ||
        address->len == 0) {
        return;
    }
    rpcb_cache_entry *entry = make_entry(host, netid, address, uaddr);
    if (entry == nullptr) {
        return;
    }

    rpcb_cache_entry *dropped = nullptr;
    {
        lock_guard guard(LOCK_RPCB_CACHE);
        // Making room before linking keeps the count within the capacity. The walk reads the first
        // node unchecked, so it needs a capacity of at least one. With a single node, link still
        // points at cache_head, and clearing it empties the list.
        if (cache_size >= rpcb_cache_capacity) {
            // Unlink the tail: the entry added longest ago.
            rpcb_cache_entry **link = &cache_head;
            while ((*link)->next != nullptr) {
                link = &(*link)->next;
            }
            dropped = *link;
            *link = nullptr;
            --cache_size;
        }
        entry->next = cache_head;
        cache_head = entry;
        ++cache_size;
    }
    rpcb_cache_entry_free(dropped);
}

void rpcb_cache_remove_address(const net_address *address)
{
    if (address == nullptr || address->bytes == nullptr) {
        return;
    }
    rpcb_cache_entry *removed = nullptr;
    {
        lock_guard guard(LOCK_RPCB_CACHE);
        for (rpcb_cache_entry **link = &cache_head; *link != nullptr; link = &(*link)->next) {
            // Host and netid play no part in the match. If two hosts share the address, one call
            // drops only the more recently added entry.
            if (same_address((*link)->address, address)) {
                removed = *link;
                *link = removed->next;
                --cache_size;
                break;
            }
        }
    }
    rpcb_cache_entry_free(removed);
}

void rpcb_cache_release()
{
    lock_guard guard(LOCK_RPCB_CACHE);
    while (cache_head != nullptr) {
        rpcb_cache_entry *entry = cache_head;
        // The head moves on before the entry is freed, since its next pointer is gone afterwards.
        cache_head = entry->next;
        rpcb_cache_entry_free(entry);
    }
    cache_size = 0;
}

size_t rpcb_cache_count()
{
    lock_guard guard(LOCK_RPCB_CACHE);
    return cache_size;
}

}  // namespace norv
