// Short lower-case texts of the common Winsock codes, for one-line messages
// such as "connection refused". The C runtime's strerror knows no Winsock
// code ("Unknown error 10061"), so messages about socket failures take
// their words from here and fall back to it only for other numbers.
#include <array>
#include <cstdint>

#include "frame/diag.h"

namespace norv {
namespace {

struct brief_row {
    int32_t code;
    const char *text;
};

// The host kit keeps the same words (kit/client_error_text.c); a test
// compares the two.
constexpr std::array<brief_row, 21> briefs{{
    {10004, "interrupted"},
    {10013, "permission denied"},
    {10022, "invalid argument"},
    {10024, "too many open sockets"},
    {10035, "operation would block"},
    {10038, "not a socket"},
    {10040, "message too long"},
    {10047, "address family not supported"},
    {10048, "address already in use"},
    {10049, "address not available"},
    {10050, "network is down"},
    {10051, "network unreachable"},
    {10053, "connection aborted"},
    {10054, "connection reset"},
    {10055, "no buffer space"},
    {10057, "not connected"},
    {10060, "timed out"},
    {10061, "connection refused"},
    {10064, "host is down"},
    {10065, "host unreachable"},
    {11001, "host not found"},
}};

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
