// The checks of checker.h, in this order: unnamed types are hoisted, names
// entered into the one scope of the file, values computed, every type and
// declaration checked, recursion looked for, and finally the C names the
// generator will write compared with each other and with the headers'.
#include "checker.h"

#include <set>

#include "c_mapping.h"
#include "c_names.h"

namespace norvgen {

// The map compares with std::less<>, so the string_view is looked up without building a
// std::string. A name that is known but belongs to a constant, program or procedure gives null,
// just as an unknown one does.
definition *model::find_type(std::string_view name) const
{
    auto it = symbols.find(name);
    if (it == symbols.end() || it->second.kind != symbol_kind::type)
        return nullptr;
    return it->second.def;
}

// A typedef whose form is not plain ends the walk and is itself the result: with typedef int a[3];
// typedef a b; a use of b gives the definition of a. *base is written only when the chain ends in
// a base type, so a caller that reads it must set it beforehand.
const definition *model::resolve(const type_spec &type, base_type *base) const
{
    const type_spec *t = &type;
    // The checker has refused cycles, so the chain ends; the bound only
    // guards against a caller on an unchecked model.
    for (size_t steps = 0; steps <= symbols.size(); ++steps) {
        if (t->base != base_type::named) {
            if (base != nullptr)
                *base = t->base;
            return nullptr;
        }
        const definition *def = find_type(t->name);
        if (def == nullptr || def->kind != definition_kind::typedef_ ||
            def->alias.form != shape::plain)
            return def;
        t = &def->alias.type;
    }
    // Plain typedefs that lead back to each other end here, since symbols.size() + 1 steps are
    // enough for a chain of distinct names and its base type. check_union calls this function
    // before find_recursion has run, so it can get this null with *base untouched.
    return nullptr;
}

namespace {

// The limits are 64-bit so that a value just outside 32 bits, such as 2147483647 + 1 for an
// implicit enumerator, can be computed and then refused instead of overflowing.
constexpr int64_t int_min = -2147483648LL;
constexpr int64_t int_max = 2147483647LL;
constexpr int64_t uint_max = 4294967295LL;
// Bounds the recursion between named_value and value_of, not the number of constants: a constant
// that refers to one already computed goes a single level down, however long the chain behind it
// is.
constexpr int max_value_depth = 256;

// The article is part of the text because the messages are put together as "'x' is " followed by
// this string.
const char *kind_name(symbol_kind kind)
{
    switch (kind) {
    case symbol_kind::constant:
        return "a constant";
    case symbol_kind::type:
        return "a type";
    case symbol_kind::enumerator:
        return "an enumerator";
    case symbol_kind::program:
        return "a program";
    case symbol_kind::version:
        return "a version";
    default:
        return "a procedure";
    }
}

// check_type compares this word with the tag written before a type name, and hoist stores it as
// the tag of the types it names, so the spelling is more than message text.
const char *definition_word(definition_kind kind)
{
    switch (kind) {
    case definition_kind::enum_:
        return "enum";
    case definition_kind::struct_:
        return "struct";
    case definition_kind::union_:
        return "union";
    default:
        return "typedef";
    }
}

class checker {
public:
    explicit checker(definition_file file) { m_.file = std::move(file); }

    // The order matters. Hoisted types need names before the scope is filled, values are looked up
    // through that scope, and find_recursion follows type names that check_definition has already
    // found to exist. check_c_names comes last because stub names contain the version numbers that
    // check_program stores. The model is moved out at the end, so a checker can run once.
    model run()
    {
        hoist_all();
        enter_names();
        for (auto &def : m_.file.definitions)
            compute_values(*def);
        for (auto &def : m_.file.definitions)
            check_definition(*def);
        find_recursion();
        mark_linked_lists();
        check_c_names();
        return std::move(m_);
    }

private:
    // ---- Unnamed types ---------------------------------------------------

    void hoist_all()
    {
        std::vector<std::shared_ptr<definition>> out;
        for (auto &def : m_.file.definitions) {
            // typedef struct {...} name; is the struct name itself.
            if (def->kind == definition_kind::typedef_ && def->alias.form == shape::plain &&
                def->alias.type.base == base_type::inline_body) {
                // The body takes the place of the typedef in the list, with its name, position and
                // included flag. The same happens for an enum or union body. Since the name then
                // denotes a struct, a later use written as struct name passes the tag test of
                // check_type.
                auto body = def->alias.type.body;
                body->name = def->name;
                body->where = def->where;
                body->included = def->included;
                // Types nested in the body go to the list first, so the list keeps what a type
                // holds ahead of the type itself.
                hoist(*body, body->name, out);
                out.push_back(body);
                continue;
            }
            hoist(*def, def->name, out);
            out.push_back(def);
        }
        m_.file.definitions = std::move(out);
    }

    // Walks the declarations of one definition and moves the bodies written in place out to
    // definitions of their own. In struct a { struct { struct { int x; } c; } b; }; the list
    // receives a_b_c, then a_b, and the caller adds a after them.
    void hoist(definition &def, const std::string &outer,
               std::vector<std::shared_ptr<definition>> &out)
    {
        auto visit = [&](declaration &d, const std::string &suffix) {
            if (d.type.base != base_type::inline_body)
                return;
            auto body = d.type.body;
            // The made-up name is entered into the scope like a written one, so a type a_b in the
            // source and a member b with an unnamed type in struct a are reported as duplicates.
            body->name = outer + "_" + suffix;
            body->included = def.included;
            // The recursion comes before the push: it gives inner types their longer names from
            // this one and places them earlier in the list.
            hoist(*body, body->name, out);
            out.push_back(body);
            // From here on the declaration looks as if the source had named the type, so later
            // passes need no case for bodies written in place. The reset drops only the
            // declaration's reference; the list now shares ownership of the body.
            d.type.base = base_type::named;
            d.type.name = body->name;
            d.type.tag = definition_word(body->kind);
            d.type.body.reset();
        };
        switch (def.kind) {
        case definition_kind::typedef_:
            // A typedef has no member name to build on, so the unnamed element type of typedef
            // struct {...} t<>; becomes t_element.
            visit(def.alias, "element");
            break;
        case definition_kind::struct_:
            for (auto &member : def.members)
                visit(member, member.name);
            break;
        case definition_kind::union_:
            visit(def.discriminant, def.discriminant.name);
            for (auto &c : def.cases)
                visit(c.arm, c.arm.name);
            if (def.default_arm)
                visit(*def.default_arm, def.default_arm->name);
            break;
        default:
            break;
        }
    }

    // ---- The file's scope ------------------------------------------------

    void enter(const std::string &name, const location &where, symbol_kind kind, definition *def)
    {
        // emplace leaves an existing entry alone, so on a duplicate the iterator gives the first
        // definition for the message. The value starts at 0 and is filled in by later passes.
        auto [it, fresh] = m_.symbols.emplace(name, symbol{kind, where, def, 0});
        if (!fresh)
            fail(where, "duplicate name '" + name + "' (first defined at " +
                            format_location(it->second.where) + ")");
    }

    void enter_names()
    {
        for (auto &def : m_.file.definitions) {
            switch (def->kind) {
            case definition_kind::constant:
                enter(def->name, def->where, symbol_kind::constant, def.get());
                break;
            case definition_kind::enum_:
                enter(def->name, def->where, symbol_kind::type, def.get());
                // Enumerators share the scope of the whole file, as they do in C: two enums cannot
                // both have a value RED, and no type or constant can be called RED either.
                for (auto &e : def->enumerators)
                    enter(e.name, e.where, symbol_kind::enumerator, def.get());
                break;
            case definition_kind::typedef_:
            case definition_kind::struct_:
            case definition_kind::union_:
                enter(def->name, def->where, symbol_kind::type, def.get());
                break;
            case definition_kind::program:
                enter_program(*def);
                break;
            default:
                break;
            }
        }
    }

    // The symbols of versions and procedures point to the program's definition, as they have none
    // of their own.
    void enter_program(definition &def)
    {
        enter(def.name, def.where, symbol_kind::program, &def);
        for (auto &v : def.versions) {
            enter(v.name, v.where, symbol_kind::version, &def);
            // Needed because the lookup below skips a procedure name that is already known;
            // without this set, the same name twice in one version would pass as a repetition from
            // another version.
            std::set<std::string> in_version;
            for (auto &p : v.procedures) {
                if (!in_version.insert(p.name).second)
                    fail(p.where, "duplicate procedure '" + p.name + "' in version " + v.name);
                // The symbol keeps the position of the first occurrence. check_program uses that
                // position to tell the procedure that sets the number from the ones that must
                // agree with it.
                auto it = m_.symbols.find(p.name);
                // Later versions often repeat a procedure under its name and number.
                if (it != m_.symbols.end() && it->second.kind == symbol_kind::procedure)
                    continue;
                enter(p.name, p.where, symbol_kind::procedure, &def);
            }
        }
    }

    // ---- Values ----------------------------------------------------------

    int64_t literal(const value_ref &v)
    {
        if (v.magnitude > static_cast<uint64_t>(uint_max) ||
            (v.negative && v.magnitude > 2147483648ull))
            fail(v.where, "value " + v.text + " is out of the 32-bit range");
        return v.negative ? -static_cast<int64_t>(v.magnitude) : static_cast<int64_t>(v.magnitude);
    }

    // The value of a named constant or enumerator, computed on first use.
    int64_t named_value(const std::string &name, const location &where, int depth)
    {
        auto it = m_.symbols.find(name);
        if (it == m_.symbols.end())
            fail(where, "unknown constant '" + name + "'");
        symbol &s = it->second;
        if (s.kind != symbol_kind::constant && s.kind != symbol_kind::enumerator)
            fail(where, "'" + name + "' is " + kind_name(s.kind) + ", not a constant");
        if (depth > max_value_depth)
            fail(where, "constants refer to each other more than " +
                            std::to_string(max_value_depth) + " deep");
        if (done_.count(name) != 0)
            return s.value;
        // Finding the name in busy_ means the computation has come back to it. With const A = B;
        // const B = A; the call for A asks for B, which asks for A again and fails here.
        if (!busy_.insert(name).second)
            fail(where, "the value of '" + name + "' refers to itself");
        if (s.kind == symbol_kind::constant) {
            s.value = value_of(s.def->constant, depth + 1);
        } else {
            // One enumerator cannot be computed alone, since an implicit value depends on the one
            // before it, so the whole enum is computed. Starting from -1 makes an implicit first
            // value 0: { A = 5, B, C = 2, D } gives 5, 6, 2, 3.
            int64_t previous = -1;
            for (auto &e : s.def->enumerators) {
                int64_t v = e.value.text.empty() && e.value.name.empty()
                                ? previous + 1
                                : value_of(e.value, depth + 1);
                e.value.resolved = v;
                // literal lets values up to 4294967295 through, and previous + 1 can pass the
                // largest int, so both cases are caught here: { A = 2147483647, B } is refused at
                // B.
                if (v < int_min || v > int_max)
                    fail(e.value.where,
                         "value of enumerator '" + e.name + "' is out of the range of an int");
                m_.symbols[e.name].value = v;
                // Both strings empty is the mark of an implicit value. Once the text is filled in,
                // the mark is gone, so this must come after the value has been computed.
                if (e.value.text.empty() && e.value.name.empty())
                    e.value.text = std::to_string(v);
                // Marking each enumerator as soon as it has its value lets later ones refer to it,
                // as in { A = 1, B = A }. A reference forward, as in { A = B, B = 1 }, starts the
                // loop again for B, reaches A, asks for B a second time and is refused as
                // referring to itself.
                done_.insert(e.name);
                previous = v;
            }
        }
        busy_.erase(name);
        done_.insert(name);
        return s.value;
    }

    // Stores the number in the reference as well as returning it, so that code which later reads
    // the tree finds it in resolved without another lookup.
    int64_t value_of(value_ref &v, int depth)
    {
        v.resolved = v.name.empty() ? literal(v) : named_value(v.name, v.where, depth);
        return v.resolved;
    }

    // Computing every constant and enum here means that a faulty value is refused even if nothing
    // uses it. Asking for the first enumerator is enough, because named_value fills in the whole
    // enum.
    void compute_values(definition &def)
    {
        if (def.kind == definition_kind::constant)
            named_value(def.name, def.where, 0);
        else if (def.kind == definition_kind::enum_ && !def.enumerators.empty())
            named_value(def.enumerators.front().name, def.enumerators.front().where, 0);
    }

    // ---- Types and declarations ------------------------------------------

    void check_type(const type_spec &t)
    {
        if (t.base == base_type::quadruple)
            fail(t.where, "quadruple (128-bit floating point) is not supported: no C type of these "
                          "platforms holds it");
        if (t.base != base_type::named)
            return;
        auto it = m_.symbols.find(t.name);
        if (it == m_.symbols.end())
            fail(t.where, "unknown type '" + t.name + "'");
        if (it->second.kind != symbol_kind::type)
            fail(t.where, "'" + t.name + "' is " + kind_name(it->second.kind) + ", not a type");
        const definition *def = it->second.def;
        if (!t.tag.empty() && t.tag != definition_word(def->kind))
            fail(t.where, "'" + t.name + "' is " +
                              (def->kind == definition_kind::enum_ ? "an " : "a ") +
                              definition_word(def->kind) + ", not " +
                              (t.tag == "enum" ? "an " : "a ") + t.tag);
    }

    // A declaration without a size passes. Zero separates the two array forms: int a[0] is refused
    // because C has no array of length zero, while int a<0> is a legal maximum that allows only an
    // empty array.
    void check_size(declaration &d)
    {
        if (!d.size)
            return;
        int64_t v = value_of(*d.size, 0);
        if (d.form == shape::fixed_array && (v <= 0 || v > uint_max))
            fail(d.size->where,
                 "size of '" + d.name + "' must be a positive constant, not " + std::to_string(v));
        if (d.form == shape::variable_array && (v < 0 || v > uint_max))
            fail(d.size->where, "maximum of '" + d.name +
                                    "' must be a constant from 0 to 4294967295, not " +
                                    std::to_string(v));
    }

    // The context completes the message "void cannot be ..." and is not read when void is allowed,
    // which is why check_union can pass an empty string for its arms.
    void check_declaration(declaration &d, const char *context, bool void_allowed)
    {
        if (d.form == shape::void_) {
            if (!void_allowed)
                fail(d.where, std::string("void cannot be ") + context);
            return;
        }
        check_type(d.type);
        check_size(d);
    }

    // Constants and enums need nothing more here, as compute_values has already been through them.
    void check_definition(definition &def)
    {
        switch (def.kind) {
        case definition_kind::typedef_:
            check_declaration(def.alias, "a type", false);
            break;
        case definition_kind::struct_: {
            // Member names are compared within their own struct only, so two structs may both have
            // a member id.
            std::map<std::string, location> names;
            for (auto &member : def.members) {
                check_declaration(member, "a member of a struct", false);
                auto [it, fresh] = names.emplace(member.name, member.name_where);
                if (!fresh)
                    fail(member.name_where,
                         "duplicate member '" + member.name + "' in struct " + def.name);
            }
            break;
        }
        case definition_kind::union_:
            check_union(def);
            break;
        case definition_kind::program:
            check_program(def);
            break;
        default:
            break;
        }
    }

    // The discriminant is settled first because the test of the case labels depends on its kind:
    // enum, bool, signed or unsigned.
    void check_union(definition &def)
    {
        declaration &d = def.discriminant;
        check_declaration(d, "a discriminant", false);
        // resolve leaves this alone when it finds a definition or gives up on a loop of typedefs.
        // void_ matches none of the accepted kinds, so such a discriminant is refused unless the
        // definition found is an enum.
        base_type base = base_type::void_;
        const definition *target = m_.resolve(d.type, &base);
        bool is_enum = target != nullptr && target->kind == definition_kind::enum_;
        bool is_signed = base == base_type::int_ || base == base_type::long_;
        bool is_unsigned = base == base_type::unsigned_int || base == base_type::unsigned_long;
        bool is_bool = target == nullptr && base == base_type::bool_;
        if (d.form != shape::plain ||
            !(is_enum || is_bool || (target == nullptr && (is_signed || is_unsigned))))
            fail(d.where, "the discriminant of union " + def.name +
                              " must be an int, an unsigned int, an enum or a bool");
        // Labels are compared by number, not by spelling. With enum { A = 1, B = 1 } the labels A
        // and B are duplicates, just as two equal case labels in a C switch would be.
        std::map<int64_t, location> seen;
        std::map<std::string, location> arms;
        auto label = [&](value_ref &v) {
            if (is_enum) {
                // The symbol must be an enumerator of this very enum. A number, a constant or
                // another enum's value is refused even if it is numerically equal to one of the
                // enum's values.
                auto it = m_.symbols.find(v.name);
                if (v.name.empty() || it == m_.symbols.end() ||
                    it->second.kind != symbol_kind::enumerator || it->second.def != target)
                    fail(v.where, "case value " + (v.name.empty() ? v.text : v.name) +
                                      " is not a value of enum " + target->name);
                value_of(v, 0);
            } else if (is_bool && (v.name == "TRUE" || v.name == "FALSE") &&
                       m_.symbols.count(v.name) == 0) {
                v.resolved = v.name == "TRUE" ? 1 : 0;
            } else {
                int64_t value = value_of(v, 0);
                std::string shown = v.name.empty() ? v.text : v.name;
                if (is_bool && value != 0 && value != 1)
                    fail(v.where, "case value " + shown + " is not a bool (TRUE, FALSE, 1 or 0)");
                // The general range of literal reaches 4294967295, so the half that does not fit
                // the discriminant is cut off here: 3000000000 for a signed one, -1 for an
                // unsigned one.
                if (is_signed && value > int_max)
                    fail(v.where, "case value " + shown + " is out of the range of an int");
                if (is_unsigned && value < 0)
                    fail(v.where,
                         "case value " + shown + " is negative, but the discriminant is unsigned");
            }
            auto [it, fresh] = seen.emplace(v.resolved, v.where);
            if (!fresh)
                fail(v.where, "duplicate case value " + std::to_string(v.resolved) + " (also at " +
                                  format_location(it->second) + ")");
        };
        // Void arms return early because they have no C member. The others become members of one C
        // union, so their names must differ even between cases; cases that are to share an arm
        // need their labels in front of the same declaration.
        auto arm = [&](declaration &a) {
            check_declaration(a, "", true);
            if (a.form == shape::void_)
                return;
            if (a.name == d.name)
                fail(a.name_where,
                     "arm '" + a.name + "' has the name of the discriminant of union " + def.name);
            auto [it, fresh] = arms.emplace(a.name, a.name_where);
            if (!fresh)
                fail(a.name_where, "duplicate arm '" + a.name + "' in union " + def.name);
        };
        for (auto &c : def.cases) {
            for (auto &v : c.labels)
                label(v);
            arm(c.arm);
        }
        if (def.default_arm)
            arm(*def.default_arm);
        // The arms are written as a member u next to the discriminant, so the two would collide.
        // If all arms are void the name is accepted.
        if (d.name == "u" && !arms.empty())
            fail(d.name_where, "the discriminant of union " + def.name +
                                   " cannot be named 'u': the arms are in the member u");
    }

    // Program numbers must differ across the file, version numbers within the program and
    // procedure numbers within the version. Zero is accepted for all three.
    void check_program(definition &def)
    {
        int64_t number = value_of(def.number, 0);
        if (number < 0)
            fail(def.number.where, "program number " + def.number.text + " is negative");
        // programs_ is a member because this method is called once for each program and has to see
        // the numbers of the earlier ones.
        for (auto &other : programs_) {
            if (other.first == number)
                fail(def.number.where, "program number " + std::to_string(number) +
                                           " is also that of " + other.second);
        }
        programs_.emplace_back(number, def.name);
        std::map<int64_t, std::string> versions;
        for (auto &v : def.versions) {
            int64_t vn = value_of(v.number, 0);
            if (vn < 0)
                fail(v.number.where, "version number " + v.number.text + " is negative");
            auto [vit, vfresh] = versions.emplace(vn, v.name);
            if (!vfresh)
                fail(v.number.where,
                     "version number " + std::to_string(vn) + " is also that of " + vit->second);
            // check_c_names reads this value to build the stub names.
            m_.symbols[v.name].value = vn;
            std::map<int64_t, std::string> procedures;
            for (auto &p : v.procedures) {
                int64_t pn = value_of(p.number, 0);
                if (pn < 0)
                    fail(p.number.where, "procedure number " + p.number.text + " is negative");
                auto [pit, pfresh] = procedures.emplace(pn, p.name);
                if (!pfresh)
                    fail(p.number.where, "procedure number " + std::to_string(pn) +
                                             " is also that of " + pit->second);
                // The symbol's position equals this one only at the first occurrence, which sets
                // the number. Definitions are visited in the same order as in enter_names, so the
                // number is set before a repetition is compared: P = 1 in one version and P = 2 in
                // a later one is refused at the second.
                symbol &s = m_.symbols[p.name];
                if (s.where.line == p.where.line && s.where.column == p.where.column &&
                    s.where.file == p.where.file)
                    s.value = pn;
                else if (s.value != pn)
                    fail(p.where, "procedure '" + p.name + "' has number " + std::to_string(pn) +
                                      " here but " + std::to_string(s.value) + " at " +
                                      format_location(s.where));
                if (p.arguments.size() > 1)
                    fail(p.arguments[1].where,
                         "procedure '" + p.name +
                             "' takes more than one argument; put them in a struct");
                for (auto &t : p.arguments)
                    check_type(t);
                check_type(p.result);
            }
        }
    }

    // ---- Recursion -------------------------------------------------------

    // The types a type holds by value (all but optional data).
    std::vector<const definition *> holds(const definition &def)
    {
        std::vector<const definition *> out;
        auto add = [&](const declaration &d) {
            if (d.form == shape::optional || d.form == shape::void_ ||
                d.type.base != base_type::named)
                return;
            out.push_back(m_.find_type(d.type.name));
        };
        switch (def.kind) {
        case definition_kind::typedef_:
            add(def.alias);
            break;
        case definition_kind::struct_:
            for (auto &member : def.members)
                add(member);
            break;
        case definition_kind::union_:
            for (auto &c : def.cases)
                add(c.arm);
            if (def.default_arm)
                add(*def.default_arm);
            break;
        default:
            break;
        }
        return out;
    }

    // Depth-first search with its own stack, so that a long chain of types
    // needs no deep recursion.
    void find_recursion()
    {
        std::map<const definition *, int> state;  // 1: on the path, 2: done
        for (auto &root : m_.file.definitions) {
            if (state[root.get()] != 0)
                continue;
            struct frame {
                const definition *def;
                std::vector<const definition *> next;
                // The index of the next held type to visit, so that a frame resumes where it
                // stopped once the types above it are finished.
                size_t at;
            };
            std::vector<frame> path;
            path.push_back({root.get(), holds(*root), 0});
            state[root.get()] = 1;
            while (!path.empty()) {
                frame &f = path.back();
                if (f.at == f.next.size()) {
                    state[f.def] = 2;
                    path.pop_back();
                    continue;
                }
                // The frame is advanced before the push further down, which may move the vector's
                // storage and leave the reference f dangling.
                const definition *n = f.next[f.at++];
                if (state[n] == 2)
                    continue;
                if (state[n] == 1) {
                    std::string cycle;
                    bool on = false;
                    // The path may start with types that lead into the cycle but are not part of
                    // it, so names are collected only from n onwards. With the path r, a, b and b
                    // holding a, the text is a -> b -> a.
                    for (auto &g : path) {
                        on = on || g.def == n;
                        if (on)
                            cycle += g.def->name + " -> ";
                    }
                    fail(n->where, "recursive type '" + n->name +
                                       "' without optional data in the cycle: " + cycle + n->name);
                }
                state[n] = 1;
                path.push_back({n, holds(*n), 0});
            }
        }
    }

    // A struct whose last member is an optional pointer to the struct
    // itself (directly or through a typedef of that pointer) is a linked
    // list: its filter walks the chain in a loop.
    void mark_linked_lists()
    {
        for (auto &def : m_.file.definitions) {
            if (def->kind != definition_kind::struct_ || def->members.empty())
                continue;
            const declaration &last = def->members.back();
            const definition *target = nullptr;
            // Two spellings lead to the same result: node *next; as the last member, or link next;
            // after typedef node *link;. resolve stops at link because its form is optional, and a
            // second resolve then finds the struct it points to.
            if (last.form == shape::optional) {
                target = m_.resolve(last.type);
            } else if (last.form == shape::plain) {
                const definition *alias = m_.resolve(last.type);
                if (alias != nullptr && alias->kind == definition_kind::typedef_ &&
                    alias->alias.form == shape::optional)
                    target = m_.resolve(alias->alias.type);
            }
            // target stays null for other last members, which makes the flag false. Earlier
            // members are not looked at, so a struct with two pointers to itself is marked because
            // of the last one.
            def->linked_list = target == def.get();
        }
    }

    // ---- C names ---------------------------------------------------------

    void c_name(const std::string &name, const location &where)
    {
        if (const char *language = keyword_language(name))
            fail(where, "'" + name + "' is a " + language + "; rename it");
        if (const char *header = reserved_by(name))
            fail(where, "'" + name + "' is already defined by " + header + "; rename it");
        if (is_system_name(name))
            fail(where, "'" + name +
                            "' is already defined by a system header that C programs include "
                            "beside norv.h (<winsock2.h>, <windows.h>, <sys/stat.h>, "
                            "<sys/param.h>, <stdio.h>, ...); "
                            "rename it, for example with a prefix of the program's own");
        if (is_generated_local(name))
            fail(where, "'" + name +
                            "' is a name the generated filters use for their variables; rename it");
    }

    // A keyword is unusable anywhere, and a macro replaces its name even inside a struct. Types
    // and enumerators are not macros, so a member may share a name with one of them.
    void member_name(const declaration &d)
    {
        if (d.form == shape::void_)
            return;
        if (const char *language = keyword_language(d.name))
            fail(d.name_where, "'" + d.name + "' is a " + language + "; rename it");
        auto it = m_.symbols.find(d.name);
        if (it != m_.symbols.end() && it->second.kind != symbol_kind::type &&
            it->second.kind != symbol_kind::enumerator)
            fail(d.name_where, "member '" + d.name + "' has the name of " +
                                   kind_name(it->second.kind) +
                                   ", which the header defines as a macro; rename one of them");
    }

    // Tests a name that the source does not contain but the generator will write. It is compared
    // with the headers, with the file's own names and, through the map, with the other generated
    // names: a type t and a procedure xdr_t clash here.
    void generated(std::map<std::string, location> &names, const std::string &name,
                   const location &where, const std::string &what)
    {
        if (const char *header = reserved_by(name))
            fail(where, what + " would be named " + name + ", which " + header +
                            " already defines; rename it");
        auto it = m_.symbols.find(name);
        if (it != m_.symbols.end())
            fail(where, what + " would be named " + name + ", which is also the name of " +
                            kind_name(it->second.kind) + " at " +
                            format_location(it->second.where));
        auto [at, fresh] = names.emplace(name, where);
        if (!fresh)
            fail(where, what + " would be named " + name + ", as another at " +
                            format_location(at->second) + " is");
    }

    void check_c_names()
    {
        // The map is sorted, so if several names are bad, the one reported is the first by name
        // and not the first in the file.
        for (auto &[name, s] : m_.symbols)
            c_name(name, s.where);
        std::map<std::string, location> names;
        for (auto &def : m_.file.definitions) {
            switch (def->kind) {
            case definition_kind::typedef_:
                generated(names, "xdr_" + def->name, def->where, "the filter of type " + def->name);
                // Fixed array typedefs get a second function besides the filter, so typedef int
                // t[4]; also rules out a definition called t_copy.
                if (def->alias.form == shape::fixed_array)
                    generated(names, def->name + "_copy", def->where,
                              "the copy helper of type " + def->name);
                break;
            case definition_kind::enum_:
                generated(names, "xdr_" + def->name, def->where, "the filter of type " + def->name);
                break;
            case definition_kind::struct_:
                generated(names, "xdr_" + def->name, def->where, "the filter of type " + def->name);
                for (auto &member : def->members)
                    member_name(member);
                break;
            case definition_kind::union_:
                generated(names, "xdr_" + def->name, def->where, "the filter of type " + def->name);
                member_name(def->discriminant);
                for (auto &c : def->cases)
                    member_name(c.arm);
                if (def->default_arm)
                    member_name(*def->default_arm);
                break;
            case definition_kind::program:
                for (auto &v : def->versions) {
                    for (auto &p : v.procedures) {
                        // The version number goes into the stub name, so a procedure repeated in
                        // several versions is tested once for each.
                        generated(names, stub_name(p.name, m_.symbols[v.name].value), p.where,
                                  "the stub of procedure " + p.name);
                    }
                }
                break;
            default:
                break;
            }
        }
    }

    // The symbols hold raw pointers to definitions owned by the shared pointers in m_.file. Moving
    // the model moves those pointers but not the definitions, so the symbols stay valid for the
    // caller.
    model m_;
    std::set<std::string> done_;
    std::set<std::string> busy_;
    std::vector<std::pair<int64_t, std::string>> programs_;
};

}  // namespace

model check(definition_file file) { return checker(std::move(file)).run(); }

}  // namespace norvgen
