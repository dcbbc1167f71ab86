// The C mapping of c_mapping.h.
#include "c_mapping.h"

namespace norvgen {

// Turns parsed XDR types and declarations into the C text the emitters write, and answers two
// questions about them: whether a value can own heap memory, and whether its encoding has a fixed
// length. The text side builds upward: a base type or defined name gives a C type and a filter,
// and member_call combines the filter with the declaration's shape and size. The two questions are
// answered by walking definitions recursively, alternating between declarations and their types,
// with results for defined types kept in memos inside the model. Names must be linked and values
// resolved by the checker first, since resolved numbers are read here.
const char *c_base_type(base_type base)
{
    switch (base) {
    case base_type::int_:
    case base_type::long_:
        return "int32_t";
    case base_type::unsigned_int:
    case base_type::unsigned_long:
        return "uint32_t";
    case base_type::hyper:
        return "int64_t";
    case base_type::unsigned_hyper:
        return "uint64_t";
    case base_type::float_:
        return "float";
    case base_type::double_:
        return "double";
    case base_type::bool_:
        return "norv_bool";
    case base_type::short_:
        return "int16_t";
    case base_type::unsigned_short:
        return "uint16_t";
    case base_type::char_:
        return "char";
    case base_type::unsigned_char:
        return "unsigned char";
    case base_type::opaque:
        return "uint8_t";
    case base_type::string:
        return "char *";
    // Also reached by named, quadruple and inline_body, but c_type never passes a named type here.
    default:
        return "void";
    }
}

// int and long share a C type but keep separate filters, so this switch can't be folded together
// with c_base_type.
const char *base_filter(base_type base)
{
    switch (base) {
    case base_type::int_:
        return "xdr_int";
    case base_type::long_:
        return "xdr_long";
    case base_type::unsigned_int:
        return "xdr_u_int";
    case base_type::unsigned_long:
        return "xdr_u_long";
    case base_type::hyper:
        return "xdr_hyper";
    case base_type::unsigned_hyper:
        return "xdr_u_hyper";
    case base_type::float_:
        return "xdr_float";
    case base_type::double_:
        return "xdr_double";
    case base_type::bool_:
        return "xdr_bool";
    case base_type::short_:
        return "xdr_short";
    case base_type::unsigned_short:
        return "xdr_u_short";
    case base_type::char_:
        return "xdr_char";
    case base_type::unsigned_char:
        return "xdr_u_char";
    case base_type::string:
        return "xdr_wrapstring";
    // opaque lands here too; as an array it gets xdr_opaque or xdr_bytes from member_call, which
    // then ignores this name.
    default:
        return "xdr_void";
    }
}

std::string c_type(const type_spec &type)
{
    return type.base == base_type::named ? type.name : std::string(c_base_type(type.base));
}

std::string filter_of(const type_spec &type)
{
    return type.base == base_type::named ? "xdr_" + type.name : std::string(base_filter(type.base));
}

std::string number_text(int64_t value)
{
    // C has no negative literals: 2147483648 doesn't fit an int, so negating it would give a wider
    // or unsigned type. The expression keeps the lowest 32-bit value an int.
    if (value == -2147483648LL)
        return "(-2147483647 - 1)";
    // Above the int range the suffix makes the literal unsigned: 4294967295 becomes 4294967295u.
    if (value > 2147483647LL)
        return std::to_string(value) + "u";
    return std::to_string(value);
}

std::string value_text(const value_ref &v)
{
    // A named constant stays symbolic in the output, while TRUE and FALSE are written as their
    // resolved numbers.
    if (!v.name.empty() && v.name != "TRUE" && v.name != "FALSE")
        return v.name;
    // The source spelling is kept, so 0x10 stays 0x10, except for the lowest int, which needs the
    // form number_text gives it.
    if (v.name.empty() && !v.text.empty() && v.resolved != -2147483648LL)
        return v.text;
    return number_text(v.resolved);
}

std::string size_text(const declaration &d)
{
    // A missing maximum, written <>, becomes the largest 32-bit count, meaning no limit.
    if (!d.size)
        return "0xFFFFFFFFu";
    return d.size->name.empty() ? number_text(d.size->resolved) : d.size->name;
}

// Array names decay to pointers and so go without &, whereas plain values and pointers are passed
// by address. A counted array is a struct whose fields repeat the member's name: for data at
// object->data the call uses object->data.data_val and object->data.data_len.
std::string member_call(const declaration &d, const std::string &access)
{
    std::string f = filter_of(d.type);
    switch (d.form) {
    case shape::plain:
        return f + "(stream, &" + access + ")";
    case shape::fixed_array:
        if (d.type.base == base_type::opaque)
            return "xdr_opaque(stream, " + access + ", " + size_text(d) + ")";
        return "xdr_vector(stream, " + access + ", " + size_text(d) + ", (uint32_t)sizeof(" +
               access + "[0]), " + f + ")";
    case shape::variable_array:
        if (d.type.base == base_type::string)
            return "xdr_string(stream, &" + access + ", " + size_text(d) + ")";
        if (d.type.base == base_type::opaque)
            return "xdr_bytes(stream, &" + access + "." + d.name + "_val, &" + access + "." +
                   d.name + "_len, " + size_text(d) + ")";
        return "xdr_array(stream, &" + access + "." + d.name + "_val, &" + access + "." + d.name +
               "_len, " + size_text(d) + ", (uint32_t)sizeof(*" + access + "." + d.name +
               "_val), " + f + ")";
    case shape::optional:
        return "xdr_pointer(stream, &" + access + ", (uint32_t)sizeof(*" + access + "), " + f + ")";
    // A void arm has nothing to move, so the call is replaced by 1, the success value of a filter.
    default:
        return "1";
    }
}

static bool definition_owns_memory(const model &m, const definition &d);

bool type_needs_free(const model &m, const type_spec &type)
{
    if (type.base != base_type::named)
        return type.base == base_type::string;
    const definition *def = m.find_type(type.name);
    // An unknown type is assumed to own memory, the answer that can't lead to a skipped free.
    if (def == nullptr)
        return true;
    auto known = m.owns_memory_memo.find(def);
    if (known != m.owns_memory_memo.end())
        return known->second;
    bool owns = definition_owns_memory(m, *def);
    // Stored only once the walk is done, so the memo doesn't stop a cycle. Recursive types end
    // because needs_free answers for optional data and counted arrays without looking at the type
    // they point to.
    m.owns_memory_memo[def] = owns;
    return owns;
}

static bool definition_owns_memory(const model &m, const definition &d)
{
    const definition *def = &d;
    switch (def->kind) {
    case definition_kind::typedef_:
        return needs_free(m, def->alias);
    case definition_kind::struct_:
        for (const auto &member : def->members) {
            if (needs_free(m, member))
                return true;
        }
        return false;
    // One owning arm is enough, whichever arm is active at run time; the discriminant isn't looked
    // at.
    case definition_kind::union_:
        for (const auto &c : def->cases) {
            if (needs_free(m, c.arm))
                return true;
        }
        return def->default_arm && needs_free(m, *def->default_arm);
    default:
        return false;
    }
}

bool needs_free(const model &m, const declaration &d)
{
    switch (d.form) {
    case shape::variable_array:
    case shape::optional:
        return true;
    case shape::void_:
        return false;
    // Plain values and fixed arrays own memory only if their element type does, as a fixed array
    // of strings does.
    default:
        return type_needs_free(m, d.type);
    }
}

namespace {

// Sums and products that reach 2^32 are reported as having no fixed size.
constexpr uint64_t too_large = uint64_t{1} << 32;

std::optional<uint64_t> definition_wire_size(const model &m, const definition &d);

std::optional<uint64_t> type_wire_size(const model &m, const type_spec &type)
{
    switch (type.base) {
    case base_type::hyper:
    case base_type::unsigned_hyper:
    case base_type::double_:
        return 8;
    case base_type::named:
        break;
    case base_type::opaque:
    case base_type::string:
    case base_type::void_:
    case base_type::quadruple:
    case base_type::inline_body:
        return std::nullopt;
    // XDR encodes in units of four bytes, so short, char and bool take 4 just like int and float.
    default:
        return 4;
    }
    const definition *def = m.find_type(type.name);
    if (def == nullptr)
        return std::nullopt;
    auto known = m.wire_size_memo.find(def);
    // The stored value may itself be empty, meaning known to have no fixed size, which differs
    // from having no entry.
    if (known != m.wire_size_memo.end())
        return known->second;
    std::optional<uint64_t> size = definition_wire_size(m, *def);
    m.wire_size_memo[def] = size;
    return size;
}

std::optional<uint64_t> definition_wire_size(const model &m, const definition &d)
{
    const definition *def = &d;
    switch (def->kind) {
    case definition_kind::enum_:
        return 4;
    case definition_kind::typedef_:
        return fixed_wire_size(m, def->alias);
    case definition_kind::struct_: {
        uint64_t total = 0;
        for (const auto &member : def->members) {
            auto size = fixed_wire_size(m, member);
            // One member without a fixed size settles it for the whole struct. Otherwise the sizes
            // add up: an int, opaque[5] and a hyper give 4 + 8 + 8 = 20.
            if (!size || (total += *size) >= too_large)
                return std::nullopt;
        }
        return total;
    }
    // Unions end here, so a union has no fixed size even when its arms happen to be equally long.
    default:
        return std::nullopt;
    }
}

}  // namespace

std::optional<uint64_t> fixed_wire_size(const model &m, const declaration &d)
{
    if (d.form == shape::plain)
        return type_wire_size(m, d.type);
    if (d.form != shape::fixed_array)
        return std::nullopt;
    // The size is read without a test: a fixed array must carry one, already resolved.
    uint64_t count = static_cast<uint64_t>(d.size->resolved);
    if (d.type.base == base_type::opaque)
        return (count + 3) / 4 * 4;
    auto element = type_wire_size(m, d.type);
    if (!element || *element * count >= too_large)
        return std::nullopt;
    return *element * count;
}

// Only ASCII letters change, whatever the locale: GetAttr in version 2 becomes getattr_2.
std::string stub_name(const std::string &procedure, int64_t version)
{
    std::string name;
    for (char c : procedure)
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return name + "_" + std::to_string(version);
}

// Letters are raised and anything but letters and digits becomes an underscore, so my-file2 gives
// NORVGEN_MY_FILE2_H.
std::string header_guard(const std::string &stem)
{
    std::string guard = "NORVGEN_";
    for (char c : stem) {
        if (c >= 'a' && c <= 'z')
            guard += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            guard += c;
        else
            guard += '_';
    }
    return guard + "_H";
}

}  // namespace norvgen
