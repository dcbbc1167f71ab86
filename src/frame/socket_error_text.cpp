// The texts of Winsock error codes that socket warnings print: each names
// the error, gives its title and, for most, a few words on the usual causes.
#include <array>
#include <cstdint>
#include <string_view>

#include "frame/diag.h"

namespace norv {
namespace {

// Maps a Winsock error code to a fixed explanatory text by searching a constant table. The table,
// its lookup and a length check share the same rows: the check runs while compiling, the lookup at
// run time. Nothing is built, copied or changed when a message is needed, so lookups need no
// set-up call and no lock. A code without a row gives a placeholder rather than a failure, so a
// caller can print the result without testing it.
struct socket_error_row {
    // The key of the lookup, in Winsock numbering. A POSIX errno value has to be translated first,
    // or it finds no row.
    int32_t code;
    // Points to a string literal, so it stays valid for the whole run and nobody frees it.
    const char *text;
};

// The size is spelled out and has to change with the rows. One row too many does not compile; one
// too few leaves a last row with code 0 and a null text, which texts_fit cannot measure in a
// constant expression, so the build stops there too. Adjacent literals join with nothing between
// them, hence the space that ends the first piece of a split text.
constexpr std::array<socket_error_row, 30> socket_errors{{
    {10004, "WSAEINTR: Interrupted function call.  A blocking operation was cut short, "
            "usually because the socket was closed or the call was cancelled while it waited."},
    {10013, "WSAEACCES: Permission denied.  The socket was used in a way its access rights "
            "forbid, such as sending to a broadcast address without enabling broadcasts first."},
    {10014, "WSAEFAULT: Bad address.  A pointer or length handed to the call did not describe "
            "valid memory, or a buffer was too small for the result."},
    {10022, "WSAEINVAL: Invalid argument.  An argument was not acceptable for the call, or the "
            "socket was not in a state that allows the operation."},
    {10024, "WSAEMFILE: Too many open files.  The process, or the system as a whole, has no "
            "more socket handles to give out."},
    {10036, "WSAEINPROGRESS: Operation now in progress.  A blocking operation was already "
            "running on this thread when another call was made."},
    {10037, "WSAEALREADY: Operation already in progress.  An operation was requested on a "
            "non-blocking socket that still has one of the same kind under way."},
    {10038, "WSAENOTSOCK: Socket operation on non-socket.  The handle given to the call is not "
            "a socket, or the socket has already been closed."},
    {10039, "WSAEDESTADDRREQ: Destination address required.  No peer address was given for an "
            "operation that needs one, such as a send on an unconnected socket."},
    {10040, "WSAEMSGSIZE: Message too long.  A datagram was larger than the transport allows, "
            "or larger than the buffer given to receive it, which cut it short."},
    {10042, "WSAENOPROTOOPT: Bad protocol option.  The option or level named in a socket "
            "option call is unknown or not supported for this kind of socket."},
    {10043, "WSAEPROTONOSUPPORT: Protocol not supported.  The requested protocol is not "
            "installed on this system, or not available for the requested socket type."},
    {10045, "WSAEOPNOTSUPP: Operation not supported.  The operation does not apply to this "
            "kind of socket, such as listening on a datagram socket."},
    {10046, "WSAEPFNOSUPPORT: Protocol family not supported.  No protocol of the requested "
            "family is installed or configured on this system."},
    {10047, "WSAEAFNOSUPPORT: Address family not supported by protocol family.  The address "
            "given does not belong to the family of the socket it was used with."},
    {10048, "WSAEADDRINUSE: Address already in use.  Another socket is already bound to this "
            "local address and port, or one still holds it after it was closed."},
    {10049, "WSAEADDRNOTAVAIL: Cannot assign requested address.  The address is not valid in "
            "its context, such as a local address that belongs to no interface of this host."},
    {10050, "WSAENETDOWN: Network is down.  The network subsystem, the network interface or "
            "the local network has failed."},
    {10051, "WSAENETUNREACH: Network is unreachable.  The host knows no route to the "
            "destination network."},
    {10053, "WSAECONNABORTED: Software caused connection abort.  The local host ended an "
            "established connection, often after a time-out or a protocol error."},
    {10054, "WSAECONNRESET: Connection reset by peer.  The remote host closed the connection "
            "abruptly, for instance because its program stopped or the host restarted."},
    {10055, "WSAENOBUFS: No buffer space available.  The system lacked buffer space or its "
            "queues were full, so the operation could not be carried out."},
    {10056, "WSAEISCONN: Socket is already connected.  A connect was made on a socket that "
            "already has a connection."},
    {10057, "WSAENOTCONN: Socket is not connected.  Data was sent or received on a stream "
            "socket that has no connection, or whose connection has been shut down."},
    {10060, "WSATIMEOUT"},
    {10061, "WSAECONNREFUSED: Connection refused.  The target host actively declined the "
            "connection, usually because no program is listening on that port."},
    {10064, "WSAEHOSTDOWN: Host is down.  The destination host did not respond and is taken "
            "to be out of service."},
    {10065, "WSAEHOSTUNREACH: No route to host.  The destination host cannot be reached from "
            "this host over any known route."},
    {10067, "WSAEPROCLIM: Too many processes.  The socket layer has reached the number of "
            "programs it can serve at the same time."},
    {11001, " WSAHOSTNOTFOUND: The specified host cannot be found."},
}};

// Being constexpr, this lets the compiler measure each row, so a text that is too long is found at
// build time and costs nothing at run time.
constexpr bool texts_fit()
{
    // The size leaves out the terminating null, so a text as long as the limit is already refused:
    // with a limit of N, the longest accepted text has N - 1 characters and its null takes the
    // last place.
    for (const auto &row : socket_errors)
        if (std::string_view(row.text).size() >= socket_error_text_limit)
            return false;
    return true;
}
// Covers the table's texts alone. The placeholder for unknown codes is not measured, nor is
// anything a caller prints around a text.
static_assert(texts_fit(), "warn_socket_error composes these texts in a fixed buffer");

}  // namespace

// Never returns null, unlike socket_error_brief, whose null tells the caller to look elsewhere.
const char *socket_error_text(int32_t code)
{
    // Compares row by row, so the ascending order only helps readers. If a code were entered
    // twice, the first row would win.
    for (const auto &row : socket_errors)
        if (row.code == code)
            return row.text;
    // Reached by codes that sys.h defines but the table lacks: 10035 (wsa_ewouldblock) matches no
    // row and yields this text.
    return "(?)";
}

}  // namespace norv
