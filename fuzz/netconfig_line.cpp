// Fuzz target: one netconfig line through the parser, and the escape-aware
// list splitter on its own. A parsed entry must point into the line it was
// parsed from, hold only the values the format allows, and survive a
// separate copy unchanged.
//
// Input: one byte that picks the splitter's separator, then the line.
#include <cstring>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "fuzz_support.h"
#include "transport/netconfig.h"

namespace {

bool inside(const char *p, const std::vector<char> &line)
{
    return p >= line.data() && p < line.data() + line.size();
}

bool same_text(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    norv_fuzz::host_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    norv_fuzz::input_reader in(data, size);
    const char separator = static_cast<char>(in.byte());
    std::vector<uint8_t> raw = in.take(norv::netconfig_line_size - 1);

    // As fgets leaves it: at most 999 characters and a terminator; a NUL in
    // the middle ends the text the parser sees.
    std::vector<char> line(raw.begin(), raw.end());
    line.push_back('\0');
    const std::string original(line.data());

    norv::netconfig entry{};
    if (norv::netconfig_parse_line(line.data(), &entry) == 0) {
        FUZZ_CHECK(entry.semantics >= norv::tpi_clts && entry.semantics <= norv::tpi_raw);
        FUZZ_CHECK((entry.flags & ~(norv::nc_visible | norv::nc_broadcast)) == 0);
        for (const char *text :
             {entry.netid, entry.protocol_family, entry.protocol_name, entry.device}) {
            FUZZ_CHECK(text != nullptr && inside(text, line));
            FUZZ_CHECK(*text != '\0');
            FUZZ_CHECK(std::strpbrk(text, " \t") == nullptr);
        }
        FUZZ_CHECK((entry.lookup_count == 0) == (entry.lookups == nullptr));
        for (uint32_t i = 0; i < entry.lookup_count; ++i)
            FUZZ_CHECK(entry.lookups[i] != nullptr && inside(entry.lookups[i], line));

        norv::netconfig *copy = norv::netconfig_entry_copy(&entry);
        FUZZ_CHECK(copy != nullptr);
        FUZZ_CHECK(same_text(copy->netid, entry.netid));
        FUZZ_CHECK(same_text(copy->protocol_family, entry.protocol_family));
        FUZZ_CHECK(same_text(copy->protocol_name, entry.protocol_name));
        FUZZ_CHECK(same_text(copy->device, entry.device));
        FUZZ_CHECK(copy->semantics == entry.semantics && copy->flags == entry.flags);
        FUZZ_CHECK(copy->lookup_count == entry.lookup_count);
        for (uint32_t i = 0; i < entry.lookup_count; ++i)
            FUZZ_CHECK(same_text(copy->lookups[i], entry.lookups[i]));
        norv::netconfig_entry_free(copy);

        // Parsing again into the same entry releases the first lookup list.
        std::vector<char> again(original.begin(), original.end());
        again.push_back('\0');
        FUZZ_CHECK(norv::netconfig_parse_line(again.data(), &entry) == 0);
    }
    norv::mem_free(entry.lookups);

    // The splitter alone: pieces come off in place, each within the text,
    // until it reports the last one; every call shortens what is left.
    std::vector<char> list(original.begin(), original.end());
    list.push_back('\0');
    char *piece = list.data();
    size_t left = std::strlen(piece);
    while (piece != nullptr) {
        char *rest = norv::split_escaped(piece, separator);
        if (rest == nullptr)
            break;
        FUZZ_CHECK(inside(rest, list) && rest > piece);
        FUZZ_CHECK(std::strlen(piece) < left);
        size_t rest_length = std::strlen(rest);
        FUZZ_CHECK(rest_length < left);
        left = rest_length;
        piece = rest;
    }
    return 0;
}
