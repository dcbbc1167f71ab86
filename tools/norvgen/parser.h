// The parser: builds the plain tree of a file from the preprocessed tokens
// (RFC 4506 section 6 with the program definitions of RFC 5531 section 12,
// and the long, short and char types of published files). It checks the
// grammar only; names and values are the checker's.
#pragma once

#include <vector>

#include "ast.h"
#include "lexer.h"

namespace norvgen {

definition_file parse(const std::vector<token> &tokens);

}  // namespace norvgen
