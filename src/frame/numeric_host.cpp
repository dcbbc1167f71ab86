// Numeric host text to address bytes, without the system resolver: the
// strict forms that a universal address may carry. Host text that arrives
// from the network is parsed here, so that a peer can neither make the
// library look up names it chooses nor pass a legacy form (one, two or
// three parts, hexadecimal, octal) that readers disagree about.
#include "frame/shims.h"

#include <cstring>

namespace norv {

namespace {

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly four dotted-decimal octets over [text, end). A leading zero is
// refused, since the legacy readers take it for octal.
bool parse_ipv4(const char *text, const char *end, uint8_t out[4])
{
    const char *at = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at == end || *at != '.')
                return false;
            ++at;
        }
        const char *start = at;
        uint32_t value = 0;
        while (at != end && is_decimal(*at) && at - start < 3) {
            value = value * 10 + static_cast<uint32_t>(*at - '0');
            ++at;
        }
        const auto digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && *start == '0'))
            return false;
        if (at != end && is_decimal(*at))
            return false;  // a fourth digit
        out[part] = static_cast<uint8_t>(value);
    }
    return at == end;
}

// RFC 4291 section 2.2: eight groups of one to four hexadecimal digits, at
// most one "::" standing for one or more zero groups, and optionally the
// last 32 bits as dotted-decimal octets. No zone suffix: a universal address
// carries none, and the scope comes from the address it was learnt at.
bool parse_ipv6(const char *text, uint8_t out[16])
{
    const char *end = text + std::strlen(text);
    uint8_t groups[16] = {};
    int filled = 0;  // bytes of groups written
    int gap = -1;    // byte position of "::", or -1
    const char *at = text;
    if (at != end && *at == ':') {
        if (at + 1 == end || at[1] != ':')
            return false;
        gap = 0;
        at += 2;
    }
    while (at != end) {
        if (filled == 16)
            return false;
        const char *start = at;
        uint32_t value = 0;
        while (at != end && hex_value(*at) >= 0 && at - start < 4) {
            value = (value << 4) | static_cast<uint32_t>(hex_value(*at));
            ++at;
        }
        if (at != end && *at == '.') {
            // The embedded IPv4 tail ends the text.
            if (filled > 12 || !parse_ipv4(start, end, groups + filled))
                return false;
            filled += 4;
            at = end;
            break;
        }
        if (at == start || (at != end && hex_value(*at) >= 0))
            return false;  // an empty group or a fifth digit
        groups[filled++] = static_cast<uint8_t>(value >> 8);
        groups[filled++] = static_cast<uint8_t>(value & 0xFF);
        if (at == end)
            break;
        if (*at != ':')
            return false;
        ++at;
        if (at != end && *at == ':') {
            if (gap >= 0)
                return false;
            gap = filled;
            ++at;
        } else if (at == end) {
            return false;  // a single trailing colon
        }
    }
    if (gap < 0) {
        if (filled != 16)
            return false;
    } else {
        if (filled == 16)
            return false;  // "::" must stand for at least one group
        const int tail = filled - gap;
        std::memmove(groups + 16 - tail, groups + gap, static_cast<size_t>(tail));
        std::memset(groups + gap, 0, static_cast<size_t>(16 - tail - gap));
    }
    std::memcpy(out, groups, 16);
    return true;
}

}  // namespace

int numeric_text_to_inet_addr(int family, const char *text, void *destination)
{
    if (text == nullptr || destination == nullptr)
        return 0;
    if (family == sys::af_inet) {
        uint8_t bytes[4];
        if (!parse_ipv4(text, text + std::strlen(text), bytes))
            return 0;
        std::memcpy(destination, bytes, sizeof bytes);
        return 1;
    }
    if (family == sys::af_inet6) {
        uint8_t bytes[16];
        if (!parse_ipv6(text, bytes))
            return 0;
        std::memcpy(destination, bytes, sizeof bytes);
        return 1;
    }
    return 0;
}

}  // namespace norv
