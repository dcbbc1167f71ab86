// Tests of the numeric-only host parser that universal addresses go
// through: the forms it takes agree with the system's own numeric parser,
// and every name, legacy form, zone suffix or malformed text is refused
// without touching the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/shims.h"
#include "frame/sys.h"

namespace {

namespace sys = norv::sys;

// The system's reading of numeric text (no name lookup), as the oracle for
// the forms both accept.
std::vector<uint8_t> system_numeric(int family, const char *text)
{
    sys::resolved_address answer{};
    if (sys::resolve(text, nullptr, family, sys::sock_stream, 0, sys::ai_numerichost, &answer, 1) <
        1)
        return {};
    if (family == sys::af_inet)
        return std::vector<uint8_t>(answer.address.in4.addr, answer.address.in4.addr + 4);
    return std::vector<uint8_t>(answer.address.in6.addr, answer.address.in6.addr + 16);
}

std::vector<uint8_t> parsed(int family, const char *text)
{
    std::vector<uint8_t> out(family == sys::af_inet ? 4 : 16, 0xAA);
    if (norv::numeric_text_to_inet_addr(family, text, out.data()) != 1)
        return {};
    return out;
}

TEST(NumericHost, StrictFormsAgreeWithTheSystem)
{
    struct row {
        int family;
        const char *text;
    };
    const row rows[] = {
        {sys::af_inet, "0.0.0.0"},
        {sys::af_inet, "127.0.0.1"},
        {sys::af_inet, "192.168.1.10"},
        {sys::af_inet, "255.255.255.255"},
        {sys::af_inet, "10.0.100.9"},
        {sys::af_inet6, "::"},
        {sys::af_inet6, "::1"},
        {sys::af_inet6, "1::"},
        {sys::af_inet6, "fe80::2:3"},
        {sys::af_inet6, "2001:db8::1"},
        {sys::af_inet6, "2001:DB8:0:0:0:0:0:FF"},
        {sys::af_inet6, "0000:0000:0000:0000:0000:0000:0000:0001"},
        {sys::af_inet6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {sys::af_inet6, "1:2:3:4:5:6:7::"},
        {sys::af_inet6, "::2:3:4:5:6:7:8"},
        {sys::af_inet6, "1:2:3::6:7:8"},
        {sys::af_inet6, "::ffff:192.0.2.1"},
        {sys::af_inet6, "::10.0.0.1"},
        {sys::af_inet6, "1:2:3:4:5:6:10.0.0.1"},
        {sys::af_inet6, "64:ff9b::1.2.3.4"},
    };
    for (const row &r : rows) {
        const std::vector<uint8_t> expected = system_numeric(r.family, r.text);
        ASSERT_FALSE(expected.empty()) << "the system refuses " << r.text;
        EXPECT_EQ(parsed(r.family, r.text), expected) << r.text;
    }
    EXPECT_EQ(parsed(sys::af_inet, "10.1.2.3"), (std::vector<uint8_t>{10, 1, 2, 3}));
    EXPECT_EQ(parsed(sys::af_inet6, "::ffff:192.0.2.1"),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1}));
}

TEST(NumericHost, NamesLegacyFormsAndMalformedTextAreRefused)
{
    struct row {
        int family;
        const char *text;
    };
    const row rows[] = {
        // Names, which only a resolver could turn into an address.
        {sys::af_inet, "localhost"},
        {sys::af_inet6, "localhost"},
        {sys::af_inet, "example.invalid"},
        // The legacy forms of inet_aton: fewer parts, hexadecimal, octal, a
        // single number, and leading zeros that it reads as octal.
        {sys::af_inet, "1.2.3"},
        {sys::af_inet, "127.1"},
        {sys::af_inet, "2130706433"},
        {sys::af_inet, "0x7f.0.0.1"},
        {sys::af_inet, "0x7f000001"},
        {sys::af_inet, "0177.0.0.1"},
        {sys::af_inet, "127.0.0.01"},
        {sys::af_inet, "00.0.0.0"},
        // Malformed dotted decimal.
        {sys::af_inet, "256.0.0.1"},
        {sys::af_inet, "1.2.3.4.5"},
        {sys::af_inet, "1..3.4"},
        {sys::af_inet, "1.2.3.4."},
        {sys::af_inet, ".1.2.3.4"},
        {sys::af_inet, "1.2.3.1000"},
        {sys::af_inet, " 1.2.3.4"},
        {sys::af_inet, "1.2.3.4 "},
        {sys::af_inet, "+1.2.3.4"},
        {sys::af_inet, "1.2.3.-4"},
        {sys::af_inet, ""},
        {sys::af_inet, "::1"},
        // Malformed IPv6, a zone suffix, and the other family.
        {sys::af_inet6, ""},
        {sys::af_inet6, ":"},
        {sys::af_inet6, ":::"},
        {sys::af_inet6, "1:::2"},
        {sys::af_inet6, "1::2::3"},
        {sys::af_inet6, ":1::2"},
        {sys::af_inet6, "1::2:"},
        {sys::af_inet6, "1:2:3:4:5:6:7"},
        {sys::af_inet6, "1:2:3:4:5:6:7:8:9"},
        {sys::af_inet6, "1:2:3:4::5:6:7:8"},
        {sys::af_inet6, "12345::1"},
        {sys::af_inet6, "g::1"},
        {sys::af_inet6, "::1%1"},
        {sys::af_inet6, "fe80::1%lo"},
        {sys::af_inet6, "::ffff:127.1"},
        {sys::af_inet6, "::ffff:0177.0.0.1"},
        {sys::af_inet6, "::1.2.3.4:5"},
        {sys::af_inet6, "1:2:3:4:5:6:7:1.2.3.4"},
        {sys::af_inet6, "1:2:3:4:5:6::1.2.3.4"},
        {sys::af_inet6, "::1234.1.2.3"},
        {sys::af_inet6, "127.0.0.1"},
        {99, "127.0.0.1"},
    };
    for (const row &r : rows) {
        uint8_t destination[16];
        std::memset(destination, 0xAA, sizeof destination);
        EXPECT_EQ(norv::numeric_text_to_inet_addr(r.family, r.text, destination), 0) << r.text;
        EXPECT_EQ(std::vector<uint8_t>(destination, destination + 16),
                  std::vector<uint8_t>(16, 0xAA))
            << r.text;
    }
    uint8_t destination[16] = {};
    EXPECT_EQ(norv::numeric_text_to_inet_addr(sys::af_inet, nullptr, destination), 0);
}

}  // namespace
