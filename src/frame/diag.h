// Diagnostics: the few fixed messages the library prints, and the texts of
// socket and system error codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norv {

// printf to standard output; no line end is added.
void print_to_stdout(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// printf to standard error; no line end is added.
void log_to_stderr(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The message, then the thread's last socket error code and its text.
void warn_socket_error(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The constant table text for a Winsock code; "(?)" for unknown codes.
// Every text is shorter than socket_error_text_limit.
inline constexpr size_t socket_error_text_limit = 450;
const char *socket_error_text(int32_t code);
// A few lower-case words for a common Winsock code ("connection refused"),
// or null for any other number.
const char *socket_error_brief(int32_t code);
// The system's text for a code, in a buffer of the calling thread.
const char *system_error_text(int32_t code);

}  // namespace norv
