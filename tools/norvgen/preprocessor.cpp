// Interprets the '#' lines of .x files; see preprocessor.h for what each
// directive does. Conditions are evaluated over the names that #define
// lines of the files read so far have defined; an undefined name is 0.
#include "preprocessor.h"

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace norvgen {
namespace {

// Carries out the directives of a file and of the .x files it includes, and gathers what remains
// into one flat token list. run_file() lexes a whole file, hands '#' tokens to directive() and
// keeps the others while active() holds; include() calls run_file() again, so included definitions
// land in place between two markers. Macros, open conditionals, the set of files read and the
// output are shared by all these calls, so a #define in an included file holds after it too. #if
// expressions are parsed and computed together by evaluate(). The order of calls is mark_read(),
// run_file(), finish().
constexpr int max_include_depth = 32;
// Bounds the recursion of parse_unary(): "!", "-" and "(" each add one level, while binary
// operators are handled in loops and add none.
constexpr int max_expression_depth = 64;

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Takes a leading name off s and leaves the rest. s loses its outer blanks even when no name is
// found. Text that starts with a digit or a sign gives an empty name and is otherwise left in
// place.
std::string_view take_name(std::string_view &s)
{
    s = trim(s);
    size_t n = 0;
    if (!s.empty() && is_name_start(s[0]))
        while (n < s.size() && is_name_char(s[n]))
            ++n;
    std::string_view name = s.substr(0, n);
    s.remove_prefix(n);
    return name;
}

// A number as the language writes it (decimal, 0x hexadecimal, 0 octal),
// with an optional minus sign; nothing else on the line.
std::optional<int64_t> parse_number(std::string_view s)
{
    s = trim(s);
    bool negative = !s.empty() && s[0] == '-';
    if (negative)
        s = trim(s.substr(1));
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return std::nullopt;
    unsigned base = 10;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
        if (s.empty())
            return std::nullopt;
    } else if (s[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
            d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        else
            return std::nullopt;
        // Limits the magnitude to 32 bits, tested before multiplying. With value 429496729 in base
        // 10, a next digit 5 gives 4294967295 and passes, while 6 is refused. The result then fits
        // int64_t with either sign.
        if (d >= base || value > (0xFFFFFFFFull - d) / base)
            return std::nullopt;
        value = value * base + d;
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// One open #if. In "#if 0 / #elif 1 / #else", the entry starts with active and taken false, #elif
// sets both, and #else turns active off again because a branch has been taken.
struct conditional {
    location where;
    bool active;  // lines of the current branch are kept
    bool taken;   // some branch of this #if has been kept
    bool seen_else;
    bool outer_active;  // the enclosing section is kept
};

class preprocessor {
public:
    preprocessor(source_set &sources, const preprocess_options &options)
        : sources_(sources), options_(options)
    {}

    void run_file(const std::string *file, std::string_view text, int depth)
    {
        // The whole text is lexed before any condition is evaluated, so even a section that is
        // dropped must consist of valid tokens. The tokens own their text, so the view is not
        // needed after this line.
        std::vector<token> tokens = lex(text, file);
        // The conditionals open on entry belong to the including files, so only those beyond this
        // count are missing their #endif here.
        size_t open_conditionals = conditionals_.size();
        for (token &t : tokens) {
            if (t.kind == token_kind::end) {
                // Only the outermost file sets the final position. The end tokens of included
                // files are dropped, since one in the middle would stop the parser early.
                if (depth == 0)
                    end_where_ = t.where;
                break;
            }
            if (t.kind == token_kind::directive) {
                directive(t, depth);
                continue;
            }
            if (active())
                out_.push_back(std::move(t));
        }
        if (conditionals_.size() > open_conditionals)
            fail(conditionals_.back().where, "#if without #endif");
    }

    // Records the starting file as read, so that an included file which includes it in turn adds
    // nothing.
    void mark_read(const std::string &file)
    {
        std::error_code ec;
        read_.insert(std::filesystem::weakly_canonical(file, ec).string());
    }

    // Closes the list with the single end token the parser relies on, then moves the list out; to
    // be called once, after run_file().
    std::vector<token> finish()
    {
        token end;
        end.kind = token_kind::end;
        end.where = end_where_;
        out_.push_back(end);
        return std::move(out_);
    }

private:
    bool active() const { return conditionals_.empty() || conditionals_.back().active; }

    void emit(token_kind kind, const location &where, std::string text, uint64_t number = 0)
    {
        token t;
        t.kind = kind;
        t.where = where;
        t.text = std::move(text);
        t.number = number;
        out_.push_back(std::move(t));
    }

    // Conditional directives are handled first, even in a dropped section, because their nesting
    // must be followed to find the matching #endif. The others act only in a kept one.
    void directive(const token &t, int depth)
    {
        std::string_view rest = t.text;
        std::string_view word = take_name(rest);
        rest = trim(rest);
        if (word.empty()) {
            // "# 12 "file"" line markers left by a C preprocessor, and a lone '#'.
            if (rest.empty() || (rest[0] >= '0' && rest[0] <= '9'))
                return;
            fail(t.where, "malformed preprocessor line '#" + t.text + "'");
        }
        if (word == "if" || word == "ifdef" || word == "ifndef") {
            bool outer = active();
            bool value = false;
            // In a dropped section the condition is not looked at, so an expression there can
            // neither fail nor select a branch. The entry is still pushed to pair with its #endif.
            if (outer) {
                if (word == "if") {
                    value = evaluate(t, rest);
                } else {
                    std::string_view name = take_name(rest);
                    if (name.empty() || !trim(rest).empty())
                        fail(t.where, "#" + std::string(word) + " takes one name");
                    // Both sides are truth values, so one comparison serves both words: a defined
                    // name under #ifndef gives true == false, and the branch is dropped.
                    value = (macros_.count(std::string(name)) != 0) == (word == "ifdef");
                }
            }
            conditionals_.push_back(
                conditional{t.where, outer && value, outer && value, false, outer});
            return;
        }
        if (word == "elif" || word == "else" || word == "endif") {
            if (conditionals_.empty())
                fail(t.where, "#" + std::string(word) + " without #if");
            conditional &c = conditionals_.back();
            if (word == "endif") {
                conditionals_.pop_back();
                return;
            }
            if (c.seen_else)
                fail(t.where, "#" + std::string(word) + " after #else");
            if (word == "else") {
                c.seen_else = true;
                c.active = c.outer_active && !c.taken;
            } else {
                // The expression is evaluated only when it can matter; after a kept branch, or
                // inside a dropped section, it is skipped unread.
                c.active = c.outer_active && !c.taken && evaluate(t, rest);
            }
            c.taken = c.taken || c.active;
            return;
        }
        // Must stay below the conditional directives: above them, the #endif that closes a dropped
        // section would be ignored as well.
        if (!active())
            return;
        if (word == "define") {
            define(t, rest);
        } else if (word == "undef") {
            std::string_view name = take_name(rest);
            if (name.empty())
                fail(t.where, "#undef takes a name");
            macros_.erase(std::string(name));
        } else if (word == "include") {
            include(t, rest, depth);
        } else if (word == "error") {
            fail(t.where, "#error " + std::string(rest));
        } else if (word == "pragma" || word == "ident" || word == "line" || word == "warning") {
            // Nothing to do for these in a definition file.
        } else {
            fail(t.where, "unknown preprocessor directive '#" + std::string(word) + "'");
        }
    }

    // "#define NAME number" is a constant of the file as well; any other
    // definition is only remembered for conditions and copied to the header.
    void define(const token &t, std::string_view rest)
    {
        std::string_view name = take_name(rest);
        if (name.empty())
            fail(t.where, "#define takes a name");
        std::optional<int64_t> value;
        // take_name() stops right after the name, so a "(" at once behind it marks a macro with
        // parameters.
        bool function_like = !rest.empty() && rest[0] == '(';
        if (!function_like)
            value = parse_number(rest);
        // A name without a plain number is stored as 0: #ifdef finds it, but "#if NAME" is false.
        macros_[std::string(name)] = value.value_or(0);
        if (!value) {
            emit(token_kind::passthrough, t.where, "#" + t.text);
            return;
        }
        std::string number_text(trim(rest));
        bool negative = number_text[0] == '-';
        if (negative)
            number_text = std::string(trim(std::string_view(number_text).substr(1)));
        // Emits the tokens of a constant definition, so the parser needs no rule for #define:
        // "#define N -5" arrives as "const N = - 5 ;". All of them carry the position of the
        // directive.
        emit(token_kind::identifier, t.where, "const");
        emit(token_kind::identifier, t.where, std::string(name));
        emit(token_kind::punct, t.where, "=");
        if (negative)
            emit(token_kind::punct, t.where, "-");
        // The sign went out as a token of its own, so text and number hold the magnitude only. The
        // text keeps its spelling: "-0x10" gives "0x10" and 16.
        emit(token_kind::number, t.where, number_text,
             static_cast<uint64_t>(negative ? -*value : *value));
        emit(token_kind::punct, t.where, ";");
    }

    void include(const token &t, std::string_view rest, int depth)
    {
        // The length is tested first, because a lone quote would otherwise pass as its own closing
        // quote.
        if (rest.size() < 2 ||
            !((rest[0] == '"' && rest.back() == '"') || (rest[0] == '<' && rest.back() == '>')))
            fail(t.where, "#include takes \"file\" or <file>");
        std::string name(rest.substr(1, rest.size() - 2));
        std::filesystem::path written(name);
        if (name.empty())
            fail(t.where, "#include of an empty name");
        // Anything but a .x file is taken as a C header: the line is copied to the output and the
        // file is not looked for.
        if (written.extension() != ".x") {
            emit(token_kind::passthrough, t.where, "#" + t.text);
            return;
        }
        if (!options_.read_includes)
            fail(t.where, "#include of a .x file is not read here");
        if (depth >= max_include_depth)
            fail(t.where,
                 "#include nested more than " + std::to_string(max_include_depth) + " deep");
        // A quoted name is tried beside the including file first, then in the include directories
        // in their given order; a name in angle brackets only in the latter. The first regular
        // file found is used.
        std::vector<std::filesystem::path> candidates;
        if (rest[0] == '"')
            candidates.push_back(std::filesystem::path(*t.where.file).parent_path() / written);
        for (const auto &dir : options_.include_dirs)
            candidates.push_back(dir / written);
        std::error_code ec;
        for (const auto &candidate : candidates) {
            if (!std::filesystem::is_regular_file(candidate, ec))
                continue;
            std::filesystem::path canonical = std::filesystem::weakly_canonical(candidate, ec);
            std::filesystem::path header = written;
            header.replace_extension(".h");
            // A file read once is known from then on; including it again adds nothing.
            if (!read_.insert(canonical.string()).second)
                return;
            std::ifstream in(candidate, std::ios::binary);
            std::ostringstream buffer;
            buffer << in.rdbuf();
            if (!in && !in.eof())
                fail(t.where, "cannot read " + candidate.string());
            sources_.texts.push_back(buffer.str());
            const std::string *file = sources_.add_name(candidate.string());
            // The markers let the parser tell included definitions from those of the main file.
            // Their text is the name as written with its extension changed: "sub/types.x" gives
            // "sub/types.h".
            emit(token_kind::include_begin, t.where, header.generic_string());
            run_file(file, sources_.texts.back(), depth + 1);
            emit(token_kind::include_end, t.where, "");
            return;
        }
        fail(t.where, "cannot find include file '" + name + "'");
    }

    // #if expressions: numbers, names (their #define value, 0 when undefined),
    // defined NAME, defined(NAME), ! - ( ), == != < > <= >=, && and ||.
    bool evaluate(const token &t, std::string_view text)
    {
        // The parse functions share these members as their cursor. expr_ is a view into the
        // directive's text and is valid only during this call.
        where_ = t.where;
        expr_ = text;
        epos_ = 0;
        int64_t value = parse_or(0);
        skip_blanks();
        // Anything left over means that the text was not one expression, as with the second
        // operator in "1 < 2 < 3".
        if (epos_ != expr_.size())
            fail(where_, "malformed #if expression");
        return value != 0;
    }

    void skip_blanks()
    {
        while (epos_ < expr_.size() && (expr_[epos_] == ' ' || expr_[epos_] == '\t'))
            ++epos_;
    }

    // Matches by prefix, so a caller must try a longer operator before a shorter one that begins
    // it. On failure only blanks have been passed.
    bool take(std::string_view op)
    {
        skip_blanks();
        if (expr_.substr(epos_, op.size()) == op) {
            epos_ += op.size();
            return true;
        }
        return false;
    }

    // The loosest level. The right operand is parsed on the left side of the C++ "||", so it is
    // consumed even when v already decides the result; the other order would leave its text
    // unread. parse_and() does the same.
    int64_t parse_or(int depth)
    {
        int64_t v = parse_and(depth);
        while (take("||"))
            v = (parse_and(depth) != 0) || v != 0;
        return v;
    }

    int64_t parse_and(int depth)
    {
        int64_t v = parse_compare(depth);
        while (take("&&"))
            v = (parse_compare(depth) != 0) && v != 0;
        return v;
    }

    // Takes at most one comparison. "<=" and ">=" are tried before "<" and ">", which would
    // otherwise match their first character and leave the "=" behind.
    int64_t parse_compare(int depth)
    {
        int64_t a = parse_unary(depth);
        if (take("=="))
            return a == parse_unary(depth);
        if (take("!="))
            return a != parse_unary(depth);
        if (take("<="))
            return a <= parse_unary(depth);
        if (take(">="))
            return a >= parse_unary(depth);
        if (take("<"))
            return a < parse_unary(depth);
        if (take(">"))
            return a > parse_unary(depth);
        return a;
    }

    int64_t parse_unary(int depth)
    {
        if (depth > max_expression_depth)
            fail(where_, "#if expression nested too deeply");
        if (take("!"))
            return parse_unary(depth + 1) == 0;
        if (take("-"))
            return -parse_unary(depth + 1);
        if (take("(")) {
            // Parentheses start again at the loosest level, one step deeper.
            int64_t v = parse_or(depth + 1);
            if (!take(")"))
                fail(where_, "malformed #if expression");
            return v;
        }
        skip_blanks();
        std::string_view rest = expr_.substr(epos_);
        std::string_view name = take_name(rest);
        if (!name.empty()) {
            // take_name() works on a copy of the view, so the cursor is computed from what is
            // left. This holds only because directive() trimmed the text: blanks at the end would
            // be cut from rest and shift the result.
            epos_ = expr_.size() - rest.size();
            if (name != "defined") {
                auto it = macros_.find(std::string(name));
                return it == macros_.end() ? 0 : it->second;
            }
            // Remembers whether a parenthesis was opened, since "defined NAME" and "defined(NAME)"
            // are both allowed and only the second needs closing.
            bool paren = take("(");
            rest = expr_.substr(epos_);
            name = take_name(rest);
            if (name.empty())
                fail(where_, "defined takes a name");
            epos_ = expr_.size() - rest.size();
            if (paren && !take(")"))
                fail(where_, "malformed #if expression");
            return macros_.count(std::string(name)) != 0;
        }
        size_t end = epos_;
        // Takes the whole run of letters and digits, so "12ab" fails as one bad number instead of
        // being read as 12 with "ab" left over.
        while (end < expr_.size() && is_name_char(expr_[end]))
            ++end;
        std::optional<int64_t> number = parse_number(expr_.substr(epos_, end - epos_));
        if (end == epos_ || !number)
            fail(where_, "malformed #if expression");
        epos_ = end;
        return *number;
    }

    source_set &sources_;
    const preprocess_options &options_;
    std::vector<token> out_;
    std::vector<conditional> conditionals_;
    // Values for conditions; a name may be present with value 0, so defined and #ifdef test for
    // presence and not for the value.
    std::map<std::string, int64_t> macros_;
    std::set<std::string> read_;
    location where_;
    location end_where_;
    std::string_view expr_;
    size_t epos_ = 0;
};

}  // namespace

// file must not be null, as its name is used to mark the file as read and to resolve quoted
// includes. The tokens keep pointers to file names, so these must outlive the returned list.
std::vector<token> preprocess(source_set &sources, const std::string *file, std::string_view text,
                              const preprocess_options &options)
{
    preprocessor p(sources, options);
    p.mark_read(*file);
    p.run_file(file, text, 0);
    return p.finish();
}

}  // namespace norvgen
