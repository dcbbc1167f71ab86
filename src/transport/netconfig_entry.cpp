// Separate netconfig entries: a heap record whose texts all lie in one
// block that starts with the netid, plus a heap array of lookup names.
// netconfig_find hands these out; their receiver frees them here.
#include <cstring>

#include "frame/alloc.h"
#include "transport/netconfig.h"

namespace norv {

netconfig *netconfig_entry_copy(const netconfig *entry)
{
    if (entry == nullptr)
        return nullptr;
    auto *copy = static_cast<netconfig *>(mem_calloc(1, sizeof(netconfig)));
    auto *block = static_cast<char *>(mem_calloc(1, netconfig_line_size));
    char **lookups = nullptr;
    if (entry->lookup_count > 0)
        lookups = static_cast<char **>(mem_calloc(entry->lookup_count, sizeof(char *)));
    if (copy == nullptr || block == nullptr || (entry->lookup_count > 0 && lookups == nullptr)) {
        mem_free(copy);
        mem_free(block);
        mem_free(lookups);
        return nullptr;
    }

    // The texts of one line always fit, since the line did; the bound is
    // kept anyway so that a record built by hand cannot overrun the block.
    size_t used = 0;
    bool fits = true;
    auto place = [&](const char *text) -> char * {
        size_t n = std::strlen(text) + 1;
        if (used + n > netconfig_line_size) {
            fits = false;
            return nullptr;
        }
        char *at = block + used;
        std::memcpy(at, text, n);
        used += n;
        return at;
    };
    *copy = *entry;
    copy->netid = place(entry->netid);
    copy->protocol_family = place(entry->protocol_family);
    copy->protocol_name = place(entry->protocol_name);
    copy->device = place(entry->device);
    for (uint32_t i = 0; i < entry->lookup_count; ++i)
        lookups[i] = place(entry->lookups[i]);
    copy->lookups = lookups;
    if (!fits) {
        mem_free(block);
        mem_free(lookups);
        mem_free(copy);
        return nullptr;
    }
    return copy;
}

void netconfig_entry_free(netconfig *entry)
{
    if (entry == nullptr)
        return;
    mem_free(entry->netid);
    mem_free(entry->lookups);
    mem_free(entry);
}

}  // namespace norv
