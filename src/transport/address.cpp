// Conversions between the three ways the library names a transport: a
// netconfig entry, an open socket and a socket address, with the universal
// address text that rpcbind carries. Stateless; failures show only in the
// result.
#include "transport/address.h"

#include <cstdio>
#include <cstring>

#include "frame/alloc.h"
#include "frame/shims.h"

namespace norv {

namespace {

// The row gives family and protocol only; the socket type comes from the semantics of the
// netconfig entry.
struct transport_row {
    const char *netid;
    int family;
    int protocol;
};

// Searched in this order; "windows" is another name for "local".
constexpr transport_row transport_table[] = {
    {"udp", sys::af_inet, sys::ipproto_udp},
    {"tcp", sys::af_inet, sys::ipproto_tcp},
    {"udp6", sys::af_inet6, sys::ipproto_udp},
    {"tcp6", sys::af_inet6, sys::ipproto_tcp},
    {"local", sys::af_inet, 0},
};

constexpr int32_t max_buffer_size = 262144;

// Copies the family out because the buffer need not be aligned for a direct read. The caller must
// have checked that bytes is not null and holds at least two bytes.
uint16_t address_family(const net_address *a)
{
    uint16_t family = 0;
    std::memcpy(&family, a->bytes, sizeof family);
    return family;
}

}  // namespace

int socktype_to_semantics(int socket_type)
{
    switch (socket_type) {
    case sys::sock_stream:
        return tpi_cots_ord;
    case sys::sock_dgram:
        return tpi_clts;
    case sys::sock_raw:
        return tpi_raw;
    default:
        return -1;
    }
}

int semantics_to_socktype(uint32_t semantics)
{
    switch (semantics) {
    case tpi_clts:
        return sys::sock_dgram;
    case tpi_cots_ord:
        return sys::sock_stream;
    case tpi_raw:
        return sys::sock_raw;
    default:
        return -1;
    }
}

// All three queries go into locals first, so a failure in the last one still leaves the caller's
// record unwritten.
int sockinfo_from_socket(sys::socket_t socket, sock_info *info)
{
    int family = 0;
    int type = 0;
    int protocol = 0;
    if (sys::socket_family(socket, &family) != 0 || sys::socket_type(socket, &type) != 0 ||
        sys::socket_protocol(socket, &protocol) != 0)
        return 0;
    info->family = family;
    info->protocol = protocol;
    info->socket_type = type;
    info->address_length = address_length_for_family(family);
    return 1;
}

// Compares whole netids, case included. The first matching row decides: if the entry's semantics
// has no socket type, the search ends with 0 instead of trying further rows.
int sockinfo_from_netconfig(const netconfig *entry, sock_info *info)
{
    if (entry == nullptr || entry->netid == nullptr)
        return 0;
    for (const transport_row &row : transport_table) {
        const bool local = std::strcmp(row.netid, "local") == 0;
        // The second name is accepted only on the "local" row, so "windows" gives af_inet with
        // protocol 0.
        if (std::strcmp(row.netid, entry->netid) != 0 &&
            !(local && std::strcmp(entry->netid, "windows") == 0))
            continue;
        const int type = semantics_to_socktype(entry->semantics);
        if (type == -1)
            return 0;
        info->family = row.family;
        info->protocol = row.protocol;
        info->socket_type = type;
        info->address_length = address_length_for_family(row.family);
        return 1;
    }
    return 0;
}

sys::socket_t socket_from_netconfig(const netconfig *entry)
{
    sock_info info{};
    if (!sockinfo_from_netconfig(entry, &info))
        return sys::invalid_socket;
    return sys::open_socket(info.family, info.socket_type, info.protocol);
}

int address_length_for_family(int family)
{
    if (family == sys::af_inet)
        return static_cast<int>(sizeof(sys::sockaddr_in4));
    if (family == sys::af_inet6)
        return static_cast<int>(sizeof(sys::sockaddr_in6));
    return 1024;
}

int32_t transport_buffer_size(int /*family*/, int protocol, int32_t requested)
{
    // Only 0 asks for a default. Other requests are merely capped from above, so 300000 becomes
    // 262144 while 1 stays 1.
    if (requested == 0) {
        if (protocol == sys::ipproto_tcp)
            return 65536;
        if (protocol == sys::ipproto_udp)
            return 8800;
        return 9000;
    }
    return requested > max_buffer_size ? max_buffer_size : requested;
}

int fd_table_size() { return 1024; }

namespace {

// Takes the last piece of a universal address, one octet of the port, and
// cuts the text before its dot. The piece must be decimal digits with a
// value of at most 255: anything else names no port, and is refused rather
// than taken to some other port.
bool take_port_octet(char *text, uint32_t *octet)
{
    char *dot = std::strrchr(text, '.');
    if (dot == nullptr)
        return false;
    uint32_t value = 0;
    size_t digits = 0;
    for (const char *at = dot + 1; *at != '\0'; ++at, ++digits) {
        // Refusing a fourth digit keeps value at 999 or less, so it cannot overflow before the
        // range test. It also refuses "0111", although its value would fit.
        if (*at < '0' || *at > '9' || digits == 3)
            return false;
        value = value * 10 + static_cast<uint32_t>(*at - '0');
    }
    // No digits means the text ended in a dot or had two dots in a row. The outputs are written
    // only after this test, so a refused piece leaves the text uncut.
    if (digits == 0 || value > 255)
        return false;
    *octet = value;
    *dot = '\0';
    return true;
}

}  // namespace

// The caller owns the result and releases it with net_address_free. Null covers an unsupported
// family, a malformed port, a host that does not convert and lack of memory alike.
net_address *uaddr_to_address_by_family(int family, const char *uaddr)
{
    if (uaddr == nullptr || (family != sys::af_inet && family != sys::af_inet6))
        return nullptr;
    // take_port_octet cuts the text in place, so it works on a copy and the caller's string stays
    // whole.
    char *text = mem_strdup(uaddr);
    if (text == nullptr)
        return nullptr;

    uint16_t port = 0;
    // Text that starts with a slash is not split and keeps port 0; the whole of it goes to the
    // numeric conversion.
    if (text[0] != '/') {
        uint32_t low = 0;
        uint32_t high = 0;
        // The low octet stands last in the text, so it must be taken first. "10.0.0.5.8.1" gives
        // low 1 and high 8, hence port 8 * 256 + 1 = 2049.
        if (!take_port_octet(text, &low) || !take_port_octet(text, &high)) {
            mem_free(text);
            return nullptr;
        }
        port = static_cast<uint16_t>((high << 8) | low);
    }

    auto *address = static_cast<net_address *>(mem_calloc(1, sizeof(net_address)));
    const size_t length =
        family == sys::af_inet ? sizeof(sys::sockaddr_in4) : sizeof(sys::sockaddr_in6);
    auto *bytes = static_cast<uint8_t *>(mem_calloc(1, length));
    // Stays 0 when either allocation failed, so the one test below covers lack of memory as well
    // as a host that does not convert.
    int converted = 0;
    if (address != nullptr && bytes != nullptr) {
        if (family == sys::af_inet) {
            sys::sockaddr_in4 sa{};
            sa.family = static_cast<uint16_t>(sys::af_inet);
            sa.port = sys::host_to_net16(port);
            converted = numeric_text_to_inet_addr(family, text, sa.addr);
            std::memcpy(bytes, &sa, sizeof sa);
        } else {
            sys::sockaddr_in6 sa{};
            sa.family = static_cast<uint16_t>(sys::af_inet6);
            sa.port = sys::host_to_net16(port);
            converted = numeric_text_to_inet_addr(family, text, sa.addr);
            std::memcpy(bytes, &sa, sizeof sa);
        }
    }
    mem_free(text);
    if (converted <= 0) {
        mem_free(bytes);
        mem_free(address);
        return nullptr;
    }
    // From here the record owns the buffer, and both lengths are the exact size of the family's
    // socket address.
    address->maxlen = address->len = static_cast<uint32_t>(length);
    address->bytes = bytes;
    return address;
}

// The family argument, not the family stored in the buffer, decides how the bytes are read. A
// buffer longer than the socket address is accepted and its tail ignored.
char *address_to_uaddr_by_family(int family, const net_address *address)
{
    if (address == nullptr || address->len == 0 || address->bytes == nullptr)
        return nullptr;
    char host[65];
    uint16_t port = 0;
    // A buffer shorter than the family's socket address is not read past
    // its end.
    if (family == sys::af_inet && address->len >= sizeof(sys::sockaddr_in4)) {
        sys::sockaddr_in4 sa;
        std::memcpy(&sa, address->bytes, sizeof sa);
        if (inet_addr_to_text(family, sa.addr, host, 22) == nullptr)
            return nullptr;
        port = sys::net_to_host16(sa.port);
    } else if (family == sys::af_inet6 && address->len >= sizeof(sys::sockaddr_in6)) {
        sys::sockaddr_in6 sa;
        std::memcpy(&sa, address->bytes, sizeof sa);
        if (inet_addr_to_text(family, sa.addr, host, 65) == nullptr)
            return nullptr;
        port = sys::net_to_host16(sa.port);
    } else {
        return nullptr;
    }
    char text[256];
    int n = std::snprintf(text, sizeof text, "%s.%u.%u", host, static_cast<unsigned>(port >> 8),
                          static_cast<unsigned>(port & 255));
    // Text that did not fit gives null, since a cut address would name another port or host.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return nullptr;
    return mem_strdup(text);
}

// Only the entry's family matters here, so "udp" and "tcp" give the same result, and "local" is
// parsed as IPv4. A null entry or unknown netid gives null.
net_address *uaddr_to_address(const netconfig *entry, const char *uaddr)
{
    sock_info info{};
    if (!sockinfo_from_netconfig(entry, &info))
        return nullptr;
    return uaddr_to_address_by_family(info.family, uaddr);
}

char *address_to_uaddr(const netconfig *entry, const net_address *address)
{
    sock_info info{};
    if (!sockinfo_from_netconfig(entry, &info))
        return nullptr;
    return address_to_uaddr_by_family(info.family, address);
}

// The buffer goes first because its pointer lives in the record. Null is accepted.
void net_address_free(net_address *address)
{
    if (address == nullptr)
        return;
    mem_free(address->bytes);
    mem_free(address);
}

// An address built from universal address text has scope 0, as only its address bytes and port are
// filled in. This takes the scope from an address that has one, and changes nothing else in
// target.
int copy_ipv6_scope(net_address *target, const net_address *reference)
{
    constexpr uint32_t in6_length = sizeof(sys::sockaddr_in6);
    // Both lengths are checked because a whole sockaddr_in6 is copied out of each buffer below.
    if (target == nullptr || reference == nullptr || target->bytes == nullptr ||
        reference->bytes == nullptr || target->len < in6_length || reference->len < in6_length)
        return 1;
    if (address_family(target) != address_family(reference) ||
        address_family(target) != sys::af_inet6)
        return 1;
    sys::sockaddr_in6 t;
    sys::sockaddr_in6 r;
    std::memcpy(&t, target->bytes, sizeof t);
    std::memcpy(&r, reference->bytes, sizeof r);
    // The kinds must match: a link-local fe80::1 takes no scope from a site-local fec0::1, and a
    // global address is left as it is.
    const bool both_link = ipv6_is_link_local(t.addr) && ipv6_is_link_local(r.addr);
    const bool both_site = ipv6_is_site_local(t.addr) && ipv6_is_site_local(r.addr);
    if (both_link || both_site) {
        // Replaces whatever scope target had, even when the reference's own scope is 0.
        t.scope_id = r.scope_id;
        std::memcpy(target->bytes, &t, sizeof t);
    }
    return 1;
}

}  // namespace norv
