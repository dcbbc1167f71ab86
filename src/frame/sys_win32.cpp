// The Windows backend of the platform layer: Winsock 2 for sockets and names,
// kernel32 for named mutexes, events, thread-local storage and the system
// directory, msvcrt for time and the process id. Also the DLL entry point.
#include "frame/sys.h"
#include "frame/sys_backend.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <process.h>
#include <sys/timeb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/alloc.h"

// msvcrt exports _ftime64_s, but the mingw headers do not declare it.
extern "C" __declspec(dllimport) int __cdecl _ftime64_s(struct __timeb64 *time);

// The library wants no thread attach and detach notifications: the host
// releases each thread's records itself.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    // The result matters only on process attach, where FALSE would make the load fail.
    return TRUE;
}

namespace norv::sys {

// win_open and the option calls hand the portable constants to Winsock untranslated, so a value
// that differed would have to be mapped first. These checks turn such a difference into a build
// error.
static_assert(AF_INET == af_inet && AF_INET6 == af_inet6 && AF_UNSPEC == af_unspec);
static_assert(SOCK_STREAM == sock_stream && SOCK_DGRAM == sock_dgram && SOCK_RAW == sock_raw);
// system_interfaces copies iiFlags into the record as it stands, which is right only while these
// bits agree.
static_assert(IFF_UP == iff_up && IFF_BROADCAST == iff_broadcast && IFF_LOOPBACK == iff_loopback &&
              IFF_POINTTOPOINT == iff_pointtopoint && IFF_MULTICAST == iff_multicast);
// The size is four bytes of flags plus three 24-byte addresses. system_interfaces divides a byte
// count by it to learn how many entries came back.
static_assert(sizeof(INTERFACE_INFO) == 76);
// tls_alloc returns the TlsAlloc result unchanged, so both failure values have to be the same
// number.
static_assert(TLS_OUT_OF_INDEXES == tls_invalid);

namespace {

const sockaddr *as_address(const void *address) { return static_cast<const sockaddr *>(address); }
sockaddr *as_address(void *address) { return static_cast<sockaddr *>(address); }

socket_t win_open(int family, int type, int protocol) { return ::socket(family, type, protocol); }
int win_close(socket_t s) { return ::closesocket(s); }

int win_bind(socket_t s, const void *address, int length)
{
    return ::bind(s, as_address(address), length);
}

int win_connect(socket_t s, const void *address, int length)
{
    return ::connect(s, as_address(address), length);
}

int win_getpeername(socket_t s, void *address, int *length)
{
    return ::getpeername(s, as_address(address), length);
}

int win_getsockname(socket_t s, void *address, int *length)
{
    return ::getsockname(s, as_address(address), length);
}

int win_send(socket_t s, const void *data, int length)
{
    // May accept fewer bytes than length on a non-blocking stream socket; the result is the count
    // taken, or -1 with the code left in the Winsock error.
    return ::send(s, static_cast<const char *>(data), length, 0);
}

int win_recv(socket_t s, void *data, int length)
{
    // On a stream socket, 0 for a nonzero length means that the peer has closed its side in an
    // orderly way.
    return ::recv(s, static_cast<char *>(data), length, 0);
}

int win_sendto(socket_t s, const void *data, int length, const void *address, int address_length)
{
    return ::sendto(s, static_cast<const char *>(data), length, 0, as_address(address),
                    address_length);
}

int win_recvfrom(socket_t s, void *data, int length, void *address, int *address_length)
{
    return ::recvfrom(s, static_cast<char *>(data), length, 0, as_address(address), address_length);
}

int win_wait_readable(socket_t s, int milliseconds)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // Splits the time into seconds and microseconds: 2500 gives 2 and 500000.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    // Winsock ignores the first argument. A negative time passes a null limit, which waits without
    // end, so the limit computed from it is never read. A listening socket with a waiting
    // connection, or a stream the peer has closed, also counts as readable.
    int r = ::select(0, &readable, nullptr, nullptr, milliseconds < 0 ? nullptr : &limit);
    if (r == SOCKET_ERROR)
        return -1;
    return r > 0 ? 1 : 0;
}

// select with s in its write and exception sets for milliseconds (-1: no
// limit): the wait_in_* bits of the sets that hold s, 0 on a time out, -1
// on failure.
int select_for_writing(socket_t s, int milliseconds)
{
    fd_set writable;
    // Winsock reports a failed non-blocking connect in the exception set, not in the write set, so
    // waiting on the write set alone would miss it.
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    int r = ::select(0, nullptr, &writable, &failed, milliseconds < 0 ? nullptr : &limit);
    if (r == SOCKET_ERROR)
        return -1;
    // select leaves in each set only the sockets that are ready, so a time out finds neither bit
    // and returns 0. Both bits can be set at once.
    int sets = 0;
    if (FD_ISSET(s, &writable))
        sets |= wait_in_write_set;
    if (FD_ISSET(s, &failed))
        sets |= wait_in_except_set;
    return sets;
}

// A connection in error shows in the write or the exception set; either
// makes the next send report it.
int win_wait_writable(socket_t s, int milliseconds)
{
    int sets = select_for_writing(s, milliseconds);
    // Folds any combination of bits into 1, while 0 for a time out and -1 for a failure pass
    // through.
    return sets > 0 ? 1 : sets;
}

int win_wait_connected(socket_t s, int milliseconds)
{
    // Unlike win_wait_writable, a negative time here means a single check without waiting. The
    // bits are returned unfolded, so the caller can tell a finished connect from a failed one.
    return select_for_writing(s, milliseconds < 0 ? 0 : milliseconds);
}

int win_pending_error(socket_t s, int *code)
{
    int error = 0;
    int size = sizeof error;
    // Reading SO_ERROR also clears it, so a second call does not see the same error again. The
    // return value says whether the query worked; the socket's own error goes to *code, which is
    // left alone when the query fails.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0)
        return -1;
    *code = error;
    return 0;
}

// The entries are matched to the members of socket_calls by position. Several share a signature,
// such as the three waits or the two name queries, so swapping them would still compile.
constexpr socket_calls win_calls = {
    win_open,          win_close,         win_bind,           win_connect,       win_getpeername,
    win_getsockname,   win_send,          win_recv,           win_sendto,        win_recvfrom,
    win_wait_readable, win_wait_writable, win_wait_connected, win_pending_error,
};

// The changeable copy that calls() gives out by reference. win_calls stays constant, so
// default_calls() can still supply the original entries after a replacement.
socket_calls current_calls = win_calls;

int set_bool_option(socket_t s, int level, int name, bool on)
{
    // Winsock expects a four-byte BOOL here; the address and size of a C++ bool would not fit the
    // option.
    BOOL value = on ? TRUE : FALSE;
    return ::setsockopt(s, level, name, reinterpret_cast<const char *>(&value), sizeof value) == 0
               ? 0
               : -1;
}

int protocol_info(socket_t s, WSAPROTOCOL_INFOA *info)
{
    int length = sizeof *info;
    return ::getsockopt(s, SOL_SOCKET, SO_PROTOCOL_INFOA, reinterpret_cast<char *>(info),
                        &length) == 0
               ? 0
               : -1;
}

// Closes a socket without disturbing the error code the caller reports.
void close_quietly(socket_t s)
{
    // closesocket may set the thread's error code itself, so the code is read before it and put
    // back after.
    int code = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(code);
}

int system_interfaces(interface_record *records, int capacity)
{
    // The interface query needs some socket to be issued on; this one is never bound or connected.
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET)
        return -1;
    // Keeps the allocation at one entry or more, so a capacity of 0 does not ask for an empty
    // block whose null result would look like lack of memory. The size given to the query below
    // still becomes 0.
    size_t count = capacity > 0 ? static_cast<size_t>(capacity) : 1;
    auto *list = static_cast<INTERFACE_INFO *>(mem_calloc(count, sizeof(INTERFACE_INFO)));
    if (list == nullptr) {
        close_quietly(probe);
        ::WSASetLastError(WSAENOBUFS);
        return -1;
    }
    DWORD returned = 0;
    DWORD size = capacity > 0 ? static_cast<DWORD>(count * sizeof(INTERFACE_INFO)) : 0;
    if (::WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, list, size, &returned, nullptr,
                   nullptr) != 0) {
        mem_free(list);
        close_quietly(probe);
        return -1;
    }
    // The query reports bytes, not entries: 152 bytes are 152 / 76 = 2 interfaces.
    int found = static_cast<int>(returned / sizeof(INTERFACE_INFO));
    if (found > capacity)
        found = capacity;
    for (int i = 0; i < found; ++i) {
        interface_record &r = records[i];
        // Clears whatever the three assignments below do not fill, so no old contents of the
        // caller's array remain.
        std::memset(&r, 0, sizeof r);
        r.flags = list[i].iiFlags;
        // Takes the IPv4 member of the address union, since the list was requested through an
        // AF_INET socket. The destination sets the number of bytes copied.
        std::memcpy(&r.address, &list[i].iiAddress.AddressIn, sizeof r.address);
        std::memcpy(&r.netmask, &list[i].iiNetmask.AddressIn, sizeof r.netmask);
    }
    mem_free(list);
    ::closesocket(probe);
    return found;
}

// Null selects the system's list. It is read and written only through the atomic calls in
// list_interfaces and set_interface_source.
interface_source interface_override = nullptr;

}  // namespace

// ---- Byte order -------------------------------------------------------------

uint16_t host_to_net16(uint16_t v) { return htons(v); }
// Windows runs little-endian, so this reverses the bytes: 0x7F000001 becomes 0x0100007F.
uint32_t host_to_net32(uint32_t v) { return htonl(v); }
uint16_t net_to_host16(uint16_t v) { return ntohs(v); }
uint32_t net_to_host32(uint32_t v) { return ntohl(v); }

// ---- Errors -----------------------------------------------------------------

int last_socket_error() { return ::WSAGetLastError(); }
// Winsock keeps this code per thread in the same place as the Win32 last error, so other system
// calls on the thread can overwrite it. Save it before any cleanup.
void set_last_socket_error(int code) { ::WSASetLastError(code); }
void set_runtime_errno(int code) { errno = code; }
int runtime_errno() { return errno; }

bool system_message(int code, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    char text[1024];
    // No arguments are passed for inserts, so markers such as %1 have to stay as text. The width
    // mask drops the message's regular line breaks, which gives one line.
    DWORD flags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    static_assert((FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                   FORMAT_MESSAGE_MAX_WIDTH_MASK) == 0x12FF);
    DWORD length =
        ::FormatMessageA(flags, nullptr, static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    if (length == 0)
        return false;
    // The text goes through "%s" because it may contain percent signs. A small buffer gets a
    // shortened but terminated message, and the call still succeeds.
    std::snprintf(buffer, size, "%s", text);
    return true;
}

// msvcrt keeps the text in a buffer of the calling thread, which it frees
// itself when the thread ends.
const char *runtime_error_text(int code)
{
    const char *text = std::strerror(code);
    return text != nullptr ? text : "";
}

// ---- Socket calls -----------------------------------------------------------

socket_calls &calls() { return current_calls; }
const socket_calls &default_calls() { return win_calls; }

int listen_socket(socket_t s, int backlog) { return ::listen(s, backlog) == 0 ? 0 : -1; }

socket_t accept_socket(socket_t s, void *address, int *length)
{
    return ::accept(s, as_address(address), length);
}

int set_reuse_address(socket_t s, bool on)
{
    return set_bool_option(s, SOL_SOCKET, SO_REUSEADDR, on);
}
int set_broadcast(socket_t s, bool on) { return set_bool_option(s, SOL_SOCKET, SO_BROADCAST, on); }
int set_tcp_nodelay(socket_t s, bool on)
{
    return set_bool_option(s, IPPROTO_TCP, TCP_NODELAY, on);
}

int set_ipv6_multicast_interface(socket_t s, uint32_t interface_index)
{
    // The option takes the index in host byte order, so it is not swapped; 0 selects the default
    // interface.
    DWORD value = interface_index;
    return ::setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, reinterpret_cast<const char *>(&value),
                        sizeof value) == 0
               ? 0
               : -1;
}

int set_nonblocking(socket_t s, bool on)
{
    u_long value = on ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &value) == 0 ? 0 : -1;
}

int socket_family(socket_t s, int *family)
{
    WSAPROTOCOL_INFOA info;
    // The family comes from the socket's protocol record, which exists from creation on.
    // getsockname would fail on a socket that is not yet bound.
    if (protocol_info(s, &info) != 0)
        return -1;
    *family = info.iAddressFamily;
    return 0;
}

int socket_type(socket_t s, int *type)
{
    WSAPROTOCOL_INFOA info;
    if (protocol_info(s, &info) != 0)
        return -1;
    *type = info.iSocketType;
    return 0;
}

int socket_protocol(socket_t s, int *protocol)
{
    WSAPROTOCOL_INFOA info;
    if (protocol_info(s, &info) != 0)
        return -1;
    *protocol = info.iProtocol;
    return 0;
}

int pending_bytes(socket_t s)
{
    u_long count = 0;
    // Only asks for the amount; the data stays queued for the next receive.
    if (::ioctlsocket(s, FIONREAD, &count) != 0)
        return -1;
    return static_cast<int>(count);
}

int shutdown_both(socket_t s) { return ::shutdown(s, SD_BOTH) == 0 ? 0 : -1; }

int poll_sockets(poll_entry *entries, size_t count, int milliseconds)
{
    // WSAPOLLFD has poll_entry's layout, but its flag values are Winsock's
    // own, so the entries are translated both ways.
    WSAPOLLFD stack_fds[64];
    WSAPOLLFD *fds = stack_fds;
    // Up to 64 entries use the array on the stack; from 65 on the array comes from the heap and is
    // freed below.
    if (count > 64) {
        fds = static_cast<WSAPOLLFD *>(mem_calloc(count, sizeof(WSAPOLLFD)));
        if (fds == nullptr) {
            ::WSASetLastError(WSAENOBUFS);
            return -1;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        SHORT events = 0;
        // Only these two requests are carried over. WSAPoll rejects the error, hangup and invalid
        // flags as input and reports them unasked in revents.
        if (entries[i].events & poll_in)
            events |= POLLRDNORM;
        if (entries[i].events & poll_out)
            events |= POLLWRNORM;
        fds[i].fd = entries[i].s;
        fds[i].events = events;
        fds[i].revents = 0;
    }
    int r = ::WSAPoll(fds, static_cast<ULONG>(count), milliseconds);
    // A time out, r == 0, runs this loop as well, so revents from an earlier call are cleared. On
    // failure the entries keep their old revents.
    if (r >= 0) {
        for (size_t i = 0; i < count; ++i) {
            short found = 0;
            SHORT got = fds[i].revents;
            if (got & (POLLRDNORM | POLLRDBAND))
                found |= poll_in;
            if (got & POLLWRNORM)
                found |= poll_out;
            if (got & POLLERR)
                found |= poll_error;
            if (got & POLLHUP)
                found |= poll_hangup;
            if (got & POLLNVAL)
                found |= poll_invalid;
            entries[i].revents = found;
        }
    }
    // The code is read before mem_free, which could change it, and is restored below only if the
    // poll failed.
    int code = r < 0 ? ::WSAGetLastError() : 0;
    if (fds != stack_fds)
        mem_free(fds);
    if (r < 0)
        ::WSASetLastError(code);
    return r;
}

int set_ipv6_only(socket_t s, bool on) { return set_bool_option(s, IPPROTO_IPV6, IPV6_V6ONLY, on); }
int set_listener_address(socket_t s)
{
    // Keeps other sockets from binding the same address and port, even with SO_REUSEADDR. It has
    // to be set before the bind.
    return set_bool_option(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, true);
}

// The owning thread may enter a critical section again, and must then leave it as often. Windows
// does not allow the section to be moved or copied once initialized, so the lock is handled only
// by pointer.
struct plain_lock {
    CRITICAL_SECTION section;
};
plain_lock *plain_lock_create()
{
    // Returns null when memory runs out. Acquire and release do not check for null, so the caller
    // has to; destroy accepts it.
    auto *l = static_cast<plain_lock *>(mem_calloc(1, sizeof(plain_lock)));
    if (l != nullptr)
        ::InitializeCriticalSection(&l->section);
    return l;
}
void plain_lock_acquire(plain_lock *l) { ::EnterCriticalSection(&l->section); }
void plain_lock_release(plain_lock *l) { ::LeaveCriticalSection(&l->section); }
void plain_lock_destroy(plain_lock *l)
{
    if (l == nullptr)
        return;
    ::DeleteCriticalSection(&l->section);
    mem_free(l);
}

// Winsock dissolves a datagram socket's association on a connect to the
// all-zero address of the socket's own family.
int dissolve_association(socket_t s)
{
    int family = 0;
    if (socket_family(s, &family) != 0)
        return -1;
    // Starts with port and address all zero; only the family is filled in.
    sockaddr_any zero{};
    zero.family = static_cast<uint16_t>(family);
    // The length has to suit the family, because Winsock refuses an address that is too short for
    // it.
    int length =
        family == af_inet6 ? static_cast<int>(sizeof zero.in6) : static_cast<int>(sizeof zero.in4);
    return ::connect(s, reinterpret_cast<const ::sockaddr *>(&zero), length) == 0 ? 0 : -1;
}

// ---- Names ------------------------------------------------------------------

// getaddrinfo reports Winsock codes already.
int resolver_code(int e) { return e; }

int host_name(char *buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        ::WSASetLastError(WSAEFAULT);
        return -1;
    }
    if (::gethostname(buffer, size) != 0)
        return -1;
    // Ensures a terminator in the last byte, whatever gethostname wrote there.
    buffer[size - 1] = '\0';
    return 0;
}

// Winsock writes the text into a buffer of the calling thread.
const char *ipv4_to_text(const uint8_t address[4])
{
    in_addr a;
    std::memcpy(&a, address, 4);
    const char *text = ::inet_ntoa(a);
    return text != nullptr ? text : "";
}

// ---- Interfaces -------------------------------------------------------------

int list_interfaces(interface_record *records, int capacity)
{
    // Loaded once, so the test and the call use the same pointer even if another thread changes it
    // in between. The acquire pairs with the release in set_interface_source.
    interface_source source = __atomic_load_n(&interface_override, __ATOMIC_ACQUIRE);
    if (source != nullptr)
        return source(records, capacity);
    // Only the system path raises a negative capacity to 0; an installed source receives the value
    // as given.
    return system_interfaces(records, capacity < 0 ? 0 : capacity);
}

void set_interface_source(interface_source source)
{
    // The release makes everything the installing thread wrote beforehand visible to a thread that
    // loads this pointer. Null brings back the system's list.
    __atomic_store_n(&interface_override, source, __ATOMIC_RELEASE);
}

// ---- Time, process, files ---------------------------------------------------

void wall_time(int64_t *seconds, int32_t *milliseconds)
{
    struct __timeb64 now {};
    // Both results come from one reading, so the milliseconds, 0 to 999, belong to the second
    // returned with them. The seconds count from 1970 in UTC.
    _ftime64_s(&now);
    *seconds = static_cast<int64_t>(now.time);
    *milliseconds = static_cast<int32_t>(now.millitm);
}

// Counts from system start and does not follow changes to the clock. The 64-bit count avoids the
// wrap of the 32-bit one after about 49.7 days. It advances in steps of several milliseconds.
int64_t monotonic_ms() { return static_cast<int64_t>(::GetTickCount64()); }

// Zero and negative times only give up the rest of the time slice. Without the check, a negative
// value would turn into a very long wait.
void sleep_ms(int milliseconds)
{
    ::Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

int process_id() { return ::_getpid(); }

bool netconfig_path(char *buffer, size_t size)
{
    constexpr size_t path_limit = 512;
    // A file named by the environment comes first: a user without the right
    // to write into the system directory can still give the library one.
    const char *named = std::getenv("NORV_NETCONFIG");
    // An empty variable counts as unset and falls through to the system directory.
    if (named != nullptr && *named != '\0') {
        size_t length = std::strlen(named);
        // The comparisons use >= to leave room for the terminator. A name that is too long fails
        // the call instead of falling back to the system file, which would silently use a
        // different one.
        if (buffer == nullptr || length >= size || length >= path_limit)
            return false;
        std::memcpy(buffer, named, length + 1);
        return true;
    }
    char directory[MAX_PATH];
    static_assert(MAX_PATH == 260);
    UINT length = ::GetSystemDirectoryA(directory, MAX_PATH);
    // On success the length excludes the terminator; a result of MAX_PATH or more is the size
    // needed, and directory then holds no usable path.
    if (length == 0 || length >= MAX_PATH || buffer == nullptr)
        return false;
    size_t room = size < path_limit ? size : path_limit;
    int written = std::snprintf(buffer, room, "%s%s", directory, "\\drivers\\etc\\netconfig");
    // snprintf returns the full length even when it cuts the text. With C:\Windows\system32, 19
    // characters, and the 22 added here, the path has 41: a room of 42 succeeds and 41 fails.
    return written > 0 && static_cast<size_t>(written) < room;
}

uintptr_t stack_lowest_address()
{
    // A thread's stack is one reservation: its allocation base is the
    // lowest address, guard pages included, which the margin the callers
    // keep covers.
    MEMORY_BASIC_INFORMATION region{};
    // The address of a local variable lies in the running thread's stack, so the query describes
    // that stack. On failure the function returns 0.
    if (VirtualQuery(&region, &region, sizeof region) != sizeof region)
        return 0;
    return reinterpret_cast<uintptr_t>(region.AllocationBase);
}

// ---- Socket layer -----------------------------------------------------------

bool socket_layer_start()
{
    WSADATA data;
    // Winsock counts successful starts, so each one needs its own socket_layer_stop. Socket calls
    // fail until the first start.
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void socket_layer_stop() { ::WSACleanup(); }

// ---- Named mutexes and events -----------------------------------------------
// The layer's handles are the kernel's handles.

mutex *mutex_create_named(const char *name)
{
    // If a mutex of this name exists already, the call opens it, which is how several processes
    // share one. FALSE leaves it unowned, so the creator has to lock it like everyone else. The
    // result is null on failure.
    return reinterpret_cast<mutex *>(::CreateMutexA(nullptr, FALSE, name));
}

// A mutex whose owner ended without releasing it is handed over abandoned;
// the waiter owns it then, so that counts as success.
int mutex_lock(mutex *m, int milliseconds)
{
    if (m == nullptr)
        return -1;
    DWORD r = ::WaitForSingleObject(reinterpret_cast<HANDLE>(m),
                                    milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
    // A time out returns -1 just as a failed wait does. The owning thread can lock again without
    // blocking, and then needs one unlock for each lock.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? 0 : -1;
}

int mutex_unlock(mutex *m)
{
    if (m == nullptr)
        return -1;
    // Fails unless the calling thread owns the mutex, so a lock cannot be released from another
    // thread.
    return ::ReleaseMutex(reinterpret_cast<HANDLE>(m)) ? 0 : -1;
}

// Closes this handle only; the mutex itself exists until its last handle is closed. Closing does
// not release a lock that is still held.
bool mutex_close(mutex *m) { return m != nullptr && ::CloseHandle(reinterpret_cast<HANDLE>(m)); }

event *event_create()
{
    // Unnamed, initially not signaled and auto-reset: a successful wait clears the signal, so one
    // signal releases one waiter.
    return reinterpret_cast<event *>(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
}

// A signal sent before anyone waits is kept for the next wait, but several in a row count as one.
bool event_signal(event *e) { return e != nullptr && ::SetEvent(reinterpret_cast<HANDLE>(e)); }

int event_wait(event *e, int milliseconds)
{
    if (e == nullptr)
        return -1;
    DWORD r = ::WaitForSingleObject(reinterpret_cast<HANDLE>(e),
                                    milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
    return r == WAIT_OBJECT_0 ? 0 : -1;
}

void event_close(event *e)
{
    if (e != nullptr)
        ::CloseHandle(reinterpret_cast<HANDLE>(e));
}

// ---- Thread-local storage ---------------------------------------------------

uint32_t tls_alloc() { return ::TlsAlloc(); }

void *tls_get(uint32_t index)
{
    if (index == tls_invalid)
        return nullptr;
    // Null can mean a slot this thread never set as well as a failure. A successful TlsGetValue
    // also resets the thread's last error, which Winsock shares, so read a pending socket error
    // before calling this.
    return ::TlsGetValue(index);
}

bool tls_set(uint32_t index, void *value)
{
    // Sets the slot for the calling thread only; other threads keep their own values under the
    // same index.
    return index != tls_invalid && ::TlsSetValue(index, value);
}

// Gives back the index for all threads but does not free what their slots point to, so that has to
// be released separately.
bool tls_free(uint32_t index) { return index != tls_invalid && ::TlsFree(index); }

}  // namespace norv::sys
