// NETPATH order over the netconfig database. With NETPATH set, its names
// are looked up one by one and the separate entries are kept on the handle
// until it closes; with NETPATH unset, the visible entries come in file
// order from a sequential reader.
#include "transport/netconfig_netpath.h"

#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/sys.h"

namespace norv {

namespace {

constexpr uint32_t netpath_tag = 0xF00D;
constexpr int einval = 22;

struct handed_out {
    netconfig *entry;
    handed_out *next;
};

}  // namespace

struct netpath_handle {
    uint32_t tag;
    netconfig_handle *database;  // kept only while NETPATH is unset
    char *cursor;                // next name in the NETPATH copy, or null
    char *netpath;               // private copy of NETPATH, or null
    handed_out *entries;         // separate entries to free on close
};

netpath_handle *netpath_open()
{
    auto *handle = static_cast<netpath_handle *>(mem_calloc(1, sizeof(netpath_handle)));
    if (handle == nullptr)
        return nullptr;
    handle->database = netconfig_open();
    if (handle->database == nullptr) {
        netconfig_report_open_failure();
        mem_free(handle);
        return nullptr;
    }
    handle->tag = netpath_tag;
    const char *netpath = sys::environment("NETPATH");
    if (netpath != nullptr) {
        netconfig_close(handle->database);
        handle->database = nullptr;
        handle->netpath = mem_strdup(netpath);
        if (handle->netpath == nullptr) {
            mem_free(handle);
            return nullptr;
        }
        handle->cursor = handle->netpath;
    }
    return handle;
}

netconfig *netpath_next(netpath_handle *handle)
{
    if (handle == nullptr || handle->tag != netpath_tag) {
        sys::set_runtime_errno(einval);
        return nullptr;
    }
    if (handle->netpath == nullptr) {
        netconfig *entry;
        while ((entry = netconfig_next(handle->database)) != nullptr) {
            if (entry->flags & nc_visible)
                return entry;
        }
        return nullptr;
    }
    for (;;) {
        // An empty name (two colons, a trailing colon, an empty NETPATH)
        // ends the list.
        if (handle->cursor == nullptr)
            return nullptr;
        char *name = handle->cursor;
        handle->cursor = split_escaped(name, ':');
        if (*name == '\0') {
            handle->cursor = nullptr;
            return nullptr;
        }
        netconfig *entry = netconfig_find(name);
        if (entry == nullptr)
            continue;
        auto *kept = static_cast<handed_out *>(mem_calloc(1, sizeof(handed_out)));
        if (kept == nullptr) {
            netconfig_entry_free(entry);
            return nullptr;
        }
        kept->entry = entry;
        kept->next = handle->entries;
        handle->entries = kept;
        return entry;
    }
}

int netpath_close(netpath_handle *handle)
{
    if (handle == nullptr || handle->tag != netpath_tag) {
        sys::set_runtime_errno(einval);
        return -1;
    }
    handle->tag = 0;
    if (handle->database != nullptr)
        netconfig_close(handle->database);
    mem_free(handle->netpath);
    for (handed_out *kept = handle->entries; kept != nullptr;) {
        handed_out *next = kept->next;
        netconfig_entry_free(kept->entry);
        mem_free(kept);
        kept = next;
    }
    mem_free(handle);
    return 0;
}

}  // namespace norv
