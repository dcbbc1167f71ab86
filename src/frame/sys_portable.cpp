// The parts of the platform layer that read the same on every system: the
// resolver's answers copied out of getaddrinfo's list, the environment and
// the stack room left to a thread. Each backend supplies the pieces that
// differ (sys_backend.h).
#include "frame/sys.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/sys_backend.h"

namespace norv::sys {

int resolve(const char *host, const char *service, int family, int socket_type, int protocol,
            int flags, resolved_address *out, int max)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socket_type;
    hints.ai_protocol = protocol;
    if (flags & ai_numerichost)
        hints.ai_flags |= AI_NUMERICHOST;
    if (flags & ai_passive)
        hints.ai_flags |= AI_PASSIVE;
    addrinfo *list = nullptr;
    int r = ::getaddrinfo(host, service, &hints, &list);
    if (r != 0) {
        set_last_socket_error(resolver_code(r));
        return -1;
    }
    int count = 0;
    for (addrinfo *a = list; a != nullptr && count < max; a = a->ai_next) {
        resolved_address &o = out[count++];
        std::memset(&o, 0, sizeof o);
        o.family = a->ai_family;
        o.socket_type = a->ai_socktype;
        o.protocol = a->ai_protocol;
        size_t length = a->ai_addrlen < sizeof o.address ? a->ai_addrlen : sizeof o.address;
        std::memcpy(o.address.bytes, a->ai_addr, length);
        o.address_length = static_cast<int>(length);
    }
    ::freeaddrinfo(list);
    return count;
}

const char *environment(const char *name) { return std::getenv(name); }

size_t stack_room()
{
    // Asking the system may be slow (a read of the memory map), so each
    // thread asks once.
    thread_local uintptr_t lowest = 0;
    thread_local bool asked = false;
    if (!asked) {
        asked = true;
        lowest = stack_lowest_address();
    }
    if (lowest == 0)
        return SIZE_MAX;
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > lowest ? here - lowest : 0;
}

}  // namespace norv::sys
