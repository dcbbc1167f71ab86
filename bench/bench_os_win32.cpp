// The benchmark programs' system calls on Windows: Winsock, select,
// GetProcessTimes and the C runtime's heap walk.
#include "bench_os.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <malloc.h>

#include <cstring>

namespace bench {

// Provides the benchmark's system calls on Windows with the same results as its callers get
// elsewhere: -1 for failure, and no_socket when a connection cannot be made. net_start has to
// succeed before a socket is opened, and net_stop ends that use of Winsock. Sockets come from one
// shared connect helper, while the time and heap readers stand apart from them.
const socket_t no_socket = INVALID_SOCKET;

bool net_start()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void net_stop() { WSACleanup(); }

namespace {

socket_t connect_socket(int type, const void *sockaddr16)
{
    SOCKET s = ::socket(AF_INET, type, 0);
    if (s == INVALID_SOCKET)
        return no_socket;
    if (type == SOCK_STREAM) {
        BOOL one = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    }
    sockaddr_in address{};
    std::memcpy(&address, sockaddr16, sizeof address);
    // Overrides whatever family the copied bytes carried; the port and address are kept.
    address.sin_family = AF_INET;
    if (::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return no_socket;
    }
    return s;
}

}  // namespace

socket_t connect_tcp(const void *sockaddr16) { return connect_socket(SOCK_STREAM, sockaddr16); }
socket_t connect_udp(const void *sockaddr16) { return connect_socket(SOCK_DGRAM, sockaddr16); }

void close_socket(socket_t s)
{
    if (s != no_socket)
        ::closesocket(static_cast<SOCKET>(s));
}

int send_once(socket_t s, const void *data, int length)
{
    int r = ::send(static_cast<SOCKET>(s), static_cast<const char *>(data), length, 0);
    return r == SOCKET_ERROR ? -1 : r;
}

int recv_once(socket_t s, void *data, int length)
{
    int r = ::recv(static_cast<SOCKET>(s), static_cast<char *>(data), length, 0);
    return r == SOCKET_ERROR ? -1 : r;
}

int wait_readable(socket_t s, int milliseconds)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(s), &readable);
    // Splits milliseconds into whole seconds and microseconds: 2500 becomes 2 s and 500000 us.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    // Winsock ignores the first argument. A negative time passes a null limit, which waits without
    // end, as poll does.
    int r = ::select(0, &readable, nullptr, nullptr, milliseconds < 0 ? nullptr : &limit);
    return r == SOCKET_ERROR ? -1 : r;
}

double process_cpu_seconds()
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    auto seconds = [](const FILETIME &t) {
        // FILETIME counts 100 ns units in two 32-bit halves, so they are joined before dividing:
        // high 1 and low 0 give 4294967296 units, about 429.5 s.
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

int64_t heap_bytes_in_use()
{
    // The zeroed entry makes _heapwalk begin at the first block; each call then moves the entry
    // on.
    _HEAPINFO entry{};
    int64_t used = 0;
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            used += static_cast<int64_t>(entry._size);
    }
    // Only a walk that reached the end gives a total; any other status yields -1 rather than a
    // partial sum.
    return status == _HEAPEND ? used : -1;
}

double now_seconds()
{
    // The counter's frequency is fixed while the system runs, so it is queried once, on first use.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

}  // namespace bench
