// The netconfig database: the entry record, the line parser, and the
// process-wide cache that sequential readers (netconfig_open/next/close)
// share, plus the search by netid that hands out separate copies.
//
// All database state is guarded by a recursive mutex private to the
// database module. It is never held while another lock of the library is
// taken, so any thread may call these at any time, also while holding
// library locks itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norv {

// Transport semantics as a netconfig line names them.
enum netconfig_semantics : uint32_t {
    tpi_clts = 1,      // connectionless (datagram sockets)
    tpi_cots = 2,      // connection-oriented, no socket type
    tpi_cots_ord = 3,  // connection-oriented with orderly release (stream sockets)
    tpi_raw = 4,
};

// Flag bits of an entry.
inline constexpr uint32_t nc_visible = 1;    // letter "v"
inline constexpr uint32_t nc_broadcast = 2;  // letter "b"

// Reason codes left in the calling thread's netconfig error
// (get_netconfig_error). Success does not clear the code.
inline constexpr int32_t nc_error_no_database = 2;   // file not found or not opened
inline constexpr int32_t nc_error_bad_line = 9;      // malformed line
inline constexpr int32_t nc_error_no_memory = 12;    // no memory for the search buffer
inline constexpr int32_t nc_error_bad_handle = 22;   // null, closed or wrong handle
inline constexpr int32_t nc_error_no_netid = 10042;  // netid not in the database

// Size of one line buffer; a longer line is read in pieces.
inline constexpr size_t netconfig_line_size = 1000;
// Size of the buffer the database path is built in.
inline constexpr size_t netconfig_path_size = 512;

// One transport, parsed from one line.
struct netconfig {
    char *netid;
    uint32_t semantics;  // netconfig_semantics
    uint32_t flags;      // nc_visible | nc_broadcast
    char *protocol_family;
    char *protocol_name;
    char *device;
    uint32_t lookup_count;
    char **lookups;  // lookup_count names; null when there are none
};

// A sequential reader over the shared cache.
struct netconfig_handle;

// Cuts the first piece off a separator-delimited list in place, honouring
// backslash escapes; returns the start of the rest, or null when the text
// is the last piece (which is then left untouched).
char *split_escaped(char *text, char separator);

// Parses one line (modified in place; its last character is taken to be
// the newline and removed, as is a CR before it) into entry, whose texts
// then point into the line. 0, or -1 for an invalid line. An existing
// lookups array of entry is released before a new one is made.
int netconfig_parse_line(char *line, netconfig *entry);

// Fills buffer with the database path, or leaves it empty (code 2) when
// the path cannot be formed or does not fit.
void netconfig_path(char *buffer, size_t size);

// Prints, on a line of its own, that the database could not be opened and
// at which path it was looked for, so that a user knows where to put it or
// what NORV_NETCONFIG should name.
void netconfig_report_open_failure();

netconfig_handle *netconfig_open();
// The next cached entry in file order, or null at the end of the file or at
// an invalid line. Cached entries stay valid while any handle is open.
netconfig *netconfig_next(netconfig_handle *handle);
// 0, or -1 for a bad handle. The last close frees the cache.
int netconfig_close(netconfig_handle *handle);

// A separate copy of the first entry whose netid equals the text (case
// matters), or null. Release it with netconfig_entry_free.
netconfig *netconfig_find(const char *netid);
netconfig *netconfig_entry_copy(const netconfig *entry);
void netconfig_entry_free(netconfig *entry);

}  // namespace norv
