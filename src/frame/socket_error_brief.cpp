// Short lower-case texts of the common Winsock codes, for one-line messages
// such as "connection refused". The C runtime's strerror knows no Winsock
// code ("Unknown error 10061"), so messages about socket failures take
// their words from here and fall back to it only for other numbers.
#include <cstdint>

#include "frame/diag.h"

namespace norv {
namespace {

struct brief_row {
    int32_t code;
    const char *text;
};

// The host kit reads the same rows (socket_error_words.h).
constexpr brief_row briefs[] = {
#define SOCKET_ERROR_WORD(code, text) {code, text},
#include "common/socket_error_words.h"
#undef SOCKET_ERROR_WORD
};

}  // namespace

const char *socket_error_brief(int32_t code)
{
    for (const brief_row &row : briefs) {
        if (row.code == code)
            return row.text;
    }
    return nullptr;
}

}  // namespace norv
