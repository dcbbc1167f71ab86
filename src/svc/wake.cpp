// The self-connected datagram socket that wakes a server's loop. Windows has
// no pipe that its socket wait accepts, so both platforms use this one.
#include "svc/wake.h"

#include "svc/server.h"

namespace norv::svc {
namespace {

// Port 0 in the zeroed address lets the system choose a port. getsockname then writes that port
// into the same address, and connecting to it makes the socket its own peer. The order bind,
// getsockname, connect is therefore fixed.
sys::socket_t open_on(int family)
{
    sys::socket_t s = sys::open_socket(family, sys::sock_dgram, sys::ipproto_udp);
    if (s == sys::invalid_socket)
        return s;
    sys::sockaddr_any a{};
    int length;
    if (family == sys::af_inet) {
        a.in4.family = sys::af_inet;
        a.in4.addr[0] = 127;
        a.in4.addr[3] = 1;
        length = sizeof a.in4;
    } else {
        a.in6.family = static_cast<uint16_t>(sys::af_inet6);
        a.in6.addr[15] = 1;
        length = sizeof a.in6;
    }
    int named = length;
    if (sys::calls().bind(s, &a, length) != 0 || sys::calls().getsockname(s, &a, &named) != 0 ||
        sys::calls().connect(s, &a, named) != 0 || sys::set_nonblocking(s, true) != 0) {
        sys::close_socket(s);
        return sys::invalid_socket;
    }
    return s;
}

}  // namespace

sys::socket_t wake_socket_open()
{
    sys::socket_t s = open_on(sys::af_inet);
    return s != sys::invalid_socket ? s : open_on(sys::af_inet6);
}

// The socket is nonblocking, so recv fails once the queue is empty. The cap of 64 reads keeps a
// steady stream of wake-ups from holding the thread here.
void wake_socket_drain(sys::socket_t s)
{
    uint8_t scratch[64];
    for (int i = 0; i < 64; ++i)
        if (sys::calls().recv(s, scratch, sizeof scratch) < 0)
            break;
}

// The result of send is ignored: if the queue is full, the wake-ups already in it keep the socket
// readable.
void wake(norv_svc *svc)
{
    if (svc->wake_socket != sys::invalid_socket) {
        uint8_t byte = 1;
        sys::calls().send(svc->wake_socket, &byte, 1);
    }
}

}  // namespace norv::svc
