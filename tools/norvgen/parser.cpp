// A recursive-descent parser over the token list. Unnamed enum, struct and
// union bodies may nest inside declarations; their depth is bounded so that
// no input can exhaust the stack.
#include "parser.h"

#include <set>

namespace norvgen {
namespace {

// Builds the tree of definitions from the token list in one forward pass, with pos_ as the only
// state that moves. run() takes one definition or include marker per turn; parse_definition()
// chooses by the leading word, and body(), declaration_() and type() call one another as bodies
// nest. Underneath, peek() and is() look without moving, accept() moves on a match, and expect()
// throws without one. Names used as values or types stay unresolved in the tree. The first error
// throws, so there is no recovery and no partial result.
constexpr int max_nesting = 32;

// The lexer delivers these words as ordinary identifiers, so this set is what stops name() from
// taking them. A word added to the grammar must be added here too, or it could still be used as a
// name.
const std::set<std::string, std::less<>> keywords = {
    "bool",   "case",   "char",    "const",  "default",  "double",    "enum",  "float",
    "hyper",  "int",    "long",    "opaque", "program",  "quadruple", "short", "string",
    "struct", "switch", "typedef", "union",  "unsigned", "version",   "void",
};

// Names a token for an error message. Include markers need a fixed phrase because their text is a
// header name or empty, not what stands in the source.
std::string describe(const token &t)
{
    switch (t.kind) {
    case token_kind::end:
        return "end of file";
    case token_kind::passthrough:
        return "a '%' line";
    case token_kind::include_begin:
    case token_kind::include_end:
        return "#include";
    case token_kind::directive:
        return "a '#' line";
    default:
        return "'" + t.text + "'";
    }
}

class parser {
public:
    explicit parser(const std::vector<token> &tokens) : tokens_(tokens) {}

    definition_file run()
    {
        definition_file file;
        // Depth of open include markers; above 0, definitions come from an included file.
        int included = 0;
        while (!at_end()) {
            const token &t = peek();
            if (t.kind == token_kind::include_begin) {
                auto def = std::make_shared<definition>();
                def->kind = definition_kind::include;
                def->where = t.where;
                def->name = t.text;
                // Set before the count goes up, so the flag tells where the #include itself
                // stands. If the main file includes a.x and that includes b.x, the entry for a.x
                // has included false, and the one for b.x has it true.
                def->included = included > 0;
                file.definitions.push_back(def);
                ++included;
                ++pos_;
                continue;
            }
            if (t.kind == token_kind::include_end) {
                --included;
                ++pos_;
                continue;
            }
            auto def = parse_definition();
            def->included = included > 0;
            file.definitions.push_back(def);
        }
        return file;
    }

private:
    // Looking past the end gives the last token. The list must not be empty; preprocess() ensures
    // that by closing it with an end token.
    const token &peek(size_t ahead = 0) const
    {
        size_t at = pos_ + ahead;
        return at < tokens_.size() ? tokens_[at] : tokens_.back();
    }
    bool at_end() const { return peek().kind == token_kind::end; }
    // Never moves past the last token, so calls at the end of the input keep returning the end
    // token. The reference points into the token list and stays valid after later moves.
    const token &next()
    {
        const token &t = peek();
        if (pos_ < tokens_.size() - 1)
            ++pos_;
        return t;
    }
    // Compares text only for punctuation and identifiers. A '%' line or an include marker
    // therefore never matches, and is accepted between definitions but not inside one.
    bool is(std::string_view text) const
    {
        const token &t = peek();
        return (t.kind == token_kind::punct || t.kind == token_kind::identifier) && t.text == text;
    }
    bool accept(std::string_view text)
    {
        if (!is(text))
            return false;
        next();
        return true;
    }
    void expect(std::string_view text)
    {
        if (!accept(text))
            fail(peek().where,
                 "expected '" + std::string(text) + "' but found " + describe(peek()));
    }

    // A name: an identifier that is not a keyword.
    const token &name(const char *what)
    {
        const token &t = peek();
        if (t.kind != token_kind::identifier)
            fail(t.where, std::string("expected ") + what + " but found " + describe(t));
        if (keywords.count(t.text) != 0)
            fail(t.where, "'" + t.text + "' is a keyword and cannot be a name");
        return next();
    }

    // Reads a constant given as a name or as a number. A minus sign is allowed only before a
    // number, so "-NAME" is an error. "-0x10" gives negative true, magnitude 16 and text "-0x10".
    value_ref value(const char *what)
    {
        value_ref v;
        v.where = peek().where;
        if (peek().kind == token_kind::identifier) {
            v.name = name(what).text;
            return v;
        }
        bool negative = accept("-");
        const token &t = peek();
        if (t.kind != token_kind::number)
            fail(t.where, std::string("expected ") + what + " but found " + describe(t));
        next();
        // Zero loses its sign, so "-0" and "0" give the same value and text.
        v.negative = negative && t.number != 0;
        v.magnitude = t.number;
        v.text = (v.negative ? "-" : "") + t.text;
        return v;
    }

    std::shared_ptr<definition> parse_definition()
    {
        const token &t = peek();
        if (t.kind == token_kind::passthrough) {
            auto def = std::make_shared<definition>();
            def->kind = definition_kind::passthrough;
            def->where = t.where;
            def->name = t.text;
            next();
            return def;
        }
        if (accept("const")) {
            auto def = std::make_shared<definition>();
            def->kind = definition_kind::constant;
            const token &n = name("a constant's name");
            def->where = n.where;
            def->name = n.text;
            expect("=");
            def->constant = value("a constant");
            expect(";");
            return def;
        }
        if (accept("typedef")) {
            auto def = std::make_shared<definition>();
            def->kind = definition_kind::typedef_;
            def->alias = declaration_(0);
            // declaration_() returns early for void and leaves the name empty, so this must be
            // caught before the name is used.
            if (def->alias.form == shape::void_)
                fail(def->alias.where, "a typedef of void declares nothing");
            def->where = def->alias.name_where;
            def->name = def->alias.name;
            expect(";");
            return def;
        }
        // At the top level a name must follow the keyword; unnamed bodies are accepted only where
        // type() reads them. body() knows nothing of the name, so name and position are filled in
        // afterwards.
        if (is("enum") || is("struct") || is("union")) {
            std::string keyword = next().text;
            const token &n = name("a type name");
            auto def = body(keyword, 0);
            def->where = n.where;
            def->name = n.text;
            expect(";");
            return def;
        }
        if (accept("program"))
            return program();
        // t is still the current token here, because accept() moves only when it matches.
        fail(t.where, "expected a definition but found " + describe(t));
    }

    // The body of an enum, struct or union after its name (or keyword).
    std::shared_ptr<definition> body(const std::string &keyword, int depth)
    {
        // The depth goes up once per enclosing body, by way of declaration_() and type(). The
        // outermost body has depth 0, so 32 further levels are accepted and the next one fails.
        if (depth > max_nesting)
            fail(peek().where, "types nested more than " + std::to_string(max_nesting) + " deep");
        auto def = std::make_shared<definition>();
        if (keyword == "enum") {
            def->kind = definition_kind::enum_;
            expect("{");
            // At least one enumerator is required. A comma before the closing brace is allowed:
            // the loop condition takes the comma, sees "}" and stops.
            do {
                enumerator e;
                const token &n = name("an enumerator");
                e.where = n.where;
                e.name = n.text;
                if (accept("="))
                    e.value = value("a value");
                else
                    e.value.where = e.where;  // implicit: the previous value plus one
                def->enumerators.push_back(std::move(e));
            } while (accept(",") && !is("}"));
            expect("}");
        } else if (keyword == "struct") {
            def->kind = definition_kind::struct_;
            expect("{");
            // An empty struct is an error, as the first member is read without a test. The
            // at_end() test below makes a missing brace show up as "expected '}'" at the end of
            // the file.
            do {
                def->members.push_back(declaration_(depth + 1));
                expect(";");
            } while (!is("}") && !at_end());
            expect("}");
        } else {
            def->kind = definition_kind::union_;
            expect("switch");
            expect("(");
            def->discriminant = declaration_(depth + 1);
            expect(")");
            expect("{");
            if (!is("case"))
                fail(peek().where, "expected 'case' but found " + describe(peek()));
            while (is("case")) {
                union_case c;
                // Consecutive labels share one arm: "case 1: case 2: int x;" becomes a single
                // entry with two labels.
                while (accept("case")) {
                    c.labels.push_back(value("a case value"));
                    expect(":");
                }
                c.arm = declaration_(depth + 1);
                expect(";");
                def->cases.push_back(std::move(c));
            }
            // The default arm is optional and must come last; a case after it fails at the
            // expected closing brace.
            if (accept("default")) {
                expect(":");
                def->default_arm = declaration_(depth + 1);
                expect(";");
            }
            expect("}");
        }
        return def;
    }

    // Reads a type without any name or length. depth is that of a body opened here. allow_void is
    // set for procedure results and arguments; declaration_() handles void itself and passes
    // false.
    type_spec type(int depth, bool allow_void)
    {
        type_spec ts;
        const token &t = peek();
        ts.where = t.where;
        if (t.kind != token_kind::identifier)
            fail(t.where, "expected a type but found " + describe(t));
        if (accept("unsigned")) {
            if (accept("int"))
                ts.base = base_type::unsigned_int;
            else if (accept("hyper"))
                ts.base = base_type::unsigned_hyper;
            else if (accept("long"))
                ts.base = base_type::unsigned_long;
            else if (accept("short"))
                ts.base = base_type::unsigned_short;
            else if (accept("char"))
                ts.base = base_type::unsigned_char;
            else
                ts.base = base_type::unsigned_int;
            // Reached also for "unsigned" alone, which means unsigned int; the next token is then
            // left in place as the name.
            return ts;
        }
        static const std::pair<const char *, base_type> simple[] = {
            {"int", base_type::int_},
            {"hyper", base_type::hyper},
            {"float", base_type::float_},
            {"double", base_type::double_},
            {"quadruple", base_type::quadruple},
            {"bool", base_type::bool_},
            {"long", base_type::long_},
            {"short", base_type::short_},
            {"char", base_type::char_},
        };
        for (const auto &[word, base] : simple) {
            if (accept(word)) {
                ts.base = base;
                return ts;
            }
        }
        if (allow_void && accept("void")) {
            ts.base = base_type::void_;
            return ts;
        }
        if (is("enum") || is("struct") || is("union")) {
            std::string keyword = next().text;
            // "struct foo" refers to a type defined elsewhere and keeps the keyword as its tag.
            // "switch" is an identifier token as well, so it is excluded here: in "union switch
            // (...)" it opens an unnamed body.
            if (peek().kind == token_kind::identifier && !is("switch")) {
                ts.base = base_type::named;
                ts.tag = keyword;
                ts.name = name("a type name").text;
                return ts;
            }
            ts.base = base_type::inline_body;
            ts.body = body(keyword, depth);
            // An unnamed body has no name to point at, so its position is that of its keyword.
            ts.body->where = ts.where;
            return ts;
        }
        // opaque and string need a length, which only declaration_() can read. A procedure that
        // takes a string must therefore use a typedef for it.
        if (is("opaque") || is("string") || is("void"))
            fail(t.where, "'" + t.text + "' cannot be used here");
        ts.base = base_type::named;
        ts.name = name("a type").text;
        return ts;
    }

    // Reads a type, a name and what surrounds the name: "*" before it, or "[n]", "<n>" or "<>"
    // after it. The closing ";" or ")" is left to the caller. A void declaration has neither name
    // nor length.
    declaration declaration_(int depth)
    {
        declaration d;
        d.where = peek().where;
        if (accept("void")) {
            d.form = shape::void_;
            d.type.base = base_type::void_;
            d.type.where = d.where;
            return d;
        }
        bool opaque = is("opaque"), string = is("string");
        // These two bypass type(), and with it the test for "*", so "string *s" fails where the
        // name is expected.
        if (opaque || string) {
            d.type.where = d.where;
            d.type.base = opaque ? base_type::opaque : base_type::string;
            next();
        } else {
            d.type = type(depth, false);
            if (accept("*"))
                d.form = shape::optional;
        }
        const token &n = name("a name");
        d.name = n.text;
        d.name_where = n.where;
        // An optional takes no length, so in "int *a[3]" the caller finds "[" where it expects the
        // end of the declaration.
        if (d.form == shape::optional)
            return d;
        if (accept("[")) {
            if (string)
                fail(d.where, "a string takes a maximum length <n>, not [n]");
            d.form = shape::fixed_array;
            d.size = value("a size");
            expect("]");
        } else if (accept("<")) {
            d.form = shape::variable_array;
            // With "<>" the size is left as constructed: no maximum was given.
            if (!is(">"))
                d.size = value("a maximum");
            expect(">");
        } else if (opaque || string) {
            fail(n.where, std::string(opaque ? "opaque" : "string") + " '" + d.name +
                              "' needs a length: " + (opaque ? "[n], <n> or <>" : "<n> or <>"));
        }
        return d;
    }

    // Parses what follows the word "program". The programs, versions and procedures nest as three
    // loops, and a program needs at least one version, as a version needs at least one procedure.
    // Their numbers follow the closing brace or parenthesis, so they are filled in last, and they
    // may be names of constants.
    std::shared_ptr<definition> program()
    {
        auto def = std::make_shared<definition>();
        def->kind = definition_kind::program;
        const token &n = name("a program name");
        def->where = n.where;
        def->name = n.text;
        expect("{");
        do {
            version v;
            if (!is("version"))
                fail(peek().where, "expected 'version' but found " + describe(peek()));
            next();
            const token &vn = name("a version name");
            v.where = vn.where;
            v.name = vn.text;
            expect("{");
            do {
                procedure p;
                p.where = peek().where;
                p.result = type(0, true);
                // An unnamed body would leave the type without a name to use in a prototype, so
                // results and arguments must refer to a named type.
                if (p.result.base == base_type::inline_body)
                    fail(p.result.where, "a procedure's result must be a named type");
                const token &pn = name("a procedure name");
                p.where = pn.where;
                p.name = pn.text;
                expect("(");
                // The list holds at least one type, so a procedure without arguments is written
                // with "void"; empty parentheses are an error.
                do {
                    p.arguments.push_back(type(0, true));
                    if (p.arguments.back().base == base_type::inline_body)
                        fail(p.arguments.back().where,
                             "a procedure's argument must be a named type");
                } while (accept(","));
                expect(")");
                expect("=");
                p.number = value("a procedure number");
                expect(";");
                v.procedures.push_back(std::move(p));
            } while (!is("}") && !at_end());
            expect("}");
            expect("=");
            v.number = value("a version number");
            expect(";");
            def->versions.push_back(std::move(v));
        } while (!is("}") && !at_end());
        expect("}");
        expect("=");
        def->number = value("a program number");
        expect(";");
        return def;
    }

    // A reference, not a copy: the token list must outlive the parser. The tree copies the strings
    // it needs from it.
    const std::vector<token> &tokens_;
    size_t pos_ = 0;
};

}  // namespace

definition_file parse(const std::vector<token> &tokens) { return parser(tokens).run(); }

}  // namespace norvgen
