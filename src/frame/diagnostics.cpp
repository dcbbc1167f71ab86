// The library's diagnostic output: fixed messages on standard output and
// standard error, socket warnings with the thread's last Winsock error, and
// the system's text for an error code.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/diag.h"
#include "frame/sys.h"

namespace norv {
namespace {

// A warning's own message is cut to fit this buffer, which leaves room in
// the composed line for the code, the longest table text and the line ends,
// so the line always ends as its readers expect.
constexpr size_t message_size = 512;
constexpr size_t line_size = 1024;
static_assert(message_size + socket_error_text_limit + 32 <= line_size);

}  // namespace

void print_to_stdout(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
}

void log_to_stderr(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void warn_socket_error(const char *format, ...)
{
    // Read first, so nothing done while formatting can change the code.
    int code = sys::last_socket_error();

    char message[message_size];
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (written < 0)
        message[0] = '\0';
    size_t length = std::strlen(message);
    if (length > 0 && message[length - 1] == '\n')
        message[length - 1] = '\0';

    char line[line_size];
    std::snprintf(line, sizeof line, "%s: wsaerr = %d\n%s\n\n", message, code,
                  socket_error_text(code));
    std::fwrite(line, 1, std::strlen(line), stdout);
}

// Each thread has its own buffer, so a lookup in one thread cannot change
// the text another thread is still printing. A code without a system text
// leaves the thread's previous text in place.
const char *system_error_text(int32_t code)
{
    thread_local char buffer[1024];
    sys::system_message(code, buffer, sizeof buffer);
    return buffer;
}

}  // namespace norv
