// The process-wide netconfig database: one shared file, a cache of parsed
// lines in file order that every sequential reader walks, the count of open
// readers, and the search by netid.
//
// The state is guarded by database_lock(), a recursive mutex of this file.
// Nothing here takes another lock of the library while holding it, and
// nothing prints or sleeps while holding it.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "transport/netconfig.h"

namespace norv {

struct cache_node {
    char *line;  // netconfig_line_size bytes; the entry's texts point into it
    netconfig entry;
    cache_node *next;
};

struct netconfig_handle {
    uint32_t tag;        // handle_tag while open
    bool started;        // false until the first netconfig_next
    cache_node *cursor;  // the node last returned, or null
};

namespace {

constexpr uint32_t handle_tag = 0xFEED;

struct database_state {
    std::FILE *file = nullptr;  // shared by all handles
    int open_handles = 0;
    cache_node *first = nullptr;
    cache_node *last = nullptr;
    bool at_end = false;  // sequential reading has reached the end of the file
};

database_state &state()
{
    static database_state s;
    return s;
}

std::recursive_mutex &database_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

void free_cache(database_state &s)
{
    cache_node *node = s.first;
    while (node != nullptr) {
        cache_node *next = node->next;
        mem_free(node->entry.lookups);
        mem_free(node->line);
        mem_free(node);
        node = next;
    }
    s.first = s.last = nullptr;
    s.at_end = false;
}

// fgets that skips comment lines (a "#" in the first column).
char *read_line(std::FILE *file, char *buffer)
{
    while (std::fgets(buffer, static_cast<int>(netconfig_line_size), file) != nullptr) {
        if (buffer[0] != '#')
            return buffer;
    }
    return nullptr;
}

// Reads and parses the next line of the shared file into a new node at the
// cache's tail. Null at the end of the file (which sets at_end) or at an
// invalid line (consumed, not cached). Called with the lock held.
cache_node *read_next_node(database_state &s)
{
    auto *line = static_cast<char *>(mem_calloc(1, netconfig_line_size));
    if (line == nullptr)
        return nullptr;
    if (read_line(s.file, line) == nullptr) {
        mem_free(line);
        s.at_end = true;
        return nullptr;
    }
    auto *node = static_cast<cache_node *>(mem_calloc(1, sizeof(cache_node)));
    if (node == nullptr || netconfig_parse_line(line, &node->entry) != 0) {
        if (node != nullptr)
            mem_free(node->entry.lookups);
        mem_free(node);
        mem_free(line);
        return nullptr;
    }
    node->line = line;
    if (s.last != nullptr)
        s.last->next = node;
    else
        s.first = node;
    s.last = node;
    return node;
}

void warn_about_unix_netid()
{
    static const char *const lines[] = {
        "The local transport is called \"unix\" ",    "in /etc/netconfig.\n",
        "Please change this to \"local\" manually ",  "or run mergemaster(8).\n",
        "See UPDATING entry 20021216 for details.\n", "Continuing in 10 seconds\n\n",
        "This warning will be removed 20030301\n",
    };
    for (const char *text : lines)
        log_to_stderr("%s", text);
    sys::sleep_ms(10000);
}

// Scans the file on its own for the first line whose first word is netid.
netconfig *scan_file_for(const char *netid, int32_t *error)
{
    char path[netconfig_path_size];
    netconfig_path(path, sizeof path);
    if (path[0] == '\0') {
        *error = nc_error_no_database;
        return nullptr;
    }
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        *error = nc_error_no_database;
        return nullptr;
    }
    auto *line = static_cast<char *>(mem_calloc(1, netconfig_line_size));
    if (line == nullptr) {
        std::fclose(file);
        *error = nc_error_no_memory;
        return nullptr;
    }

    const size_t netid_length = std::strlen(netid);
    netconfig *result = nullptr;
    while (read_line(file, line) != nullptr) {
        size_t word = std::strcspn(line, " \t");
        if (line[word] == '\0') {
            // A line without a blank (an empty line, say) ends the search.
            *error = nc_error_bad_line;
            break;
        }
        if (word != netid_length || std::memcmp(line, netid, word) != 0)
            continue;
        result = static_cast<netconfig *>(mem_calloc(1, sizeof(netconfig)));
        if (result != nullptr && netconfig_parse_line(line, result) != 0) {
            mem_free(result->lookups);
            mem_free(result);
            result = nullptr;
        }
        break;
    }
    std::fclose(file);
    if (result == nullptr)
        mem_free(line);
    return result;
}

}  // namespace

void netconfig_path(char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    std::memset(buffer, 0, size);
    if (!sys::netconfig_path(buffer, size)) {
        buffer[0] = '\0';
        *get_netconfig_error() = nc_error_no_database;
    }
}

void netconfig_report_open_failure()
{
    char path[netconfig_path_size];
    netconfig_path(path, sizeof path);
    if (path[0] == '\0') {
        log_to_stderr("rpc: failed to open the netconfig file: its path cannot be formed\n");
    } else {
        log_to_stderr("rpc: failed to open %s\n", path);
    }
}

netconfig_handle *netconfig_open()
{
    int32_t *error = get_netconfig_error();
    auto *handle = static_cast<netconfig_handle *>(mem_calloc(1, sizeof(netconfig_handle)));
    if (handle == nullptr)
        return nullptr;
    char path[netconfig_path_size];
    netconfig_path(path, sizeof path);

    std::lock_guard<std::recursive_mutex> hold(database_lock());
    database_state &s = state();
    if (path[0] == '\0' || (s.file == nullptr && (s.file = std::fopen(path, "r")) == nullptr)) {
        *error = nc_error_no_database;
        mem_free(handle);
        return nullptr;
    }
    ++s.open_handles;
    handle->tag = handle_tag;
    handle->started = false;
    handle->cursor = s.first;
    return handle;
}

netconfig *netconfig_next(netconfig_handle *handle)
{
    int32_t *error = get_netconfig_error();
    std::lock_guard<std::recursive_mutex> hold(database_lock());
    database_state &s = state();
    if (handle == nullptr || s.file == nullptr || handle->tag != handle_tag) {
        *error = nc_error_bad_handle;
        return nullptr;
    }
    // A cursor of none stands before the first node, so a handle whose
    // first reading found nothing still sees what others cached since.
    cache_node *candidate =
        handle->started && handle->cursor != nullptr ? handle->cursor->next : s.first;
    handle->started = true;
    if (candidate != nullptr) {
        handle->cursor = candidate;
        return &candidate->entry;
    }
    if (s.at_end)
        return nullptr;
    cache_node *node = read_next_node(s);
    if (node == nullptr)
        return nullptr;
    handle->cursor = node;
    return &node->entry;
}

int netconfig_close(netconfig_handle *handle)
{
    int32_t *error = get_netconfig_error();
    std::lock_guard<std::recursive_mutex> hold(database_lock());
    if (handle == nullptr || handle->tag != handle_tag) {
        *error = nc_error_bad_handle;
        return -1;
    }
    database_state &s = state();
    handle->tag = 0;
    handle->started = false;
    handle->cursor = nullptr;
    mem_free(handle);
    if (--s.open_handles > 0)
        return 0;
    // The last reader is gone: the next open reads the file afresh.
    s.open_handles = 0;
    free_cache(s);
    if (s.file != nullptr) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    return 0;
}

netconfig *netconfig_find(const char *netid)
{
    int32_t *error = get_netconfig_error();
    *error = nc_error_no_netid;
    if (netid == nullptr || *netid == '\0')
        return nullptr;
    if (std::strcmp(netid, "unix") == 0)
        warn_about_unix_netid();

    {
        std::lock_guard<std::recursive_mutex> hold(database_lock());
        database_state &s = state();
        if (s.first != nullptr) {
            for (cache_node *node = s.first; node != nullptr; node = node->next) {
                if (std::strcmp(node->entry.netid, netid) == 0)
                    return netconfig_entry_copy(&node->entry);
            }
            if (s.at_end)
                return nullptr;
        }
    }
    return scan_file_for(netid, error);
}

}  // namespace norv
