// Small stateless helpers that Winsock lacks and the rest of the library
// relies on: IPv6 scope tests, a case-insensitive compare, the IPv4
// interface list, address/text conversions and a time-of-day clock. They
// sit on the platform layer and live in namespace norv, so they never clash
// with the C library's functions of the same names.
#pragma once

#include <cstdint>

#include "frame/sys.h"
#include "norv.h"

namespace norv {

// One entry of the interface list. Every buffer belongs to the entry.
struct if_addrs {
    if_addrs *next;                     // null at the end of the list
    char *name;                         // 65 bytes: the address as inet_ntoa prints it
    uint32_t flags;                     // sys::iff_* bits exactly as the system reports them
    sys::sockaddr_any *addr;            // 128 bytes: a sockaddr_in4 in the first 16, zero beyond
    sys::sockaddr_in4 *netmask;         // 16 bytes
    sys::sockaddr_any *broadcast_addr;  // 128 bytes: directed broadcast, or all zero
    int32_t index;                      // position in the list, from 0
};

inline constexpr int if_name_size = 65;

// fe80::/10 and fec0::/10 on a 16-byte network-order address.
bool ipv6_is_link_local(const uint8_t *address);
bool ipv6_is_site_local(const uint8_t *address);

// Compares after folding A-Z to lower case: 0 when equal but for case, else
// the sign of the first differing folded byte (taken unsigned).
int str_case_compare(const char *a, const char *b);

// The host's IPv4 interfaces other than loopback, in the system's order.
// Returns 0 and the head (null when none qualified) or -1 with *head left
// untouched; the two system failures print a line to standard error.
int ipv4_interfaces(if_addrs **head);
void free_if_addrs(if_addrs *head);

// Resolves host text for family (sys::af_inet or sys::af_inet6) into 4 or 16
// network-order bytes; 1 on success, 0 when the resolver fails
// (destination untouched).
int text_to_inet_addr(int family, const char *text, void *destination);
// The same for numeric text only, never asking the resolver: exactly four
// dotted-decimal octets without leading zeros for af_inet, an RFC 4291
// address without a zone suffix for af_inet6. For host text that came from
// the network. 1, or 0 with destination untouched.
int numeric_text_to_inet_addr(int family, const char *text, void *destination);
// Dotted decimal for af_inet (needs 22 bytes), eight full groups of four
// lower-case hex digits for af_inet6 (needs 65 bytes); returns destination,
// or null for a short buffer or another family.
char *inet_addr_to_text(int family, const void *address, char *destination, int32_t size);

// Seconds since 1970 (low 32 bits) and whole milliseconds as microseconds.
// Always returns 0.
int time_of_day(norv_timeval *tv);

}  // namespace norv
