/*
 * Turns a test's choice of transport into the two forms the library works with: a netconfig entry,
 * whose texts are borrowed from constants and the case's netid, and a socket address with its port
 * in network order.
 */
#include "support/transport_case.h"

#include "frame/shims.h"

namespace sys = norv::sys;

namespace norv_test {

// GoogleTest finds this by argument-dependent lookup and shows a parameter as "tcp6" rather than
// as raw bytes.
void PrintTo(const transport_case &c, std::ostream *os) { *os << c.netid; }

norv::netconfig entry_for(const transport_case &t)
{
    norv::netconfig e{};
    e.netid = const_cast<char *>(t.netid);
    e.semantics = t.stream ? norv::tpi_cots_ord : norv::tpi_clts;
    e.flags = norv::nc_visible;
    e.protocol_family = const_cast<char *>(t.family == sys::af_inet6 ? "inet6" : "inet");
    e.protocol_name = const_cast<char *>(t.stream ? "tcp" : "udp");
    e.device = const_cast<char *>(t.stream ? "/dev/tcp" : "/dev/udp");
    return e;
}

sys::sockaddr_any address_of(int family, const std::string &host, uint16_t port)
{
    sys::sockaddr_any a{};
    a.family = static_cast<uint16_t>(family);
    if (family == sys::af_inet) {
        norv::text_to_inet_addr(family, host.c_str(), a.in4.addr);
        a.in4.port = sys::host_to_net16(port);
    } else {
        norv::text_to_inet_addr(family, host.c_str(), a.in6.addr);
        a.in6.port = sys::host_to_net16(port);
    }
    return a;
}

}  // namespace norv_test
