// The three emitters, one per output file; each returns the file's text.
#pragma once

#include <string>

#include "c_mapping.h"

namespace norvgen {

std::string emit_header(const model &m, const emit_names &names);   // stem.h
std::string emit_filters(const model &m, const emit_names &names);  // stem_xdr.c
std::string emit_stubs(const model &m, const emit_names &names);    // stem_clnt.c
std::string emit_svc(const model &m, const emit_names &names);      // stem_svc.c (norvgen -s)

// The server's part of the header (norvgen -s): dispatch and handler prototypes.
std::string svc_declarations(const model &m);

// "rpc_status name(client_handle *client, const A *argument, R *result)".
// A stub's prototype. An argument whose type is a fixed-length array is
// taken as const void *: a pointer to a const array cannot receive the
// address of a caller's plain one without a diagnostic in C, and arrays
// are not passed by value.
std::string stub_signature(const model &m, const procedure &p, int64_t version);
// True when the type comes down to a fixed-length array typedef.
bool is_fixed_array(const model &m, const type_spec &type);
// The same parameters as a call begun in flight: "norv_call *name_begin(...,
// rpc_status *status)"; the result is collected with norv_call_end.
std::string begin_stub_signature(const model &m, const procedure &p, int64_t version);

}  // namespace norvgen
