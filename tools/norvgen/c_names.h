// Names that the C written by the generator cannot use for the file's own
// definitions: C and C++ keywords, the names of norv.h, norv_kit.h and the C
// headers the generated code includes, and the local names of the
// generated filters.
#pragma once

#include <string_view>

namespace norvgen {

// "C keyword", "C++ keyword" or null.
const char *keyword_language(std::string_view name);
// The header that defines the name ("norv.h", "norv_kit.h", "stdint.h", ...) or null.
const char *reserved_by(std::string_view name);
// True for a name that the system headers a C program includes beside
// norv.h define on Windows or Linux (<winsock2.h>'s timeval, <sys/stat.h>'s
// stat, <sys/param.h>'s MAXPATHLEN, ...).
bool is_system_name(std::string_view name);
// True for the names that the generated filters declare as locals.
bool is_generated_local(std::string_view name);

}  // namespace norvgen
