// The calling thread's reason for its last failed call of the server
// library, which norv_svc_last_error hands out.
#pragma once

namespace norv::svc {

// Records a reason (printf format) and returns -1 for the caller to return.
int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace norv::svc
