// The per-thread text behind norv_svc_last_error.
#include "svc/last_error.h"

#include <cstdarg>
#include <cstdio>

#include "norv_svc.h"

namespace norv::svc {
namespace {

// Keeps one message of up to 255 characters per thread: fail formats into it, cutting longer text,
// and norv_svc_last_error returns its address, so the next fail there overwrites it.
thread_local char reason[256] = "no error";

}  // namespace

int fail(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    return -1;
}

}  // namespace norv::svc

extern "C" NORV_SVC_API const char *NORV_CALL norv_svc_last_error(void)
{
    return norv::svc::reason;
}
