// Status codes as text: clnt_sperrno, the create-error line of
// clnt_pcreateerror and the thread's last creation status.
#include "client/status.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/diag.h"
#include "frame/sys.h"
#include "frame/thread_records.h"

namespace norv {
namespace {

constexpr std::array<const char *, 18> status_texts{
    "RPC: Success",
    "RPC: Can't encode arguments",
    "RPC: Can't decode result",
    "RPC: Unable to send",
    "RPC: Unable to receive",
    "RPC: Timed out",
    "RPC: Incompatible versions of RPC",
    "RPC: Authentication error",
    "RPC: Program unavailable",
    "RPC: Program/version mismatch",
    "RPC: Procedure unavailable",
    "RPC: Server can't decode arguments",
    "RPC: Remote system error",
    "RPC: Unknown host",
    "RPC: Port mapper failure",
    "RPC: Program not registered",
    "RPC: Failed (unspecified error)",
    "RPC: Unknown protocol",
};
constexpr const char *unknown_status_text = "RPC: (unknown error code)";
constexpr size_t rpc_prefix_length = 5;  // "RPC: "

// Appends to a text that is cut at create_error_text_limit characters.
class bounded_text {
public:
    explicit bounded_text(char *buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

    void append(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        if (length_ >= create_error_text_limit)
            return;
        va_list arguments;
        va_start(arguments, format);
        int n = std::vsnprintf(buffer_ + length_, create_error_text_limit + 1 - length_, format,
                               arguments);
        va_end(arguments);
        if (n > 0)
            length_ += static_cast<size_t>(n);
        if (length_ > create_error_text_limit)
            length_ = create_error_text_limit;
    }
    size_t length() const { return length_; }

private:
    char *buffer_;
    size_t length_ = 0;
};

// A status from C code may hold any 32-bit value, beyond what the C++ view
// of the enumeration admits; its bytes are read as a plain integer.
int32_t code_of(const rpc_status &status)
{
    int32_t code;
    static_assert(sizeof code == sizeof status);
    std::memcpy(&code, &status, sizeof code);
    return code;
}

const char *text_of_code(int32_t code)
{
    if (code < 0 || code >= static_cast<int32_t>(status_texts.size()))
        return unknown_status_text;
    return status_texts[static_cast<size_t>(code)];
}

}  // namespace

const char *status_text(rpc_status status) { return text_of_code(code_of(status)); }

// Winsock codes in the library's words; any other number as the C runtime
// words it.
const char *error_number_text(int32_t code)
{
    const char *brief = socket_error_brief(code);
    return brief != nullptr ? brief : sys::runtime_error_text(code);
}

size_t create_error_text(const char *prefix, const create_error &record, char *buffer)
{
    bounded_text text(buffer);
    text.append("%s: ", prefix);
    int32_t status = code_of(record.status);
    int32_t detail = code_of(record.detail.status);
    text.append("%s", text_of_code(status));
    if (status == RS_SYSTEM_ERROR) {
        text.append(" - %s", error_number_text(record.detail.u1.error_number));
    } else if (status == RS_PMAP_FAILURE) {
        text.append(" - %s", text_of_code(detail) + rpc_prefix_length);
        if (detail == RS_CANT_SEND || detail == RS_CANT_RECV)
            text.append(": errno %d (%s)", static_cast<int>(record.detail.u1.error_number),
                        error_number_text(record.detail.u1.error_number));
    }
    return text.length();
}

}  // namespace norv

extern "C" {

NORV_API const char *NORV_CALL clnt_sperrno(rpc_status status) { return norv::status_text(status); }

// The line is composed whole and written with one call, so lines of
// concurrent callers do not interleave.
NORV_API void NORV_CALL clnt_pcreateerror(const char *prefix)
{
    if (prefix == nullptr)
        return;
    char line[norv::create_error_text_limit + 2];
    size_t length = norv::create_error_text(prefix, *norv::get_create_error(), line);
    line[length] = '\n';
    line[length + 1] = '\0';
    std::fwrite(line, 1, length + 1, stderr);
}

NORV_API rpc_status NORV_CALL norv_clnt_rpcerrstatus(void)
{
    // Copied as bytes: the record may hold any code a creation stored.
    rpc_status status;
    std::memcpy(&status, &norv::get_create_error()->status, sizeof status);
    return status;
}

}  // extern "C"
