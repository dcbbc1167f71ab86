// The benchmark programs' system calls on Linux: BSD sockets, poll,
// getrusage and glibc's heap statistics.
#include "bench_os.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace bench {

// Wraps the Linux calls the benchmark needs so that the measuring code stays free of platform
// detail. Both connect functions go through one helper and hand back a connected descriptor, which
// the send, receive and wait functions use until close_socket ends it. The CPU, heap and clock
// readers keep no state, so a span is the difference of two readings.
const socket_t no_socket = -1;

bool net_start() { return true; }
void net_stop() {}

namespace {

socket_t connect_socket(int type, const void *sockaddr16)
{
    int s = ::socket(AF_INET, type, 0);
    if (s < 0)
        return no_socket;
    if (type == SOCK_STREAM) {
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    sockaddr_in address{};
    std::memcpy(&address, sockaddr16, sizeof address);
    // Set after the copy, so the family in the caller's bytes does not matter; the port and
    // address do.
    address.sin_family = AF_INET;
    // On a datagram socket this sends nothing; it fixes the peer, so plain send and recv work
    // without an address.
    if (::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(s);
        return no_socket;
    }
    return s;
}

}  // namespace

socket_t connect_tcp(const void *sockaddr16) { return connect_socket(SOCK_STREAM, sockaddr16); }
socket_t connect_udp(const void *sockaddr16) { return connect_socket(SOCK_DGRAM, sockaddr16); }

void close_socket(socket_t s)
{
    if (s >= 0)
        ::close(s);
}

int send_once(socket_t s, const void *data, int length)
{
    // Without MSG_NOSIGNAL, sending on a stream the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    return static_cast<int>(::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int recv_once(socket_t s, void *data, int length)
{
    return static_cast<int>(::recv(s, data, static_cast<size_t>(length), 0));
}

int wait_readable(socket_t s, int milliseconds)
{
    for (;;) {
        pollfd p{s, POLLIN, 0};
        int r = ::poll(&p, 1, milliseconds);
        // An interrupted wait starts again with the full time, so a signal is not reported as a
        // failure.
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 ? -1 : r;
    }
}

double process_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int64_t heap_bytes_in_use()
{
    struct mallinfo2 info = ::mallinfo2();
    // Large blocks that malloc maps separately are counted in hblkhd, not uordblks, hence the sum.
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

double now_seconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace bench
