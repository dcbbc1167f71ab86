// bind_reserved_port: binds a socket to the given port or, while ports are
// in use, to the next free one of the reserved range. The two process-wide
// values (the next port to try and the low end of the range) are atomics,
// and each search walks its own copy of the port, so concurrent calls never
// corrupt them; at worst two threads try the same port.
#include "client/reserved_port.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace norv {
namespace {

std::atomic<uint16_t> next_port{0};
std::atomic<uint16_t> range_low{600};
inline constexpr int range_high = 1023;
inline constexpr int lowered_low = 512;
inline constexpr int lowered_high = 599;
inline constexpr int max_attempts = 424;

}  // namespace

int bind_reserved_port(sys::socket_t socket, const void *address)
{
    sys::sockaddr_any local{};
    int family = 0;
    if (address == nullptr) {
        if (sys::socket_family(socket, &family) != 0) {
            sys::set_runtime_errno(sys::last_socket_error());
            return -1;
        }
    } else {
        uint16_t given = 0;
        std::memcpy(&given, address, sizeof given);
        family = given;
    }
    int length = 0;
    if (family == sys::af_inet) {
        length = 16;
    } else if (family == sys::af_inet6) {
        length = 28;
    } else {
        sys::set_runtime_errno(sys::wsa_epfnosupport);
        return -1;
    }
    if (address != nullptr)
        std::memcpy(&local, address, static_cast<size_t>(length));
    local.family = static_cast<uint16_t>(family);

    // The port field sits at the same offset in both address layouts.
    int port = sys::net_to_host16(local.in4.port);
    next_port.store(static_cast<uint16_t>(port));
    int low = range_low.load();
    int high = range_high;
    int result = -1;
    int code = sys::wsa_eaddrinuse;

    auto search = [&]() {
        int attempts = 0;
        while (attempts < max_attempts && code == sys::wsa_eaddrinuse) {
            local.in4.port = sys::host_to_net16(static_cast<uint16_t>(port));
            port = port + 1 > high ? low : port + 1;
            next_port.store(static_cast<uint16_t>(port));
            ++attempts;
            result = sys::calls().bind(socket, &local, length);
            if (result == 0)
                break;
            code = sys::last_socket_error();
        }
        return attempts;
    };

    int attempts = search();
    if (result != 0 && attempts == 1024 - low && low != lowered_low) {
        range_low.store(lowered_low);
        low = lowered_low;
        high = lowered_high;
        port = lowered_low + port % (lowered_high - lowered_low + 1);
        next_port.store(static_cast<uint16_t>(port));
        search();
    }
    sys::set_runtime_errno(result == 0 ? 0 : code);
    return result;
}

}  // namespace norv
