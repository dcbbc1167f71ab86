// The C mapping shared by the emitters: the C type of each XDR type, the
// filter that moves it, the call that moves a declaration, and the facts
// that decide the generated code's shape (what owns memory, what has a
// fixed size on the wire).
#pragma once

#include <optional>
#include <string>

#include "checker.h"

namespace norvgen {

struct emit_names {
    std::string source;   // the .x file's name as the first line cites it
    std::string stem;     // base name of the outputs: stem.h, stem_xdr.c, stem_clnt.c
    bool server = false;  // also the server skeletons (stem_svc.c) and their declarations
};

const char *c_base_type(base_type base);
const char *base_filter(base_type base);

// The C type of a type specifier (a typedef name for defined types).
std::string c_type(const type_spec &type);
// The filter of a type specifier.
std::string filter_of(const type_spec &type);
// A size, maximum or case value as the generated code writes it.
std::string size_text(const declaration &d);
std::string value_text(const value_ref &v);
std::string number_text(int64_t value);

// The filter call that moves declaration d stored at the lvalue access.
std::string member_call(const declaration &d, const std::string &access);

// Whether freeing the value can release memory (strings, counted arrays,
// optional data, and what holds them).
bool needs_free(const model &m, const declaration &d);
bool type_needs_free(const model &m, const type_spec &type);

// Bytes on the wire of a declaration whose encoding has always the same
// length, or nothing.
std::optional<uint64_t> fixed_wire_size(const model &m, const declaration &d);

std::string header_guard(const std::string &stem);

// The stub's name of a procedure: lowercased, an underscore, the version number.
std::string stub_name(const std::string &procedure, int64_t version);

}  // namespace norvgen
