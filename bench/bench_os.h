// The operating-system calls of the benchmark programs: plain sockets for
// the raw client (no library layer in between), process CPU time, heap use
// and a monotonic clock. One backend per platform: bench_os_posix.cpp and
// bench_os_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

#if defined(_WIN32)
using socket_t = uintptr_t;
#else
using socket_t = int;
#endif
extern const socket_t no_socket;

// Starts the socket layer (WSAStartup on Windows); false when it fails.
bool net_start();
void net_stop();

// A socket connected to an IPv4 address of 16 bytes (the layout the library
// reports for CTL_GET_SERVER_ADDR), with TCP_NODELAY for a stream socket.
// no_socket on failure.
socket_t connect_tcp(const void *sockaddr16);
socket_t connect_udp(const void *sockaddr16);
void close_socket(socket_t s);

// One send, one receive, one wait: the plain system calls, each returning
// the byte count or -1.
int send_once(socket_t s, const void *data, int length);
int recv_once(socket_t s, void *data, int length);
// Waits until s is readable: 1, 0 on time out, -1 on failure.
int wait_readable(socket_t s, int milliseconds);

// User plus system CPU seconds of the whole process so far.
double process_cpu_seconds();
// Bytes of the C runtime's heap in use, or -1 when the platform cannot say.
int64_t heap_bytes_in_use();
// Seconds on a monotonic clock.
double now_seconds();

}  // namespace bench
