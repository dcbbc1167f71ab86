// The socket-call watch (see the header). One watch at a time: it replaces
// entries of the process's socket-call table for its life.
#include "support/socket_watch.h"

#include <cstring>
#include <mutex>

#include "frame/sys.h"

namespace sys = norv::sys;

namespace norv_test {
namespace {

std::mutex watch_lock;  // guards what the watched calls record
int opened = 0;
std::vector<uint16_t> ports;

uint16_t port_of(const void *address, int length)
{
    if (address == nullptr || length < 4)
        return 0;
    sys::sockaddr_any a{};
    std::memcpy(&a, address, static_cast<size_t>(length) < sizeof a ? length : sizeof a);
    // Both socket address layouts hold the port in bytes 2 and 3.
    return sys::net_to_host16(a.in4.port);
}

sys::socket_t watched_open(int family, int type, int protocol)
{
    sys::socket_t s = sys::default_calls().open(family, type, protocol);
    std::lock_guard<std::mutex> guard(watch_lock);
    ++opened;
    return s;
}

int watched_connect(sys::socket_t s, const void *address, int length)
{
    {
        std::lock_guard<std::mutex> guard(watch_lock);
        ports.push_back(port_of(address, length));
    }
    return sys::default_calls().connect(s, address, length);
}

int watched_sendto(sys::socket_t s, const void *data, int length, const void *address,
                   int address_length)
{
    {
        std::lock_guard<std::mutex> guard(watch_lock);
        ports.push_back(port_of(address, address_length));
    }
    return sys::default_calls().sendto(s, data, length, address, address_length);
}

}  // namespace

socket_watch::socket_watch()
{
    std::lock_guard<std::mutex> guard(watch_lock);
    opened = 0;
    ports.clear();
    calls_.set(&sys::socket_calls::open, watched_open)
        .set(&sys::socket_calls::connect, watched_connect)
        .set(&sys::socket_calls::sendto, watched_sendto);
}

socket_watch::~socket_watch() = default;

int socket_watch::sockets_opened() const
{
    std::lock_guard<std::mutex> guard(watch_lock);
    return opened;
}

std::vector<uint16_t> socket_watch::destinations() const
{
    std::lock_guard<std::mutex> guard(watch_lock);
    return ports;
}

}  // namespace norv_test
