// The lexer: turns the text of one .x file into tokens that carry their
// file, line and column. Besides the language's own tokens it hands out
// whole lines that start with '%' (copied into the header) and with '#'
// (preprocessor directives, which the preprocessor interprets).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"

namespace norvgen {

enum class token_kind {
    identifier,  // keywords too: the parser tells them apart by their text
    number,
    punct,        // one character of { } ( ) [ ] < > ; , = * : -
    passthrough,  // a '%' line; text is what follows the '%'
    directive,    // a '#' line; text is what follows the '#'
    include_begin,  // from the preprocessor: definitions of an included file follow; text is its header
    include_end,
    end,
};

struct token {
    token_kind kind = token_kind::end;
    std::string text;
    uint64_t number = 0;  // for numbers: the magnitude (at most 2^64 - 1)
    location where;
};

// Lexes the whole text; throws compile_error on a character that starts no
// token, an unterminated comment or a number beyond 64 bits.
std::vector<token> lex(std::string_view text, const std::string *file);

}  // namespace norvgen
