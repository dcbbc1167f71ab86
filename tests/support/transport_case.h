// Transports the integration tests run over (tcp, udp, tcp6, udp6): a
// netconfig entry for each and socket addresses of the peers' hosts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "frame/sys.h"
#include "transport/netconfig.h"

namespace norv_test {

struct transport_case {
    const char *netid;
    int family;   // sys::af_inet or sys::af_inet6
    bool stream;  // tcp rather than udp
};

void PrintTo(const transport_case &c, std::ostream *os);

// A netconfig entry for the transport; its texts are constants.
norv::netconfig entry_for(const transport_case &t);

// The socket address of host text (numeric) of the family at a port.
norv::sys::sockaddr_any address_of(int family, const std::string &host, uint16_t port);

}  // namespace norv_test
