// Fuzz target: universal addresses of both families. Text to address: any
// text that converts must be numeric and give an address of the family's
// size that turns back into text and converts again to the same bytes.
// Address to text: fuzzed socket-address bytes give a text (or nothing)
// that converts back to the same host and port.
//
// Input: a mode byte (bit 0: IPv6, bit 1: address to text), then the text,
// or the length and bytes of a socket address.
#include <cstring>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/sys.h"
#include "fuzz_support.h"
#include "transport/address.h"

namespace {

namespace sys = norv::sys;

size_t size_of_family(int family)
{
    return family == sys::af_inet ? sizeof(sys::sockaddr_in4) : sizeof(sys::sockaddr_in6);
}

// Host and port of a socket address, the parts a universal address carries.
std::vector<uint8_t> host_and_port(int family, const uint8_t *bytes)
{
    if (family == sys::af_inet)
        return std::vector<uint8_t>(bytes + 2, bytes + 8);
    std::vector<uint8_t> out(bytes + 2, bytes + 4);
    out.insert(out.end(), bytes + 8, bytes + 24);
    return out;
}

void check_address(int family, const net_address *a)
{
    FUZZ_CHECK(a->bytes != nullptr);
    FUZZ_CHECK(a->len == size_of_family(family) && a->maxlen == a->len);
    uint16_t f;
    std::memcpy(&f, a->bytes, 2);
    FUZZ_CHECK(f == family);
}

// Only numeric host text is ever taken: digits and dots for IPv4; hex
// digits, colons and the dots of an IPv4 tail for IPv6. A name would mean
// that the resolver was asked.
bool numeric_only(int family, const std::string &text)
{
    const char *allowed = family == sys::af_inet ? "0123456789." : "0123456789abcdefABCDEF:.";
    return text.find_first_not_of(allowed) == std::string::npos;
}

void text_to_address(int family, const std::string &text)
{
    net_address *a = norv::uaddr_to_address_by_family(family, text.c_str());
    if (a == nullptr)
        return;
    FUZZ_CHECK(numeric_only(family, text));
    check_address(family, a);
    char *again = norv::address_to_uaddr_by_family(family, a);
    FUZZ_CHECK(again != nullptr);
    net_address *b = norv::uaddr_to_address_by_family(family, again);
    FUZZ_CHECK(b != nullptr);
    check_address(family, b);
    FUZZ_CHECK(std::memcmp(a->bytes, b->bytes, a->len) == 0);
    char *third = norv::address_to_uaddr_by_family(family, b);
    FUZZ_CHECK(third != nullptr && std::strcmp(again, third) == 0);
    norv::mem_free(third);
    norv::mem_free(again);
    norv::net_address_free(b);
    norv::net_address_free(a);
}

void address_to_text(int family, norv_fuzz::input_reader &in)
{
    uint32_t len = in.byte();
    std::vector<uint8_t> raw = in.take(len);
    // The family field is set, as every address the library formats has it.
    raw.resize(std::max<size_t>(raw.size(), 2));
    uint16_t f = static_cast<uint16_t>(family);
    std::memcpy(raw.data(), &f, 2);
    net_address a{static_cast<uint32_t>(raw.size()), static_cast<uint32_t>(raw.size()), raw.data()};
    if (len < 2)
        a.len = len;
    char *text = norv::address_to_uaddr_by_family(family, &a);
    if (a.len < size_of_family(family)) {
        // Too short to hold the family's address: nothing is read or made.
        FUZZ_CHECK(text == nullptr);
        return;
    }
    FUZZ_CHECK(text != nullptr);
    net_address *back = norv::uaddr_to_address_by_family(family, text);
    FUZZ_CHECK(back != nullptr);
    FUZZ_CHECK(host_and_port(family, back->bytes) == host_and_port(family, raw.data()));
    norv::net_address_free(back);
    norv::mem_free(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    norv_fuzz::host_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    norv_fuzz::input_reader in(data, size);
    const uint8_t mode = in.byte();
    const int family = (mode & 1) ? sys::af_inet6 : sys::af_inet;
    if (mode & 2) {
        address_to_text(family, in);
        return 0;
    }
    std::vector<uint8_t> raw = in.take(1024);
    std::string text(raw.begin(), raw.end());
    text = text.c_str();  // the library sees text up to the first NUL
    text_to_address(family, text);
    return 0;
}
