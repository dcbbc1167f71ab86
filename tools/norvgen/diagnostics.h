// Source positions and the error that every stage of the compiler reports:
// "file:line:column: message", the form compilers print. The first error
// ends the compilation; nothing is written after one.
#pragma once

#include <stdexcept>
#include <string>

namespace norvgen {

struct location {
    const std::string *file = nullptr;  // owned by the source set of the compilation
    int line = 0;
    int column = 0;
};

std::string format_location(const location &where);

class compile_error : public std::runtime_error {
public:
    compile_error(const location &where, const std::string &message)
        : std::runtime_error(format_location(where) + ": " + message)
    {}
};

[[noreturn]] inline void fail(const location &where, const std::string &message)
{
    throw compile_error(where, message);
}

}  // namespace norvgen
