// The tables behind c_names.h.
#include "c_names.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace norvgen {

// The sorted list of system_names.txt, compiled in by the build.
extern const char *const system_names[];
// Tells whether a name is already taken in the generated C code, and for keywords and reserved
// names also by whom. Keywords, library names and generated locals are small tables searched from
// front to back, so their order is free; the system names are a long external list searched by
// halving, which must stay sorted. The lookups are independent, keep no state between calls and
// compare case exactly. A name is clear of all these tables only when both pointer lookups return
// null and both bool lookups return false.
extern const std::size_t system_name_count;
namespace {

// The count must follow the list: too many words fail to compile, but too few leave empty entries
// at the end, and an empty name would then match.
constexpr std::array<std::string_view, 44> c_keywords = {
    "auto",       "break",     "case",           "char",
    "const",      "continue",  "default",        "do",
    "double",     "else",      "enum",           "extern",
    "float",      "for",       "goto",           "if",
    "inline",     "int",       "long",           "register",
    "restrict",   "return",    "short",          "signed",
    "sizeof",     "static",    "struct",         "switch",
    "typedef",    "union",     "unsigned",       "void",
    "volatile",   "while",     "_Bool",          "_Complex",
    "_Imaginary", "_Alignas",  "_Alignof",       "_Atomic",
    "_Generic",   "_Noreturn", "_Static_assert", "_Thread_local",
};

// Holds words that C++ adds to those in c_keywords; the remainder is in cpp_keywords_more, and
// keyword_language searches both.
constexpr std::array<std::string_view, 54> cpp_keywords = {
    "alignas",
    "alignof",
    "and",
    "and_eq",
    "asm",
    "bitand",
    "bitor",
    "bool",
    "catch",
    "char8_t",
    "char16_t",
    "char32_t",
    "class",
    "compl",
    "concept",
    "consteval",
    "constexpr",
    "constinit",
    "const_cast",
    "co_await",
    "co_return",
    "co_yield",
    "decltype",
    "delete",
    "dynamic_cast",
    "explicit",
    "export",
    "false",
    "friend",
    "mutable",
    "namespace",
    "new",
    "noexcept",
    "not",
    "not_eq",
    "nullptr",
    "operator",
    "or",
    "or_eq",
    "private",
    "protected",
    "public",
    "reinterpret_cast",
    "requires",
    "static_assert",
    "static_cast",
    "template",
    "this",
    "thread_local",
    "throw",
    "true",
    "try",
    "typeid",
    "typename",
};

// goto, volatile and register also stand in c_keywords, which is searched first, so they are
// reported as C keywords.
constexpr std::array<std::string_view, 8> cpp_keywords_more = {
    "using", "virtual", "wchar_t", "xor", "xor_eq", "goto", "volatile", "register",
};

// Pairs a taken name with the header to cite for it; reserved_by hands that string back unchanged.
struct reserved {
    std::string_view name;
    const char *header;
};

// Matched as whole names, so an addition to one of these headers needs its own entry unless a
// prefix in reserved_by covers it. The xdr_ entries matter for type names too: filter_of puts xdr_
// before a defined type's name, so a type called vector would give xdr_vector, which is listed
// here.
constexpr reserved reserved_names[] = {
    // norv.h
    {"norv_timeval", "norv.h"},
    {"norv_socket", "norv.h"},
    {"norv_bool", "norv.h"},
    {"xdr_direction", "norv.h"},
    {"xdr_stream", "norv.h"},
    {"xdr_stream_ops", "norv.h"},
    {"xdr_filter", "norv.h"},
    {"msg_type", "norv.h"},
    {"reply_stat", "norv.h"},
    {"accept_stat", "norv.h"},
    {"reject_stat", "norv.h"},
    {"auth_stat", "norv.h"},
    {"auth_flavor", "norv.h"},
    {"opaque_auth", "norv.h"},
    {"call_body", "norv.h"},
    {"accepted_reply", "norv.h"},
    {"rejected_reply", "norv.h"},
    {"reply_body", "norv.h"},
    {"rpc_msg", "norv.h"},
    {"auth_handle", "norv.h"},
    {"auth_ops", "norv.h"},
    {"rpc_status", "norv.h"},
    {"rpc_error", "norv.h"},
    {"create_error", "norv.h"},
    {"net_address", "norv.h"},
    {"client_handle", "norv.h"},
    {"client_ops", "norv.h"},
    {"norv_broadcast_result", "norv.h"},
    {"CALL", "norv.h"},
    {"REPLY", "norv.h"},
    {"MSG_ACCEPTED", "norv.h"},
    {"MSG_DENIED", "norv.h"},
    {"SUCCESS", "norv.h"},
    {"PROG_UNAVAIL", "norv.h"},
    {"PROG_MISMATCH", "norv.h"},
    {"PROC_UNAVAIL", "norv.h"},
    {"GARBAGE_ARGS", "norv.h"},
    {"SYSTEM_ERR", "norv.h"},
    {"RPC_MISMATCH", "norv.h"},
    {"AUTH_ERROR", "norv.h"},
    {"AUTH_OK", "norv.h"},
    {"AUTH_BADCRED", "norv.h"},
    {"AUTH_REJECTEDCRED", "norv.h"},
    {"AUTH_BADVERF", "norv.h"},
    {"AUTH_REJECTEDVERF", "norv.h"},
    {"AUTH_TOOWEAK", "norv.h"},
    {"AUTH_INVALIDRESP", "norv.h"},
    {"AUTH_FAILED", "norv.h"},
    {"AUTH_NONE", "norv.h"},
    {"AUTH_SYS", "norv.h"},
    {"AUTH_SHORT", "norv.h"},
    {"xdr_bool", "norv.h"},
    {"xdr_char", "norv.h"},
    {"xdr_u_char", "norv.h"},
    {"xdr_short", "norv.h"},
    {"xdr_u_short", "norv.h"},
    {"xdr_int", "norv.h"},
    {"xdr_u_int", "norv.h"},
    {"xdr_long", "norv.h"},
    {"xdr_u_long", "norv.h"},
    {"xdr_void", "norv.h"},
    {"xdr_free", "norv.h"},
    {"xdr_pointer", "norv.h"},
    {"xdr_vector", "norv.h"},
    {"mt_init_mutexes", "norv.h"},
    {"mt_release_mutexes", "norv.h"},
    {"thread_start_tls_init", "norv.h"},
    {"thread_end_tls_release", "norv.h"},
    {"final_tls_release", "norv.h"},
    {"finalReleaseLibnorvResources", "norv.h"},
    {"clnt_create", "norv.h"},
    {"norv_clnt_create", "norv.h"},
    {"clnt_create_timed", "norv.h"},
    {"clnt_sperrno", "norv.h"},
    {"clnt_pcreateerror", "norv.h"},
    {"norv_clnt_rpcerrstatus", "norv.h"},
    {"norv_clnt_broadcast", "norv.h"},
    // norv_kit.h
    {"xdr_enum", "norv_kit.h"},
    {"xdr_hyper", "norv_kit.h"},
    {"xdr_u_hyper", "norv_kit.h"},
    {"xdr_float", "norv_kit.h"},
    {"xdr_double", "norv_kit.h"},
    {"xdr_wrapstring", "norv_kit.h"},
    {"xdr_opaque", "norv_kit.h"},
    {"xdr_bytes", "norv_kit.h"},
    {"xdr_string", "norv_kit.h"},
    {"xdr_array", "norv_kit.h"},
    {"xdr_discrim", "norv_kit.h"},
    {"xdr_union", "norv_kit.h"},
    {"xdr_reference", "norv_kit.h"},
    {"xdrmem_create", "norv_kit.h"},
    {"xdr_getpos", "norv_kit.h"},
    {"xdr_setpos", "norv_kit.h"},
    {"xdr_destroy", "norv_kit.h"},
    {"authnone_create", "norv_kit.h"},
    {"authunix_create", "norv_kit.h"},
    {"authunix_create_default", "norv_kit.h"},
    {"auth_destroy", "norv_kit.h"},
    {"clnt_call", "norv_kit.h"},
    {"clnt_freeres", "norv_kit.h"},
    {"clnt_geterr", "norv_kit.h"},
    {"clnt_control", "norv_kit.h"},
    {"clnt_destroy", "norv_kit.h"},
    {"clnt_sperror", "norv_kit.h"},
    {"clnt_perror", "norv_kit.h"},
    // The C headers of the generated code.
    {"int8_t", "stdint.h"},
    {"int16_t", "stdint.h"},
    {"int32_t", "stdint.h"},
    {"int64_t", "stdint.h"},
    {"uint8_t", "stdint.h"},
    {"uint16_t", "stdint.h"},
    {"uint32_t", "stdint.h"},
    {"uint64_t", "stdint.h"},
    {"intptr_t", "stdint.h"},
    {"uintptr_t", "stdint.h"},
    {"size_t", "stddef.h"},
    {"NULL", "stddef.h"},
    {"offsetof", "stddef.h"},
    {"calloc", "stdlib.h"},
    {"free", "stdlib.h"},
    {"malloc", "stdlib.h"},
    {"memcpy", "string.h"},
    {"memset", "string.h"},
};

// Names such as stream appear literally in the calls that member_call writes. The bare i has to be
// listed because the counter pattern in is_generated_local wants at least one digit after it.
constexpr std::array<std::string_view, 9> generated_locals = {
    "stream", "object", "p", "w", "e", "more", "head", "after", "i",
};

// Takes tables of any length, since each std::array size is a type of its own. The comparison is
// by content and whole word.
template <typename Table>
bool contains(const Table &table, std::string_view name)
{
    return std::find(table.begin(), table.end(), name) != table.end();
}

}  // namespace

// Returns a phrase for use in a message, or null when the name is no keyword. C is asked first, so
// a word in both languages counts as C.
const char *keyword_language(std::string_view name)
{
    if (contains(c_keywords, name))
        return "C keyword";
    if (contains(cpp_keywords, name) || contains(cpp_keywords_more, name))
        return "C++ keyword";
    return nullptr;
}

// Exact names are tried before prefixes, and null means that neither matched. The returned strings
// are literals, so the caller has nothing to free.
const char *reserved_by(std::string_view name)
{
    for (const reserved &r : reserved_names) {
        if (r.name == name)
            return r.header;
    }
    // Prefixes of the library's macros and enumerators.
    for (std::string_view prefix : {"RS_", "CTL_", "XD_", "NORV_"}) {
        // substr shortens its count to what the name has, so a name shorter than the prefix simply
        // compares unequal: RS doesn't match RS_, while RS_ itself and RS_x do. Lowercase norv_
        // isn't a prefix here; such names are reserved only when listed above.
        if (name.substr(0, prefix.size()) == prefix)
            return "norv.h";
    }
    // Covers names the generator makes up, among them the guards from header_guard, which start
    // with NORVGEN_. The NORV_ prefix doesn't catch those, as their fifth character is G and not
    // an underscore.
    for (std::string_view prefix : {"norvgen_", "NORVGEN_"}) {
        if (name.substr(0, prefix.size()) == prefix)
            return "the generated code";
    }
    return nullptr;
}

// Binary search, which relies on the list being sorted by plain byte value. With a locale's order
// or one that ignores case, the search could pass over names that are present.
bool is_system_name(std::string_view name)
{
    const char *const *end = system_names + system_name_count;
    const char *const *at =
        std::lower_bound(system_names, end, name, [](const char *listed, std::string_view wanted) {
            return std::string_view(listed) < wanted;
        });
    // lower_bound yields the first entry not less than the name, which may be a later word or the
    // end. The end test must come first, because end can't be dereferenced; it also makes an empty
    // list answer false.
    return at != end && std::string_view(*at) == name;
}

// Loop counters are i0, i1, ... (one per nesting level of fixed arrays).
bool is_generated_local(std::string_view name)
{
    if (contains(generated_locals, name))
        return true;
    // True for i followed by digits alone: i0 and i12 match, i1a and index don't. The length test
    // comes first because it keeps name[0] off an empty view, and because a lone i has no
    // character left to fail the digit search.
    return name.size() > 1 && name[0] == 'i' &&
           name.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

}  // namespace norvgen
