// Tests of the netconfig line format and the escape-aware list splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/thread_records.h"
#include "transport/netconfig.h"

namespace {

using norv::netconfig;

// Splits the whole text as the callers do: piece after piece until no rest.
std::vector<std::string> split_all(std::string text, char separator)
{
    // The splitter works in place, ending and unescaping the piece it is given, so the text is
    // first copied into a writable buffer with its own terminator.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<std::string> pieces;
    char *piece = buffer.data();
    // The first piece is never null, so even an empty text gives one empty piece.
    while (piece != nullptr) {
        // The split has to come before the piece is stored, because it is what ends it. For "a,b"
        // the first call leaves "a" in piece and returns "b"; the second finds no comma and
        // returns null, and "b" is stored as the last piece.
        char *rest = norv::split_escaped(piece, separator);
        pieces.emplace_back(piece);
        piece = rest;
    }
    return pieces;
}

TEST(SplitEscaped, PiecesAndEscapes)
{
    struct row {
        const char *text;
        char separator;
        std::vector<std::string> pieces;
    };
    // The literals double each backslash, so the first row is the text tcp\:x:udp. Backslashes are
    // taken out only of a piece that a separator ends: x\y,z gives xy, while x,y\z keeps the
    // backslash in its last piece.
    const row rows[] = {
        {"tcp\\:x:udp", ':', {"tcp:x", "udp"}},
        {"a\\\\b:c", ':', {"a\\b", "c"}},
        {"a,b", ',', {"a", "b"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a", ""}},
        {"a\\,b", ',', {"a,b"}},
        {"x\\y,z", ',', {"xy", "z"}},
        {"x,y\\z", ',', {"x", "y\\z"}},  // the last piece keeps its backslashes
        {"plain", ',', {"plain"}},
        {"", ':', {""}},
        {"a\\\\,b", ',', {"a\\", "b"}},  // an escaped backslash does not escape the comma
        {"\\,b", ',', {"", "b"}},        // too close to the start to be an escape
    };
    for (const row &r : rows)
        EXPECT_EQ(split_all(r.text, r.separator), r.pieces) << r.text;
}

TEST(SplitEscaped, LastPieceIsLeftUntouched)
{
    // There is no comma here, so the text is its own last piece. Null comes back and the backslash
    // stays.
    char text[] = "a\\b";
    EXPECT_EQ(norv::split_escaped(text, ','), nullptr);
    EXPECT_STREQ(text, "a\\b");
}

// Holds copies of an entry's values, because parse gives up both its line buffer and the lookup
// array before it returns.
struct parsed {
    std::string netid;
    uint32_t semantics;
    uint32_t flags;
    std::string family;
    std::string protocol;
    std::string device;
    std::vector<std::string> lookups;
};

// Parses one line; false for an invalid line.
bool parse(const std::string &line, parsed *out)
{
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    // The entry must start zeroed: parsing replaces a lookup array that is already there, and the
    // failure path below frees whatever lookups holds.
    netconfig entry{};
    int result = norv::netconfig_parse_line(buffer.data(), &entry);
    if (result != 0) {
        // A failure is reported as -1 and no other value. The array is freed on this path too, and
        // out is left as the caller passed it.
        EXPECT_EQ(result, -1);
        norv::mem_free(entry.lookups);
        return false;
    }
    out->netid = entry.netid;
    out->semantics = entry.semantics;
    out->flags = entry.flags;
    out->family = entry.protocol_family;
    out->protocol = entry.protocol_name;
    out->device = entry.device;
    out->lookups.clear();
    // A lookup field of "-" means no list, which must show as a null array together with a count
    // of 0. One without the other fails here.
    EXPECT_EQ(entry.lookups == nullptr, entry.lookup_count == 0) << line;
    for (uint32_t i = 0; i < entry.lookup_count; ++i)
        out->lookups.emplace_back(entry.lookups[i]);
    norv::mem_free(entry.lookups);
    return true;
}

TEST(NetconfigParseLine, ValidLines)
{
    using norv::tpi_clts;
    using norv::tpi_cots;
    using norv::tpi_cots_ord;
    using norv::tpi_raw;
    struct row {
        const char *line;
        parsed expected;
    };
    // In the flags column v adds 1, b adds 2 and a dash adds nothing. Letters may repeat and come
    // in either order, so "bv-" and "vvvb--b" both give 3. A dash in the protocol or device column
    // is kept as text.
    const row rows[] = {
        {"udp6 tpi_clts v inet6 udp - -\n", {"udp6", tpi_clts, 1, "inet6", "udp", "-", {}}},
        {"tcp\ttpi_cots_ord\tvb\tinet\ttcp\t/dev/tcp\t-\n",
         {"tcp", tpi_cots_ord, 3, "inet", "tcp", "/dev/tcp", {}}},
        {"  \t cots  tpi_cots   -  inet tcp - -\n", {"cots", tpi_cots, 0, "inet", "tcp", "-", {}}},
        {"r tpi_raw bv- inet - - - extra fields\n", {"r", tpi_raw, 3, "inet", "-", "-", {}}},
        {"f tpi_clts vvvb--b inet udp - -\n", {"f", tpi_clts, 3, "inet", "udp", "-", {}}},
        {"x tpi_clts b # # # -\n",
         {"x", tpi_clts, 2, "#", "#", "#", {}}},  // "#" past column 1 is text
        // Lookup lists: every element kept, escapes honoured.
        {"l tpi_clts v inet udp - a,b\n", {"l", tpi_clts, 1, "inet", "udp", "-", {"a", "b"}}},
        {"l tpi_clts v inet udp - a,,b\n", {"l", tpi_clts, 1, "inet", "udp", "-", {"a", "", "b"}}},
        {"l tpi_clts v inet udp - a,\n", {"l", tpi_clts, 1, "inet", "udp", "-", {"a", ""}}},
        {"l tpi_clts v inet udp - a\\,b\n", {"l", tpi_clts, 1, "inet", "udp", "-", {"a,b"}}},
        {"l tpi_clts v inet udp - x\\y,z\n", {"l", tpi_clts, 1, "inet", "udp", "-", {"xy", "z"}}},
        {"l tpi_clts v inet udp - x,y\\z\n", {"l", tpi_clts, 1, "inet", "udp", "-", {"x", "y\\z"}}},
        {"l tpi_clts v inet udp - lib.so\n", {"l", tpi_clts, 1, "inet", "udp", "-", {"lib.so"}}},
        // Only the line end is removed: a last line without one keeps its
        // last character, and CR LF goes as a whole.
        {"u tpi_clts v inet udp - -", {"u", tpi_clts, 1, "inet", "udp", "-", {}}},
        {"u tpi_clts v inet udp - lib", {"u", tpi_clts, 1, "inet", "udp", "-", {"lib"}}},
        {"u tpi_clts v inet udp - lib\r\n", {"u", tpi_clts, 1, "inet", "udp", "-", {"lib"}}},
    };
    // The assertion ends the test at the first refused line, since got would then hold only empty
    // fields to compare.
    for (const row &r : rows) {
        parsed got{};
        ASSERT_TRUE(parse(r.line, &got)) << r.line;
        EXPECT_EQ(got.netid, r.expected.netid) << r.line;
        EXPECT_EQ(got.semantics, r.expected.semantics) << r.line;
        EXPECT_EQ(got.flags, r.expected.flags) << r.line;
        EXPECT_EQ(got.family, r.expected.family) << r.line;
        EXPECT_EQ(got.protocol, r.expected.protocol) << r.line;
        EXPECT_EQ(got.device, r.expected.device) << r.line;
        EXPECT_EQ(got.lookups, r.expected.lookups) << r.line;
    }
}

TEST(NetconfigParseLine, InvalidLinesSetCodeNine)
{
    const char *lines[] = {
        "",
        "\n",
        "   \t \n",
        "udp tpi_clts v inet udp -\n",         // six fields
        "udp tpi_CLTS v inet udp - -\n",       // semantics words are case sensitive
        "udp tpi_cots_ordx v inet udp - -\n",  // no prefix matching
        "udp tpi v inet udp - -\n",
        "udp tpi_clts V inet udp - -\n",  // only lower-case v
        "udp tpi_clts vx inet udp - -\n",
        "udp tpi_clts 1 inet udp - -\n",
    };
    // The error code is reset for each line, so the code found afterwards comes from this line and
    // not from the one before it.
    for (const char *line : lines) {
        *norv::get_netconfig_error() = 0;
        parsed got{};
        EXPECT_FALSE(parse(line, &got)) << '"' << line << '"';
        EXPECT_EQ(*norv::get_netconfig_error(), norv::nc_error_bad_line) << line;
    }
}

TEST(NetconfigParseLine, ReparsingReplacesTheLookupArray)
{
    char first[] = "a tpi_clts v inet udp - x,y,z\n";
    char second[] = "b tpi_clts v inet udp - q\n";
    // One entry serves both lines, with no free between them, so the second parse has to replace
    // what the first one left. The count drops from 3 to 1, and the test frees only the array that
    // is there at the end.
    netconfig entry{};
    ASSERT_EQ(norv::netconfig_parse_line(first, &entry), 0);
    ASSERT_EQ(entry.lookup_count, 3u);
    ASSERT_EQ(norv::netconfig_parse_line(second, &entry), 0);
    ASSERT_EQ(entry.lookup_count, 1u);
    EXPECT_STREQ(entry.lookups[0], "q");
    EXPECT_STREQ(entry.netid, "b");
    norv::mem_free(entry.lookups);
}

}  // namespace
