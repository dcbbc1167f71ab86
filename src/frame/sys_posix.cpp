// The POSIX backend of the platform layer: BSD sockets, the resolver's codes,
// getifaddrs and pthread keys, with every errno value translated once into
// the Winsock code the library reports. Named mutexes live in a registry of
// this process, keyed by name.
#include "frame/sys.h"
#include "frame/sys_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace norv::sys {

static_assert(AF_INET == af_inet && AF_INET6 == af_inet6 && AF_UNSPEC == af_unspec);
static_assert(SOCK_STREAM == sock_stream && SOCK_DGRAM == sock_dgram && SOCK_RAW == sock_raw);

namespace {

thread_local int last_error = 0;

// The one place where errno values become Winsock codes. Values without a
// Winsock counterpart are passed on unchanged; they stay below 10000 and so
// cannot be mistaken for a socket code.
int winsock_code(int e)
{
    switch (e) {
    case 0:
        return 0;
    case EINTR:
        return wsa_eintr;
    case EBADF:
        return wsa_ebadf;
    case EACCES:
        return wsa_eacces;
    case EPERM:
        return wsa_eacces;
    case EFAULT:
        return wsa_efault;
    case EINVAL:
        return wsa_einval;
    case EMFILE:
        return wsa_emfile;
    case ENFILE:
        return wsa_emfile;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return wsa_ewouldblock;
    case EINPROGRESS:
        return wsa_einprogress;
    case EALREADY:
        return wsa_ealready;
    case ENOTSOCK:
        return wsa_enotsock;
    case EDESTADDRREQ:
        return wsa_edestaddrreq;
    case EMSGSIZE:
        return wsa_emsgsize;
    case EPROTOTYPE:
        return wsa_eprototype;
    case ENOPROTOOPT:
        return wsa_enoprotoopt;
    case EPROTONOSUPPORT:
        return wsa_eprotonosupport;
    case ESOCKTNOSUPPORT:
        return wsa_esocktnosupport;
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
    case EOPNOTSUPP:
        return wsa_eopnotsupp;
    case EPFNOSUPPORT:
        return wsa_epfnosupport;
    case EAFNOSUPPORT:
        return wsa_eafnosupport;
    case EADDRINUSE:
        return wsa_eaddrinuse;
    case EADDRNOTAVAIL:
        return wsa_eaddrnotavail;
    case ENETDOWN:
        return wsa_enetdown;
    case ENETUNREACH:
        return wsa_enetunreach;
    case ENETRESET:
        return wsa_econnreset;
    case ECONNABORTED:
        return wsa_econnaborted;
    case ECONNRESET:
        return wsa_econnreset;
    case EPIPE:
        return wsa_econnreset;
    case ENOBUFS:
        return wsa_enobufs;
    case ENOMEM:
        return wsa_enobufs;
    case EISCONN:
        return wsa_eisconn;
    case ENOTCONN:
        return wsa_enotconn;
    case ESHUTDOWN:
        return wsa_eshutdown;
    case ETIMEDOUT:
        return wsa_etimedout;
    case ECONNREFUSED:
        return wsa_econnrefused;
    case ELOOP:
        return wsa_eloop;
    case ENAMETOOLONG:
        return wsa_enametoolong;
    case EHOSTDOWN:
        return wsa_ehostdown;
    case EHOSTUNREACH:
        return wsa_ehostunreach;
    default:
        return e;
    }
}

// The reverse direction, for message texts: the errno whose strerror text
// describes a Winsock code, or 0.
int errno_of(int code)
{
    static constexpr int candidates[] = {
        EINTR,        EBADF,       EACCES,          EFAULT,          EINVAL,       EMFILE,
        EAGAIN,       EINPROGRESS, EALREADY,        ENOTSOCK,        EDESTADDRREQ, EMSGSIZE,
        EPROTOTYPE,   ENOPROTOOPT, EPROTONOSUPPORT, ESOCKTNOSUPPORT, EOPNOTSUPP,   EPFNOSUPPORT,
        EAFNOSUPPORT, EADDRINUSE,  EADDRNOTAVAIL,   ENETDOWN,        ENETUNREACH,  ECONNABORTED,
        ECONNRESET,   ENOBUFS,     EISCONN,         ENOTCONN,        ESHUTDOWN,    ETIMEDOUT,
        ECONNREFUSED, ELOOP,       ENAMETOOLONG,    EHOSTDOWN,       EHOSTUNREACH};
    for (int e : candidates)
        if (winsock_code(e) == code)
            return e;
    return 0;
}

int fail_with_errno()
{
    last_error = winsock_code(errno);
    return -1;
}

int call_result(long r)
{
    if (r < 0)
        return fail_with_errno();
    return static_cast<int>(r);
}

socket_t posix_open(int family, int type, int protocol)
{
    int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        fail_with_errno();
        return invalid_socket;
    }
    return s;
}

int posix_close(socket_t s) { return ::close(s) == 0 ? 0 : fail_with_errno(); }

int posix_bind(socket_t s, const void *address, int length)
{
    if (::bind(s, static_cast<const sockaddr *>(address), static_cast<socklen_t>(length)) != 0)
        return fail_with_errno();
    return 0;
}

// A blocking connect that a signal interrupts goes on in the background;
// waiting for it here keeps the Winsock meaning of a blocking connect.
int posix_connect(socket_t s, const void *address, int length)
{
    if (::connect(s, static_cast<const sockaddr *>(address), static_cast<socklen_t>(length)) == 0)
        return 0;
    if (errno != EINTR)
        return fail_with_errno();
    for (;;) {
        pollfd p{s, POLLOUT, 0};
        int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return fail_with_errno();
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return fail_with_errno();
        if (error != 0) {
            last_error = winsock_code(error);
            return -1;
        }
        return 0;
    }
}

int posix_getpeername(socket_t s, void *address, int *length)
{
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getpeername(s, static_cast<sockaddr *>(address), &size) != 0)
        return fail_with_errno();
    *length = static_cast<int>(size);
    return 0;
}

int posix_getsockname(socket_t s, void *address, int *length)
{
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockname(s, static_cast<sockaddr *>(address), &size) != 0)
        return fail_with_errno();
    *length = static_cast<int>(size);
    return 0;
}

// Transfers are restarted after a signal: Winsock has no such interruption,
// and the library's callers treat every failure as final.
int posix_send(socket_t s, const void *data, int length)
{
    ssize_t r;
    do
        r = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return call_result(r);
}

int posix_recv(socket_t s, void *data, int length)
{
    ssize_t r;
    do
        r = ::recv(s, data, static_cast<size_t>(length), 0);
    while (r < 0 && errno == EINTR);
    return call_result(r);
}

int posix_sendto(socket_t s, const void *data, int length, const void *address, int address_length)
{
    ssize_t r;
    do
        r = ::sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                     static_cast<const sockaddr *>(address),
                     static_cast<socklen_t>(address_length));
    while (r < 0 && errno == EINTR);
    return call_result(r);
}

// A datagram longer than the buffer is reported as Winsock reports it: the
// buffer holds its first bytes, the sender is filled in, and the call fails
// with wsa_emsgsize. MSG_TRUNC makes Linux return the datagram's whole
// length instead of the cut one, which would pass for a complete datagram.
int posix_recvfrom(socket_t s, void *data, int length, void *address, int *address_length)
{
    socklen_t size = address_length != nullptr ? static_cast<socklen_t>(*address_length) : 0;
    ssize_t r;
    do
        r = ::recvfrom(s, data, static_cast<size_t>(length), MSG_TRUNC,
                       static_cast<sockaddr *>(address),
                       address_length != nullptr ? &size : nullptr);
    while (r < 0 && errno == EINTR);
    if (r >= 0 && address_length != nullptr)
        *address_length = static_cast<int>(size);
    if (r > length) {
        last_error = wsa_emsgsize;
        return -1;
    }
    return call_result(r);
}

// One poll of s: 1 when it is ready or in error, 0 on a time out, -1 on
// failure (wsa_eintr when a signal cut it short).
int poll_once(socket_t s, short events, int milliseconds)
{
    pollfd p{s, events, 0};
    int r = ::poll(&p, 1, milliseconds);
    if (r < 0)
        return fail_with_errno();
    if (r == 0)
        return 0;
    if (p.revents & POLLNVAL) {
        last_error = wsa_enotsock;
        return -1;
    }
    return 1;
}

// Like select for reading: a socket with an error or a hang-up counts as
// readable, so the following recv reports what happened.
int posix_wait_readable(socket_t s, int milliseconds) { return poll_once(s, POLLIN, milliseconds); }

// An error or a hang-up counts as writable: the following send reports it.
int posix_wait_writable(socket_t s, int milliseconds)
{
    return poll_once(s, POLLOUT, milliseconds);
}

// An interrupted wait is reported, not resumed: the caller knows how much of
// its time is left. A connect that ended, well or not, makes the socket
// writable or puts it in error; select reports both in the write set.
int posix_wait_connected(socket_t s, int milliseconds)
{
    int r = poll_once(s, POLLOUT, milliseconds < 0 ? 0 : milliseconds);
    return r > 0 ? wait_in_write_set : r;
}

int posix_pending_error(socket_t s, int *code)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return fail_with_errno();
    *code = winsock_code(error);
    return 0;
}

constexpr socket_calls posix_calls = {
    posix_open,           posix_close,         posix_bind,          posix_connect,
    posix_getpeername,    posix_getsockname,   posix_send,          posix_recv,
    posix_sendto,         posix_recvfrom,      posix_wait_readable, posix_wait_writable,
    posix_wait_connected, posix_pending_error,
};

socket_calls current_calls = posix_calls;

int set_int_option(socket_t s, int level, int name, int value)
{
    if (::setsockopt(s, level, name, &value, sizeof value) != 0)
        return fail_with_errno();
    return 0;
}

int get_int_option(socket_t s, int level, int name, int *value)
{
    int v = 0;
    socklen_t size = sizeof v;
    if (::getsockopt(s, level, name, &v, &size) != 0)
        return fail_with_errno();
    *value = v;
    return 0;
}

uint32_t interface_flags(unsigned int f)
{
    uint32_t out = 0;
    if (f & IFF_UP)
        out |= iff_up;
    if (f & IFF_BROADCAST)
        out |= iff_broadcast;
    if (f & IFF_LOOPBACK)
        out |= iff_loopback;
    if (f & IFF_POINTOPOINT)
        out |= iff_pointtopoint;
    if (f & IFF_MULTICAST)
        out |= iff_multicast;
    return out;
}

int system_interfaces(interface_record *records, int capacity)
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return fail_with_errno();
    int count = 0;
    bool overflow = false;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (count >= capacity) {
            overflow = true;
            break;
        }
        interface_record &r = records[count++];
        std::memset(&r, 0, sizeof r);
        r.flags = interface_flags(i->ifa_flags);
        std::memcpy(&r.address, i->ifa_addr, sizeof r.address);
        if (i->ifa_netmask != nullptr)
            std::memcpy(&r.netmask, i->ifa_netmask, sizeof r.netmask);
        r.netmask.family = af_inet;
    }
    ::freeifaddrs(list);
    if (overflow) {
        last_error = wsa_efault;
        return -1;
    }
    return count;
}

std::atomic<interface_source> interface_override{nullptr};

}  // namespace

int resolver_code(int e)
{
    switch (e) {
    case EAI_NONAME:
        return wsa_host_not_found;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return wsa_no_data;
#endif
    case EAI_AGAIN:
        return wsa_try_again;
    case EAI_FAIL:
        return wsa_no_recovery;
    case EAI_FAMILY:
        return wsa_eafnosupport;
    case EAI_MEMORY:
        return wsa_not_enough_memory;
    case EAI_SERVICE:
        return wsa_type_not_found;
    case EAI_SOCKTYPE:
        return wsa_esocktnosupport;
    case EAI_BADFLAGS:
        return wsa_einval;
    case EAI_SYSTEM:
        return winsock_code(errno);
    default:
        return wsa_no_recovery;
    }
}

// ---- Byte order -------------------------------------------------------------

uint16_t host_to_net16(uint16_t v) { return htons(v); }
uint32_t host_to_net32(uint32_t v) { return htonl(v); }
uint16_t net_to_host16(uint16_t v) { return ntohs(v); }
uint32_t net_to_host32(uint32_t v) { return ntohl(v); }

// ---- Errors -----------------------------------------------------------------

int last_socket_error() { return last_error; }
void set_last_socket_error(int code) { last_error = code; }
void set_runtime_errno(int code) { errno = code; }
int runtime_errno() { return errno; }

bool system_message(int code, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    int e = code >= 10000 ? errno_of(code) : code;
    if (e <= 0)
        return false;
    char local[512];
    const char *text = strerror_r(e, local, sizeof local);
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
        return false;
    std::snprintf(buffer, size, "%s", text);
    return true;
}

const char *runtime_error_text(int code)
{
    thread_local char buffer[256];
    const char *text = strerror_r(code, buffer, sizeof buffer);
    if (text != buffer)
        std::snprintf(buffer, sizeof buffer, "%s", text != nullptr ? text : "");
    return buffer;
}

// ---- Socket calls -----------------------------------------------------------

socket_calls &calls() { return current_calls; }
const socket_calls &default_calls() { return posix_calls; }

int listen_socket(socket_t s, int backlog)
{
    return ::listen(s, backlog) == 0 ? 0 : fail_with_errno();
}

socket_t accept_socket(socket_t s, void *address, int *length)
{
    socklen_t size = length != nullptr ? static_cast<socklen_t>(*length) : 0;
    int r;
    do
        r = ::accept4(s, static_cast<sockaddr *>(address), length != nullptr ? &size : nullptr,
                      SOCK_CLOEXEC);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        fail_with_errno();
        return invalid_socket;
    }
    if (length != nullptr)
        *length = static_cast<int>(size);
    return r;
}

int set_reuse_address(socket_t s, bool on)
{
    return set_int_option(s, SOL_SOCKET, SO_REUSEADDR, on);
}
int set_broadcast(socket_t s, bool on) { return set_int_option(s, SOL_SOCKET, SO_BROADCAST, on); }
int set_tcp_nodelay(socket_t s, bool on) { return set_int_option(s, IPPROTO_TCP, TCP_NODELAY, on); }

int set_ipv6_multicast_interface(socket_t s, uint32_t interface_index)
{
    return set_int_option(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(interface_index));
}

int set_nonblocking(socket_t s, bool on)
{
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0)
        return fail_with_errno();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, flags) != 0)
        return fail_with_errno();
    return 0;
}

int socket_family(socket_t s, int *family)
{
    return get_int_option(s, SOL_SOCKET, SO_DOMAIN, family);
}
int socket_type(socket_t s, int *type) { return get_int_option(s, SOL_SOCKET, SO_TYPE, type); }
int socket_protocol(socket_t s, int *protocol)
{
    return get_int_option(s, SOL_SOCKET, SO_PROTOCOL, protocol);
}

int pending_bytes(socket_t s)
{
    int count = 0;
    if (::ioctl(s, FIONREAD, &count) != 0)
        return fail_with_errno();
    return count;
}

int shutdown_both(socket_t s) { return ::shutdown(s, SHUT_RDWR) == 0 ? 0 : fail_with_errno(); }

int poll_sockets(poll_entry *entries, size_t count, int milliseconds)
{
    // pollfd differs from poll_entry only in the width of the socket on
    // some systems, so the entries are copied rather than cast.
    thread_local std::vector<pollfd> fds;
    fds.resize(count);
    for (size_t i = 0; i < count; ++i) {
        short events = 0;
        if (entries[i].events & poll_in)
            events |= POLLIN;
        if (entries[i].events & poll_out)
            events |= POLLOUT;
        fds[i] = pollfd{entries[i].s, events, 0};
    }
    int r = ::poll(fds.data(), static_cast<nfds_t>(count), milliseconds);
    if (r < 0)
        return fail_with_errno();
    for (size_t i = 0; i < count; ++i) {
        short found = 0;
        short got = fds[i].revents;
        if (got & POLLIN)
            found |= poll_in;
        if (got & POLLOUT)
            found |= poll_out;
        if (got & POLLERR)
            found |= poll_error;
        if (got & POLLHUP)
            found |= poll_hangup;
        if (got & POLLNVAL)
            found |= poll_invalid;
        entries[i].revents = found;
    }
    return r;
}

int set_ipv6_only(socket_t s, bool on) { return set_int_option(s, IPPROTO_IPV6, IPV6_V6ONLY, on); }
int set_listener_address(socket_t s) { return set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1); }

struct plain_lock {
    std::mutex m;
};
plain_lock *plain_lock_create() { return new (std::nothrow) plain_lock; }
void plain_lock_acquire(plain_lock *l) { l->m.lock(); }
void plain_lock_release(plain_lock *l) { l->m.unlock(); }
void plain_lock_destroy(plain_lock *l) { delete l; }

// Linux also gives up a port that the socket did not bind explicitly; the
// socket binds it again, so that it keeps the local port it had, as a
// Winsock socket does.
int dissolve_association(socket_t s)
{
    sockaddr_storage before{};
    socklen_t before_length = sizeof before;
    bool had_name = ::getsockname(s, reinterpret_cast<sockaddr *>(&before), &before_length) == 0;
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    if (::connect(s, &unspecified, sizeof unspecified) != 0)
        return fail_with_errno();
    sockaddr_storage after{};
    socklen_t after_length = sizeof after;
    if (!had_name || ::getsockname(s, reinterpret_cast<sockaddr *>(&after), &after_length) != 0 ||
        after.ss_family != before.ss_family)
        return 0;
    auto port_of = [](sockaddr_storage &a) -> in_port_t * {
        if (a.ss_family == AF_INET)
            return &reinterpret_cast<::sockaddr_in *>(&a)->sin_port;
        if (a.ss_family == AF_INET6)
            return &reinterpret_cast<::sockaddr_in6 *>(&a)->sin6_port;
        return nullptr;
    };
    in_port_t *old_port = port_of(before);
    in_port_t *new_port = port_of(after);
    if (old_port != nullptr && new_port != nullptr && *new_port == 0 && *old_port != 0) {
        *new_port = *old_port;
        // A port taken by another socket in between leaves this one to take
        // a fresh port at its next send.
        ::bind(s, reinterpret_cast<sockaddr *>(&after), after_length);
    }
    return 0;
}

// ---- Names ------------------------------------------------------------------

int host_name(char *buffer, int size)
{
    if (buffer == nullptr || size <= 0 || ::gethostname(buffer, static_cast<size_t>(size)) != 0) {
        last_error = buffer == nullptr || size <= 0 ? wsa_efault : winsock_code(errno);
        return -1;
    }
    buffer[size - 1] = '\0';
    return 0;
}

const char *ipv4_to_text(const uint8_t address[4])
{
    thread_local char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", address[0], address[1], address[2],
                  address[3]);
    return buffer;
}

// ---- Interfaces -------------------------------------------------------------

int list_interfaces(interface_record *records, int capacity)
{
    interface_source source = interface_override.load();
    if (source != nullptr)
        return source(records, capacity);
    return system_interfaces(records, capacity < 0 ? 0 : capacity);
}

void set_interface_source(interface_source source) { interface_override.store(source); }

// ---- Time, process, files ---------------------------------------------------

void wall_time(int64_t *seconds, int32_t *milliseconds)
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    *seconds = static_cast<int64_t>(t.tv_sec);
    *milliseconds = static_cast<int32_t>(t.tv_nsec / 1000000);
}

int64_t monotonic_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleep_ms(int milliseconds)
{
    if (milliseconds <= 0) {
        std::this_thread::yield();
        return;
    }
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int process_id() { return static_cast<int>(::getpid()); }

bool netconfig_path(char *buffer, size_t size)
{
    const char *path = std::getenv("NORV_NETCONFIG");
    if (path == nullptr || *path == '\0')
        path = "/etc/norv/netconfig";
    size_t length = std::strlen(path);
    if (buffer == nullptr || length >= size)
        return false;
    std::memcpy(buffer, path, length + 1);
    return true;
}

uintptr_t stack_lowest_address()
{
    // pthread_getattr_np reads the process's memory map for the main
    // thread; stack_room asks once per thread.
    uintptr_t lowest = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void *address = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attributes, &address, &size) == 0)
            lowest = reinterpret_cast<uintptr_t>(address);
        pthread_attr_destroy(&attributes);
    }
    return lowest;
}

// ---- Socket layer -----------------------------------------------------------

bool socket_layer_start() { return true; }
void socket_layer_stop() {}

// ---- Named mutexes ----------------------------------------------------------
// A process-wide registry stands in for the system's namespace of named
// objects: creating a name that exists hands out the same mutex again, and
// the mutex goes away with its last handle. Ownership is tracked by thread
// so that a thread may take a lock it already holds, and a thread that does
// not own it cannot release it.

struct mutex {
    std::string name;
    int handles = 0;  // guarded by the registry lock
    std::mutex state;
    std::condition_variable freed;
    std::thread::id owner;  // guarded by state; default id when free
    unsigned depth = 0;     // guarded by state
};

namespace {

std::mutex &registry_lock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, mutex *> &registry()
{
    static auto *names = new std::map<std::string, mutex *>;
    return *names;
}

}  // namespace

mutex *mutex_create_named(const char *name)
{
    if (name == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(registry_lock());
    auto &names = registry();
    auto found = names.find(name);
    if (found != names.end()) {
        ++found->second->handles;
        return found->second;
    }
    auto *m = new (std::nothrow) mutex;
    if (m == nullptr)
        return nullptr;
    try {
        m->name = name;
        names.emplace(m->name, m);
    } catch (...) {
        delete m;
        return nullptr;
    }
    m->handles = 1;
    return m;
}

int mutex_lock(mutex *m, int milliseconds)
{
    if (m == nullptr)
        return -1;
    std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m->state);
    if (m->depth > 0 && m->owner == self) {
        ++m->depth;
        return 0;
    }
    auto is_free = [m] { return m->depth == 0; };
    if (milliseconds < 0)
        m->freed.wait(hold, is_free);
    else if (!m->freed.wait_for(hold, std::chrono::milliseconds(milliseconds), is_free))
        return -1;
    m->owner = self;
    m->depth = 1;
    return 0;
}

int mutex_unlock(mutex *m)
{
    if (m == nullptr)
        return -1;
    std::unique_lock<std::mutex> hold(m->state);
    if (m->depth == 0 || m->owner != std::this_thread::get_id())
        return -1;
    if (--m->depth == 0) {
        m->owner = std::thread::id();
        hold.unlock();
        m->freed.notify_one();
    }
    return 0;
}

bool mutex_close(mutex *m)
{
    if (m == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(registry_lock());
    if (--m->handles > 0)
        return true;
    registry().erase(m->name);
    delete m;
    return true;
}

// ---- Events -----------------------------------------------------------------

struct event {
    std::mutex state;
    std::condition_variable raised;
    bool signalled = false;  // guarded by state
};

event *event_create() { return new (std::nothrow) event; }

bool event_signal(event *e)
{
    if (e == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> hold(e->state);
        e->signalled = true;
    }
    e->raised.notify_one();
    return true;
}

int event_wait(event *e, int milliseconds)
{
    if (e == nullptr)
        return -1;
    std::unique_lock<std::mutex> hold(e->state);
    auto is_set = [e] { return e->signalled; };
    if (milliseconds < 0)
        e->raised.wait(hold, is_set);
    else if (!e->raised.wait_for(hold, std::chrono::milliseconds(milliseconds), is_set))
        return -1;
    e->signalled = false;  // auto-reset: one waiter is released per signal
    return 0;
}

void event_close(event *e) { delete e; }

// ---- Thread-local storage ---------------------------------------------------

static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t));

uint32_t tls_alloc()
{
    pthread_key_t key;
    if (::pthread_key_create(&key, nullptr) != 0)
        return tls_invalid;
    if (static_cast<uint32_t>(key) == tls_invalid) {
        ::pthread_key_delete(key);
        return tls_invalid;
    }
    return static_cast<uint32_t>(key);
}

void *tls_get(uint32_t index)
{
    if (index == tls_invalid)
        return nullptr;
    return ::pthread_getspecific(static_cast<pthread_key_t>(index));
}

bool tls_set(uint32_t index, void *value)
{
    if (index == tls_invalid)
        return false;
    return ::pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

bool tls_free(uint32_t index)
{
    if (index == tls_invalid)
        return false;
    return ::pthread_key_delete(static_cast<pthread_key_t>(index)) == 0;
}

}  // namespace norv::sys
