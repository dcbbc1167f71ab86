// Socket and system shims on top of the platform layer: IPv6 scope tests,
// the case-insensitive compare, the IPv4 interface list with directed
// broadcast addresses, address/text conversions and the time-of-day clock.
#include "frame/shims.h"

#include <cstdio>
#include <cstring>

#include "frame/alloc.h"
#include "frame/diag.h"

namespace norv {

namespace {

// The system answers a short record buffer with wsa_efault; the list is
// then asked again with this many times the room, up to a bound that no
// real host reaches.
constexpr int initial_interface_capacity = 10;
constexpr int max_interface_capacity = 10 << 12;

void report_failure(const char *what, int code)
{
    // The line keeps the name the list had when its texts were fixed.
    log_to_stderr("getifaddrs: %s failed with error %d: %s\n", what, code, system_error_text(code));
}

if_addrs *make_entry(const sys::interface_record &record, int32_t index)
{
    auto *entry = static_cast<if_addrs *>(mem_calloc(1, sizeof(if_addrs)));
    if (entry == nullptr)
        return nullptr;
    entry->name = static_cast<char *>(mem_calloc(1, if_name_size));
    entry->addr = static_cast<sys::sockaddr_any *>(mem_calloc(1, sizeof(sys::sockaddr_any)));
    entry->netmask = static_cast<sys::sockaddr_in4 *>(mem_calloc(1, sizeof(sys::sockaddr_in4)));
    entry->broadcast_addr =
        static_cast<sys::sockaddr_any *>(mem_calloc(1, sizeof(sys::sockaddr_any)));
    if (entry->name == nullptr || entry->addr == nullptr || entry->netmask == nullptr ||
        entry->broadcast_addr == nullptr) {
        free_if_addrs(entry);
        return nullptr;
    }
    std::memcpy(&entry->addr->in4, &record.address, sizeof(sys::sockaddr_in4));
    std::memcpy(entry->netmask, &record.netmask, sizeof(sys::sockaddr_in4));
    std::snprintf(entry->name, if_name_size, "%s", sys::ipv4_to_text(record.address.addr));
    if (record.flags & sys::iff_broadcast) {
        // The record's own broadcast field is not trusted: the directed
        // broadcast of the subnet is computed from address and mask.
        sys::sockaddr_in4 broadcast = record.netmask;
        for (int i = 0; i < 4; ++i)
            broadcast.addr[i] = static_cast<uint8_t>(record.address.addr[i] |
                                                     static_cast<uint8_t>(~record.netmask.addr[i]));
        std::memcpy(&entry->broadcast_addr->in4, &broadcast, sizeof broadcast);
    }
    entry->flags = record.flags;
    entry->index = index;
    return entry;
}

}  // namespace

bool ipv6_is_link_local(const uint8_t *address)
{
    return address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
}

bool ipv6_is_site_local(const uint8_t *address)
{
    return address[0] == 0xFE && (address[1] & 0xC0) == 0xC0;
}

int str_case_compare(const char *a, const char *b)
{
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    for (;; ++x, ++y) {
        int d = fold(*x) - fold(*y);
        if (d != 0 || *x == '\0')
            return d;
    }
}

int ipv4_interfaces(if_addrs **head)
{
    // The probe socket is the one the interface query runs on under
    // Winsock; opening it here keeps its failure distinct from the query's.
    sys::socket_t probe = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
    if (probe == sys::invalid_socket) {
        report_failure("socket(AF_INET)", sys::last_socket_error());
        return -1;
    }

    sys::interface_record *records = nullptr;
    int count = -1;
    int failure = 0;
    for (int capacity = initial_interface_capacity; capacity <= max_interface_capacity;
         capacity *= 2) {
        records = static_cast<sys::interface_record *>(
            mem_calloc(static_cast<size_t>(capacity), sizeof(sys::interface_record)));
        if (records == nullptr) {
            failure = sys::wsa_enobufs;
            break;
        }
        count = sys::list_interfaces(records, capacity);
        if (count >= 0)
            break;
        failure = sys::last_socket_error();
        mem_free(records);
        records = nullptr;
        if (failure != sys::wsa_efault)
            break;
    }
    if (records == nullptr) {
        report_failure("WSAIoctl(SIO_GET_INTERFACE_LIST)", failure);
        sys::close_socket(probe);
        return -1;
    }

    if_addrs *first = nullptr;
    if_addrs **tail = &first;
    int32_t made = 0;
    bool out_of_memory = false;
    for (int i = 0; i < count; ++i) {
        if (records[i].flags & sys::iff_loopback)
            continue;
        if_addrs *entry = make_entry(records[i], made);
        if (entry == nullptr) {
            out_of_memory = true;
            break;
        }
        *tail = entry;
        tail = &entry->next;
        ++made;
    }
    mem_free(records);
    sys::close_socket(probe);
    if (out_of_memory) {
        // A partial list would hide subnets from a broadcast; fail whole.
        free_if_addrs(first);
        return -1;
    }
    *head = first;
    return 0;
}

void free_if_addrs(if_addrs *head)
{
    while (head != nullptr) {
        if_addrs *next = head->next;
        mem_free(head->addr);
        mem_free(head->broadcast_addr);
        mem_free(head->name);
        mem_free(head->netmask);
        mem_free(head);
        head = next;
    }
}

int text_to_inet_addr(int family, const char *text, void *destination)
{
    sys::resolved_address answer;
    if (sys::resolve(text, nullptr, family, sys::sock_stream, 0, 0, &answer, 1) < 1)
        return 0;
    if (answer.family == sys::af_inet && family == sys::af_inet) {
        std::memcpy(destination, answer.address.in4.addr, 4);
        return 1;
    }
    if (answer.family == sys::af_inet6 && family == sys::af_inet6) {
        std::memcpy(destination, answer.address.in6.addr, 16);
        return 1;
    }
    return 0;
}

char *inet_addr_to_text(int family, const void *address, char *destination, int32_t size)
{
    const int32_t required = family == sys::af_inet ? 22 : 65;
    if (size < required)
        return nullptr;
    const auto *b = static_cast<const uint8_t *>(address);
    if (family == sys::af_inet) {
        std::snprintf(destination, static_cast<size_t>(required), "%d.%d.%d.%d", b[0], b[1], b[2],
                      b[3]);
        return destination;
    }
    if (family == sys::af_inet6) {
        std::snprintf(destination, static_cast<size_t>(required),
                      "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                      b[12], b[13], b[14], b[15]);
        return destination;
    }
    return nullptr;
}

int time_of_day(norv_timeval *tv)
{
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    sys::wall_time(&seconds, &milliseconds);
    tv->tv_sec = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
    tv->tv_usec = milliseconds * 1000;
    return 0;
}

}  // namespace norv
