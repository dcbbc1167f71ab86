// The platform layer: the one interface through which the library reaches
// the operating system. Exactly one backend is compiled per target:
// sys_win32.cpp (Winsock, kernel32, msvcrt) or sys_posix.cpp (sockets,
// pthreads). No other file of the library includes a system header that
// belongs to one platform.
//
// Error numbers are Winsock codes on both platforms: the POSIX backend maps
// errno values once, so every status and message reads the same everywhere.
// Socket addresses use the platform's own layout, which for the two families
// the library speaks is byte-identical on Windows and Linux apart from the
// value of AF_INET6; code uses the constants below, never literals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norv.h"

namespace norv::sys {

// ---- Constants --------------------------------------------------------------

inline constexpr int af_unspec = 0;
inline constexpr int af_inet = 2;
#if defined(_WIN32)
inline constexpr int af_inet6 = 23;
#else
inline constexpr int af_inet6 = 10;
#endif
inline constexpr int sock_stream = 1;
inline constexpr int sock_dgram = 2;
inline constexpr int sock_raw = 3;
inline constexpr int ipproto_tcp = 6;
inline constexpr int ipproto_udp = 17;

using socket_t = norv_socket;
inline constexpr socket_t invalid_socket = NORV_INVALID_SOCKET;

// Winsock error codes, reported on both platforms.
inline constexpr int wsa_eintr = 10004;
inline constexpr int wsa_ebadf = 10009;
inline constexpr int wsa_eacces = 10013;
inline constexpr int wsa_efault = 10014;
inline constexpr int wsa_einval = 10022;
inline constexpr int wsa_emfile = 10024;
inline constexpr int wsa_ewouldblock = 10035;
inline constexpr int wsa_einprogress = 10036;
inline constexpr int wsa_ealready = 10037;
inline constexpr int wsa_enotsock = 10038;
inline constexpr int wsa_edestaddrreq = 10039;
inline constexpr int wsa_emsgsize = 10040;
inline constexpr int wsa_enoprotoopt = 10042;
inline constexpr int wsa_eprotonosupport = 10043;
inline constexpr int wsa_eopnotsupp = 10045;
inline constexpr int wsa_epfnosupport = 10046;
inline constexpr int wsa_eafnosupport = 10047;
inline constexpr int wsa_eaddrinuse = 10048;
inline constexpr int wsa_eaddrnotavail = 10049;
inline constexpr int wsa_enetdown = 10050;
inline constexpr int wsa_enetunreach = 10051;
inline constexpr int wsa_econnaborted = 10053;
inline constexpr int wsa_econnreset = 10054;
inline constexpr int wsa_enobufs = 10055;
inline constexpr int wsa_eisconn = 10056;
inline constexpr int wsa_enotconn = 10057;
inline constexpr int wsa_etimedout = 10060;
inline constexpr int wsa_econnrefused = 10061;
inline constexpr int wsa_ehostdown = 10064;
inline constexpr int wsa_ehostunreach = 10065;
inline constexpr int wsa_eproclim = 10067;
inline constexpr int wsa_host_not_found = 11001;
// Further codes the backends report for less common failures.
inline constexpr int wsa_not_enough_memory = 8;
inline constexpr int wsa_eprototype = 10041;
inline constexpr int wsa_esocktnosupport = 10044;
inline constexpr int wsa_eshutdown = 10058;
inline constexpr int wsa_eloop = 10062;
inline constexpr int wsa_enametoolong = 10063;
inline constexpr int wsa_type_not_found = 10109;
inline constexpr int wsa_try_again = 11002;
inline constexpr int wsa_no_recovery = 11003;
inline constexpr int wsa_no_data = 11004;

// Interface flags as the interface list reports them.
inline constexpr uint32_t iff_up = 0x1;
inline constexpr uint32_t iff_broadcast = 0x2;
inline constexpr uint32_t iff_loopback = 0x4;
inline constexpr uint32_t iff_pointtopoint = 0x8;
inline constexpr uint32_t iff_multicast = 0x10;

// ---- Socket addresses -------------------------------------------------------
// Byte layouts shared by Winsock and Linux. Multi-byte fields other than
// family are in network order, as on the wire.

struct sockaddr_in4 {
    uint16_t family;
    uint16_t port;    // network order
    uint8_t addr[4];  // network order
    uint8_t zero[8];
};
static_assert(sizeof(sockaddr_in4) == 16);

struct sockaddr_in6 {
    uint16_t family;
    uint16_t port;  // network order
    uint32_t flowinfo;
    uint8_t addr[16];   // network order
    uint32_t scope_id;  // host order
};
static_assert(sizeof(sockaddr_in6) == 28);

// Room for any socket address the library handles.
struct sockaddr_any {
    union {
        uint16_t family;
        sockaddr_in4 in4;
        sockaddr_in6 in6;
        uint8_t bytes[128];
    };
};
static_assert(sizeof(sockaddr_any) == 128);

uint16_t host_to_net16(uint16_t v);
uint32_t host_to_net32(uint32_t v);
uint16_t net_to_host16(uint16_t v);
uint32_t net_to_host32(uint32_t v);

// ---- Errors -----------------------------------------------------------------

// The calling thread's last socket error (WSAGetLastError), a Winsock code.
// On Windows this is the thread's system last-error value, which almost any
// later system call (closing a socket, allocating, printing) may overwrite:
// read it straight after the call that failed.
int last_socket_error();
void set_last_socket_error(int code);
// The runtime library's errno for the calling thread.
void set_runtime_errno(int code);
int runtime_errno();
// The system's message text for a system or Winsock code, into buffer.
// Returns false when the system has no text (buffer left as it was).
bool system_message(int code, char *buffer, size_t size);
// The C runtime's strerror text for a number (never null), in a buffer of
// the calling thread.
const char *runtime_error_text(int code);

// ---- Socket calls -----------------------------------------------------------
// Every socket operation goes through this table so that a test can replace
// one entry (make recv fail with a reset, return a short count, ...) without
// a network. Results follow Winsock: -1 (SOCKET_ERROR) on failure with the
// code in last_socket_error(), invalid_socket for a failed socket().

struct socket_calls {
    socket_t (*open)(int family, int type, int protocol);
    int (*close)(socket_t s);
    int (*bind)(socket_t s, const void *address, int length);
    int (*connect)(socket_t s, const void *address, int length);
    int (*getpeername)(socket_t s, void *address, int *length);
    int (*getsockname)(socket_t s, void *address, int *length);
    int (*send)(socket_t s, const void *data, int length);
    int (*recv)(socket_t s, void *data, int length);
    int (*sendto)(socket_t s, const void *data, int length, const void *address,
                  int address_length);
    // For datagram sockets. A datagram longer than length fails with
    // wsa_emsgsize on both platforms, its first length bytes in data and
    // its sender in address: a cut datagram never passes for a whole one.
    int (*recvfrom)(socket_t s, void *data, int length, void *address, int *address_length);
    // Waits until s is readable or milliseconds pass (-1: no limit).
    // Returns 1 readable, 0 time out, -1 failure. A signal cuts the wait
    // short with wsa_eintr (POSIX only): the caller, which knows its
    // deadline, waits again for the time it has left, so that the wait
    // itself needs no clock.
    int (*wait_readable)(socket_t s, int milliseconds);
    // Waits until s can take more data (or is in error, so that the next
    // send reports it) or milliseconds pass (-1: no limit). Returns 1, 0 on
    // a time out, -1 on failure (wsa_eintr as for wait_readable).
    int (*wait_writable)(socket_t s, int milliseconds);
    // Waits until the connect under way on the non-blocking socket s has
    // ended or milliseconds (0 or more) pass, as select with s in its write
    // and exception sets. Returns the wait_in_* bits of the sets that hold s,
    // 0 on a time out, -1 on failure (wsa_eintr: a signal cut it short).
    int (*wait_connected)(socket_t s, int milliseconds);
    // The socket's pending error (SO_ERROR, which reading clears) as a
    // Winsock code in *code. 0, or -1 when it cannot be read.
    int (*pending_error)(socket_t s, int *code);
};

// Sets that wait_connected finds a socket in. A failed connect shows in the
// exception set on Windows and in the write set, with a pending error, on
// Linux; a finished one in the write set on both.
inline constexpr int wait_in_write_set = 1;
inline constexpr int wait_in_except_set = 2;

// The table in use; tests may overwrite entries and restore them.
socket_calls &calls();
// The backend's own table, for restoring.
const socket_calls &default_calls();

// Convenience wrappers through the table.
inline socket_t open_socket(int family, int type, int protocol)
{
    return calls().open(family, type, protocol);
}
inline int close_socket(socket_t s) { return calls().close(s); }

// Server-side calls for tests and tools that play a peer in the same
// process; the library itself never listens. 0 / a socket, or -1 /
// invalid_socket with last_socket_error() set.
int listen_socket(socket_t s, int backlog);
socket_t accept_socket(socket_t s, void *address, int *length);

// Options. Each returns 0 or -1 with last_socket_error() set.
int set_reuse_address(socket_t s, bool on);
int set_broadcast(socket_t s, bool on);
int set_tcp_nodelay(socket_t s, bool on);
int set_ipv6_multicast_interface(socket_t s, uint32_t interface_index);
int set_nonblocking(socket_t s, bool on);
// Facts about a socket (SO_PROTOCOL_INFOA on Windows, SO_DOMAIN/SO_TYPE/
// SO_PROTOCOL on Linux). Each returns 0 or -1.
int socket_family(socket_t s, int *family);
int socket_type(socket_t s, int *type);
int socket_protocol(socket_t s, int *protocol);
// Bytes waiting to be read on a datagram socket (FIONREAD), or -1.
int pending_bytes(socket_t s);
// Ends both directions of a connected stream socket (SD_BOTH, SHUT_RDWR)
// without closing it: the peer sees the connection end, and later sends
// and receives on it fail. 0 or -1.
int shutdown_both(socket_t s);
// Ends the association of a connected datagram socket, so that it sends
// to any address again and takes datagrams from every sender (connect with
// AF_UNSPEC on Linux, with the family's all-zero address on Windows). 0 or
// -1 with last_socket_error() set.
int dissolve_association(socket_t s);

// ---- Serving -----------------------------------------------------------------
// What a server needs beyond the client's calls: a readiness wait over many
// sockets (poll on POSIX, WSAPoll on Windows: neither has select's limit of
// 64 sockets), the options of listening sockets, and a plain lock.

inline constexpr short poll_in = 0x1;        // readable, or a connection to accept
inline constexpr short poll_out = 0x2;       // can take more data
inline constexpr short poll_error = 0x4;     // reported only
inline constexpr short poll_hangup = 0x8;    // reported only
inline constexpr short poll_invalid = 0x10;  // reported only: not an open socket

struct poll_entry {
    socket_t s;
    short events;   // poll_in and poll_out bits asked for
    short revents;  // bits found; always written
};

// Waits until one of the entries is ready or milliseconds pass (-1: no
// limit). Returns how many entries have revents, 0 on a time out, -1 on
// failure (wsa_eintr when a signal cut it short).
int poll_sockets(poll_entry *entries, size_t count, int milliseconds);
// IPV6_V6ONLY, so that an IPv6 endpoint and an IPv4 one can share a port.
int set_ipv6_only(socket_t s, bool on);
// Makes a listening socket's address its own: SO_EXCLUSIVEADDRUSE on
// Windows (where SO_REUSEADDR would let another socket take the port),
// SO_REUSEADDR on POSIX (which lets a restarted server bind past
// connections still in TIME_WAIT). 0 or -1.
int set_listener_address(socket_t s);

// A non-recursive lock of this process; never null unless memory runs out.
struct plain_lock;
plain_lock *plain_lock_create();
void plain_lock_acquire(plain_lock *l);
void plain_lock_release(plain_lock *l);
void plain_lock_destroy(plain_lock *l);

// ---- Names ------------------------------------------------------------------

// One answer of the resolver.
struct resolved_address {
    int family;
    int socket_type;
    int protocol;
    int address_length;
    sockaddr_any address;
};

// getaddrinfo with the given hints (flags: 0 or the numeric-host flag below).
// Fills up to max answers into out and returns how many, or -1 when the
// resolver fails (nothing filled).
inline constexpr int ai_numerichost = 1;
inline constexpr int ai_passive = 2;
int resolve(const char *host, const char *service, int family, int socket_type, int protocol,
            int flags, resolved_address *out, int max);
// gethostname; 0 or -1.
int host_name(char *buffer, int size);
// inet_ntoa of a 4-byte network-order address into a buffer of the calling
// thread, valid until the thread's next call of this layer.
const char *ipv4_to_text(const uint8_t address[4]);

// ---- Interfaces -------------------------------------------------------------

// One raw record of the system's IPv4 interface list (Windows:
// INTERFACE_INFO from SIO_GET_INTERFACE_LIST; POSIX: getifaddrs).
struct interface_record {
    uint32_t flags;  // iff_* bits
    sockaddr_in4 address;
    sockaddr_in4 netmask;
};

// Fills up to capacity records; returns the count, or -1 with
// last_socket_error() set. When the system has more records than capacity
// it fails with wsa_efault (the Winsock answer for a short buffer), so the
// caller can retry with a larger array.
using interface_source = int (*)(interface_record *records, int capacity);
int list_interfaces(interface_record *records, int capacity);
// Tests replace the source with a fake list; null restores the system's.
void set_interface_source(interface_source source);

// ---- Time, process, files ---------------------------------------------------

// Wall-clock time: seconds since 1970 and milliseconds within the second.
void wall_time(int64_t *seconds, int32_t *milliseconds);
// A monotonic clock in milliseconds, for measuring waits.
int64_t monotonic_ms();
void sleep_ms(int milliseconds);
int process_id();
// The path of the netconfig file: NORV_NETCONFIG when it is set and not
// empty; otherwise the system directory plus "\\drivers\\etc\\netconfig" on
// Windows and the library's own /etc/norv/netconfig on POSIX (never the
// system's /etc/netconfig, which belongs to another package). Returns false
// when it cannot be formed.
bool netconfig_path(char *buffer, size_t size);
// getenv.
const char *environment(const char *name);
// The bytes of the calling thread's stack below the caller's frame, down to
// the lowest address the thread may use; SIZE_MAX when the system does not
// say. The thread's limits are asked once and kept per thread.
size_t stack_room();

// ---- Socket layer start and stop -----------------------------------------
// The host's job (WSAStartup/WSACleanup on Windows; nothing on POSIX). The
// library never calls these; test programs and tools do.
bool socket_layer_start();
void socket_layer_stop();

// ---- Locks, events, thread-local slots --------------------------------------

struct mutex;  // a named, recursive, process-visible mutex
struct event;  // an auto-reset event

// Creates or opens the mutex of that name; null when the system refuses.
mutex *mutex_create_named(const char *name);
// 0 when owned, -1 on time out or failure. milliseconds -1: no limit.
int mutex_lock(mutex *m, int milliseconds);
int mutex_unlock(mutex *m);
// Closes this handle; true on success.
bool mutex_close(mutex *m);

event *event_create();
bool event_signal(event *e);
// 0 when signalled (which resets it), -1 otherwise. milliseconds -1: no limit.
int event_wait(event *e, int milliseconds);
void event_close(event *e);

// Thread-local storage indexes; tls_invalid when none is left.
inline constexpr uint32_t tls_invalid = 0xFFFFFFFFu;
uint32_t tls_alloc();
void *tls_get(uint32_t index);
bool tls_set(uint32_t index, void *value);
bool tls_free(uint32_t index);

}  // namespace norv::sys
