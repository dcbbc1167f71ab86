// The bounded connect: the connect is started on a non-blocking socket and
// waited for through the socket-call table, so tests can make each step
// fail, and so that an interrupted wait resumes with only the time left.
#include "frame/bounded_connect.h"

#include "frame/deadline.h"

namespace norv::sys {
namespace {

// The connect and its wait; 0 when connected, else the failure's code.
int connect_and_wait(socket_t s, const void *address, int length, int milliseconds)
{
    if (calls().connect(s, address, length) == 0)
        return 0;
    int code = last_socket_error();
    // Windows says a non-blocking connect has begun with would-block, Linux
    // with in-progress.
    if (code != wsa_ewouldblock && code != wsa_einprogress)
        return code;

    const deadline ends = deadline::after_ms(milliseconds);
    int left = milliseconds;
    int sets = 0;
    for (;;) {
        sets = calls().wait_connected(s, left);
        if (sets > 0)
            break;
        if (sets == 0)
            return wsa_etimedout;
        code = last_socket_error();
        if (code != wsa_eintr)
            return code;
        // Interruptions that keep coming end the wait once no time is left.
        if (left == 0)
            return wsa_etimedout;
        left = ends.left_ms();
    }

    int pending = 0;
    if (calls().pending_error(s, &pending) != 0)
        return last_socket_error();
    if (pending != 0)
        return pending;
    // The exception set means failure even if the system kept no code.
    if ((sets & wait_in_except_set) != 0)
        return wsa_enotconn;
    return 0;
}

}  // namespace

int connect_within(socket_t s, const void *address, int length, int milliseconds)
{
    if (set_nonblocking(s, true) != 0)
        return -1;
    int code = connect_and_wait(s, address, length, milliseconds < 0 ? 0 : milliseconds);
    // The socket leaves in blocking mode, as it came; a client sets the
    // mode it calls in itself.
    if (set_nonblocking(s, false) != 0 && code == 0)
        code = last_socket_error();
    if (code != 0) {
        set_last_socket_error(code);
        return -1;
    }
    return 0;
}

}  // namespace norv::sys
