// The checker: turns the parsed tree into a checked description of the
// file. It names the unnamed types nested in declarations (outer_member),
// gives every value its number, and refuses what cannot become sound C or
// sound filters: unknown and duplicate names, sizes that are not positive
// constants, case values of the wrong type, recursion without optional data,
// names that are C or C++ keywords or clash with the library's headers or
// with what the generator writes.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "ast.h"

namespace norvgen {

enum class symbol_kind { constant, type, enumerator, program, version, procedure };

struct symbol {
    symbol_kind kind;
    location where;
    definition *def = nullptr;  // type: its definition; enumerator: its enum
    int64_t value = 0;          // constant, enumerator, program, version, procedure
};

struct model {
    definition_file file;
    std::map<std::string, symbol, std::less<>> symbols;

    // The type a name denotes, null for anything else.
    definition *find_type(std::string_view name) const;
    // Follows typedefs that only rename another named type; the result is
    // null when the type comes down to a base type (then *base holds it).
    const definition *resolve(const type_spec &type, base_type *base = nullptr) const;

    // Facts the emitters ask for again and again, computed once per type
    // (see c_mapping.cpp): without them a chain of types that each hold
    // the previous one twice would take exponential time.
    mutable std::map<const definition *, std::optional<uint64_t>> wire_size_memo;
    mutable std::map<const definition *, bool> owns_memory_memo;
};

// Throws compile_error at the first fault.
model check(definition_file file);

}  // namespace norvgen
