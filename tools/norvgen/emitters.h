// The three emitters, one per output file; each returns the file's text.
#pragma once

#include <string>

#include "c_mapping.h"

namespace norvgen {

std::string emit_header(const model &m, const emit_names &names);  // stem.h
std::string emit_filters(const model &m, const emit_names &names); // stem_xdr.c
std::string emit_stubs(const model &m, const emit_names &names);   // stem_clnt.c
std::string emit_svc(const model &m, const emit_names &names);     // stem_svc.c (norvgen -s)

// The server's part of the header (norvgen -s): dispatch and handler prototypes.
std::string svc_declarations(const model &m);

// "rpc_status name(client_handle *client, const A *argument, R *result)".
std::string stub_signature(const procedure &p, int64_t version);

}  // namespace norvgen
