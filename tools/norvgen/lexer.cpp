// The lexer of the XDR and RPC language. Comments are /* ... */ (not
// nested) and //; a line whose first non-blank character is '%' or '#' is
// one token holding the rest of that line.
#include "lexer.h"

namespace norvgen {

// Formats source positions and scans definition text into tokens in one forward pass. The scanner
// is a cursor that only advance() moves, so the offset, line and column stay in step and here()
// can stamp a token before its characters are consumed. run() drops blanks and comments, picks the
// token kind from the first character and leaves numbers to lex_number(). The list it returns
// always closes with an end token, which later stages use as their stopping point. An error throws
// through fail(), so no partial list comes back.
std::string format_location(const location &where)
{
    std::string text = where.file != nullptr ? *where.file : std::string("<input>");
    return text + ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
}

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex() first. Setting bit 0x20 folds upper case onto lower: 'F'
// (0x46) becomes 'f' (0x66), which gives 5 + 10 = 15.
int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

class lexer {
public:
    lexer(std::string_view text, const std::string *file) : text_(text), file_(file) {}

    std::vector<token> run()
    {
        std::vector<token> tokens;
        // True until an ordinary token appears on the line. Blanks and comments leave it as it is,
        // so a '#' after a leading comment still starts a directive, while one after a token is an
        // unexpected character.
        bool line_start = true;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                advance();
                line_start = true;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                advance();
                continue;
            }
            if (c == '/' && peek(1) == '*') {
                skip_block_comment();
                continue;
            }
            if (c == '/' && peek(1) == '/') {
                // Stops before the newline, so that the main loop consumes it and sets line_start
                // again.
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    advance();
                continue;
            }
            token t;
            t.where = here();
            if (line_start && (c == '%' || c == '#')) {
                t.kind = c == '%' ? token_kind::passthrough : token_kind::directive;
                advance();
                // A '%' line is C for the header, comments and all; a
                // directive loses its comments, which may run on over lines.
                while (pos_ < text_.size() && text_[pos_] != '\n') {
                    // c is still the first character of the line, so it tells a directive from a
                    // '%' line here. skip_block_comment() consumes any newlines inside the
                    // comment, and the directive then goes on with the text after it.
                    if (c == '#' && text_[pos_] == '/' && peek(1) == '*') {
                        skip_block_comment();
                        t.text += ' ';
                    } else if (c == '#' && text_[pos_] == '/' && peek(1) == '/') {
                        while (pos_ < text_.size() && text_[pos_] != '\n')
                            advance();
                    } else {
                        t.text += text_[pos_];
                        advance();
                    }
                }
                // The loop stops at '\n', so a line ending in CR LF would otherwise carry the '\r'
                // into the header or the directive.
                if (!t.text.empty() && t.text.back() == '\r')
                    t.text.pop_back();
                tokens.push_back(std::move(t));
                continue;
            }
            line_start = false;
            if (is_letter(c) || c == '_') {
                size_t start = pos_;
                while (pos_ < text_.size() &&
                       (is_letter(text_[pos_]) || is_digit(text_[pos_]) || text_[pos_] == '_'))
                    advance();
                t.kind = token_kind::identifier;
                t.text = std::string(text_.substr(start, pos_ - start));
            } else if (is_digit(c)) {
                lex_number(t);
            } else if (std::string_view("{}()[]<>;,=*:-").find(c) != std::string_view::npos) {
                t.kind = token_kind::punct;
                t.text = std::string(1, c);
                advance();
            } else {
                // Bytes outside printable ASCII are shown by value. The casts matter where char is
                // signed: byte 0xC3 must print as 195, not -61.
                std::string shown =
                    (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
                        ? "byte " + std::to_string(static_cast<unsigned char>(c))
                        : std::string("'") + c + "'";
                fail(t.where, "unexpected character " + shown);
            }
            tokens.push_back(std::move(t));
        }
        token end;
        end.kind = token_kind::end;
        end.where = here();
        tokens.push_back(end);
        return tokens;
    }

private:
    char peek(size_t ahead) const
    {
        // Past the end this yields '\0', so a '/' as the last character matches neither comment
        // form and is reported as unexpected.
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    location here() const { return location{file_, line_, column_}; }

    // Requires pos_ to be inside the text. Columns count bytes, so a tab moves the column by one.
    void advance()
    {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    void skip_block_comment()
    {
        // Kept so that an unterminated comment is reported where it opens, not at the end of the
        // text.
        location start = here();
        advance();
        advance();
        while (pos_ < text_.size()) {
            if (text_[pos_] == '*' && peek(1) == '/') {
                advance();
                advance();
                return;
            }
            advance();
        }
        fail(start, "unterminated comment");
    }

    // Decimal, hexadecimal (0x) or octal (leading 0); the sign is a token of
    // its own. Letters or digits that run on make the number malformed.
    void lex_number(token &t)
    {
        size_t start = pos_;
        unsigned base = 10;
        if (text_[pos_] == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            base = 16;
            advance();
            advance();
        } else if (text_[pos_] == '0') {
            // The leading 0 is not skipped but read as a digit, so a plain "0" is octal with value
            // 0.
            base = 8;
        }
        uint64_t value = 0;
        bool overflow = false;
        size_t digits = 0;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            unsigned d;
            if (base == 16 ? is_hex(c) : is_digit(c))
                d = static_cast<unsigned>(hex_value(c));
            else
                break;
            // Catches 8 and 9 in octal numbers. The message quotes the text up to the offending
            // digit: "0189" is reported as '018'.
            if (d >= base)
                fail(t.where, "malformed number '" +
                                  std::string(text_.substr(start, pos_ + 1 - start)) + "'");
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
            // 1844674407370955161 in base 10, a next digit 5 just fits and 6 does not. The error
            // waits until the digits are read, so that the message can show the whole number.
            if (value > (UINT64_MAX - d) / base)
                overflow = true;
            value = value * base + d;
            ++digits;
            advance();
        }
        if (base == 16 && digits == 0)
            fail(t.where,
                 "malformed number '" + std::string(text_.substr(start, pos_ - start)) + "'");
        if (pos_ < text_.size() &&
            (is_letter(text_[pos_]) || is_digit(text_[pos_]) || text_[pos_] == '_')) {
            // Runs on to the end of the word, so that "12ab" is reported whole and not as '12a'.
            size_t end = pos_;
            while (end < text_.size() &&
                   (is_letter(text_[end]) || is_digit(text_[end]) || text_[end] == '_'))
                ++end;
            fail(t.where,
                 "malformed number '" + std::string(text_.substr(start, end - start)) + "'");
        }
        if (overflow)
            fail(t.where,
                 "number '" + std::string(text_.substr(start, pos_ - start)) + "' is too large");
        t.kind = token_kind::number;
        t.number = value;
        // The spelling is kept beside the value, so a hexadecimal number can still be shown as it
        // was written.
        t.text = std::string(text_.substr(start, pos_ - start));
    }

    // Only a view: the text must stay alive while run() works. Tokens copy their text, but they
    // share the file_ pointer, so the name it points to must outlive them.
    std::string_view text_;
    const std::string *file_;
    size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
};

}  // namespace

std::vector<token> lex(std::string_view text, const std::string *file)
{
    return lexer(text, file).run();
}

}  // namespace norvgen
