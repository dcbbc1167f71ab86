// Status texts of the client side and the create-error text that
// clnt_pcreateerror prints for a thread's last failed client creation.
#pragma once

#include <cstddef>

#include "norv.h"

namespace norv {

// The constant text of a status; codes without one share the unknown text.
const char *status_text(rpc_status status);

// The longest create-error text; longer texts are cut at this length.
inline constexpr size_t create_error_text_limit = 255;
// Writes "prefix: reason" for the record into buffer (at least
// create_error_text_limit + 1 bytes) and returns its length.
size_t create_error_text(const char *prefix, const create_error &record, char *buffer);

}  // namespace norv
