// The netconfig line format: seven fields separated by spaces and tabs
// (netid, semantics, flags, protocol family, protocol name, device, lookup
// libraries), and the escape-aware list splitter used for the lookup list
// and for NETPATH.
#include <cstring>
#include <string_view>

#include "frame/alloc.h"
#include "frame/thread_records.h"
#include "transport/netconfig.h"

namespace norv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts the next blank-separated word off *cursor in place; null when none.
char *next_word(char **cursor)
{
    char *p = *cursor;
    while (is_blank(*p))
        ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char *word = p;
    while (*p != '\0' && !is_blank(*p))
        ++p;
    if (*p != '\0')
        *p++ = '\0';
    *cursor = p;
    return word;
}

bool parse_semantics(std::string_view word, uint32_t *semantics)
{
    struct row {
        std::string_view name;
        netconfig_semantics value;
    };
    static constexpr row rows[] = {
        {"tpi_clts", tpi_clts},
        {"tpi_cots", tpi_cots},
        {"tpi_cots_ord", tpi_cots_ord},
        {"tpi_raw", tpi_raw},
    };
    for (const row &r : rows) {
        if (word == r.name) {
            *semantics = r.value;
            return true;
        }
    }
    return false;
}

bool parse_flags(const char *word, uint32_t *flags)
{
    uint32_t value = 0;
    for (const char *p = word; *p != '\0'; ++p) {
        switch (*p) {
        case 'v':
            value |= nc_visible;
            break;
        case 'b':
            value |= nc_broadcast;
            break;
        case '-':
            break;
        default:
            return false;
        }
    }
    *flags = value;
    return true;
}

// Removes escape backslashes from a NUL-terminated piece: a backslash and
// the character after it leave that character; a doubled backslash leaves
// one. The character that moves into a deleted place is not examined again.
void remove_escapes(char *piece)
{
    char *p = piece;
    while ((p = std::strchr(p, '\\')) != nullptr) {
        if (p[1] == '\\')
            ++p;
        std::memmove(p, p + 1, std::strlen(p + 1) + 1);
        if (*p == '\0')
            break;
        ++p;
    }
}

}  // namespace

char *split_escaped(char *text, char separator)
{
    char *search = text;
    for (;;) {
        char *sep = std::strchr(search, separator);
        if (sep == nullptr || separator == '\0')
            return nullptr;
        bool escaped = sep - search >= 2 && sep[-1] == '\\' && sep[-2] != '\\';
        if (escaped) {
            std::memmove(sep - 1, sep, std::strlen(sep) + 1);
            search = sep;  // just after the separator, now one place left
            continue;
        }
        *sep = '\0';
        remove_escapes(search);
        return sep + 1;
    }
}

int netconfig_parse_line(char *line, netconfig *entry)
{
    *get_netconfig_error() = nc_error_bad_line;

    // Only the line end goes: a last line without one keeps its last
    // character, and a CR LF line end read in binary mode loses both.
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r')
            line[--length] = '\0';
    }

    char *cursor = line;
    char *words[7];
    for (char *&word : words) {
        word = next_word(&cursor);
        if (word == nullptr)
            return -1;
    }
    uint32_t semantics = 0;
    uint32_t flags = 0;
    if (!parse_semantics(words[1], &semantics) || !parse_flags(words[2], &flags))
        return -1;

    char **lookups = nullptr;
    uint32_t lookup_count = 0;
    if (std::strcmp(words[6], "-") != 0) {
        // Every comma may end a piece, so their number bounds the pieces.
        size_t capacity = 1;
        for (const char *p = words[6]; *p != '\0'; ++p)
            capacity += *p == ',';
        lookups = static_cast<char **>(mem_calloc(capacity, sizeof(char *)));
        if (lookups == nullptr)
            return -1;
        char *piece = words[6];
        while (piece != nullptr) {
            char *rest = split_escaped(piece, ',');
            lookups[lookup_count++] = piece;
            piece = rest;
        }
    }

    mem_free(entry->lookups);
    entry->netid = words[0];
    entry->semantics = semantics;
    entry->flags = flags;
    entry->protocol_family = words[3];
    entry->protocol_name = words[4];
    entry->device = words[5];
    entry->lookup_count = lookup_count;
    entry->lookups = lookups;
    return 0;
}

}  // namespace norv
