// The plain tree of a .x file that the parser builds: definitions in the
// order of the file, each declaration with its type, shape and size as
// written. The checker fills in the values of names and the facts the
// emitters need (see checker.h); nothing here knows about C.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"

namespace norvgen {

// A value as written: a number (with its sign) or a name of a constant or
// enumerator. resolved is filled in by the checker.
struct value_ref {
    location where;
    std::string name;  // empty for a number
    bool negative = false;
    uint64_t magnitude = 0;
    std::string text;  // the number's spelling, sign included
    int64_t resolved = 0;
};

enum class base_type {
    int_,
    unsigned_int,
    hyper,
    unsigned_hyper,
    float_,
    double_,
    quadruple,
    bool_,
    long_,
    unsigned_long,
    short_,
    unsigned_short,
    char_,
    unsigned_char,
    named,        // a defined type, also written "struct X", "union X", "enum X"
    inline_body,  // "struct {...}" and the like inside a declaration; hoisted by the checker
    void_,
    opaque,
    string,
};

struct definition;

struct type_spec {
    location where;
    base_type base = base_type::int_;
    std::string name;  // named: the type's name
    std::string tag;   // named: "struct", "union" or "enum" when written, else empty
    std::shared_ptr<definition> body;  // inline_body: an unnamed enum, struct or union
};

enum class shape { plain, fixed_array, variable_array, optional, void_ };

struct declaration {
    location where;
    type_spec type;
    shape form = shape::plain;
    std::string name;
    location name_where;
    std::optional<value_ref> size;  // fixed: the count; variable: the maximum, absent for <>
};

struct enumerator {
    location where;
    std::string name;
    value_ref value;
};

struct union_case {
    std::vector<value_ref> labels;
    declaration arm;
};

struct procedure {
    location where;
    std::string name;
    type_spec result;
    std::vector<type_spec> arguments;  // one "void" argument is kept as a void type
    value_ref number;
};

struct version {
    location where;
    std::string name;
    std::vector<procedure> procedures;
    value_ref number;
};

enum class definition_kind {
    constant,
    typedef_,
    enum_,
    struct_,
    union_,
    program,
    passthrough,
    include
};

struct definition {
    definition_kind kind = definition_kind::constant;
    location where;                       // of the name (of the line for passthrough and include)
    std::string name;                     // include: the header to include; passthrough: the text
    bool included = false;                // read from a file named by #include: known, not emitted
    value_ref constant;                   // constant
    declaration alias;                    // typedef
    std::vector<enumerator> enumerators;  // enum
    std::vector<declaration> members;     // struct
    declaration discriminant;             // union
    std::vector<union_case> cases;        // union
    std::optional<declaration> default_arm;  // union
    std::vector<version> versions;           // program
    value_ref number;                        // program
    // Filled in by the checker.
    bool linked_list = false;  // struct whose last member is an optional pointer to itself
};

struct definition_file {
    std::vector<std::shared_ptr<definition>> definitions;
};

}  // namespace norvgen
