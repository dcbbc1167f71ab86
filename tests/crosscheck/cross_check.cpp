// The C half of the wire agreement with Remote Tea's classes (CrossCheck.java
// drives it):
//   cross_check encode   prints "name hex" for every case, encoded by the
//                        generated filters
//   cross_check decode   reads "name hex" lines (the Java encodings), decodes
//                        each with the generated filter into zeroed storage,
//                        compares it with the case of that name, encodes it
//                        again (the same bytes must come out), frees it with
//                        xdr_free, and prints "ok name" or what differs
// Exit status 0 when every case encoded, or every line agreed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "every_cases.h"
#include "norv_kit.h"
#include "support/hex_bytes.h"

namespace {

using norv_test::every_case;

constexpr uint32_t buffer_size = 1 << 16;

// The value's encoding, or nothing when the filter fails.
bool encode(const every_case &c, const void *value, std::vector<unsigned char> &out)
{
    out.assign(buffer_size, 0);
    xdr_stream stream;
    xdrmem_create(&stream, out.data(), buffer_size, XD_ENCODE);
    bool ok = c.filter(&stream, const_cast<void *>(value)) != 0;
    out.resize(xdr_getpos(&stream));
    xdr_destroy(&stream);
    return ok;
}

std::string hex_text(const std::vector<unsigned char> &bytes)
{
    std::string text;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

int encode_all()
{
    int failures = 0;
    std::vector<unsigned char> bytes;
    for (const every_case &c : norv_test::every_cases()) {
        if (!encode(c, c.value, bytes)) {
            std::fprintf(stderr, "%s: the generated filter failed to encode\n", c.name.c_str());
            ++failures;
            continue;
        }
        std::printf("%s %s\n", c.name.c_str(), hex_text(bytes).c_str());
    }
    return failures == 0 ? 0 : 1;
}

// "" when the bytes decode to the case's value and encode back to themselves.
std::string agree(const every_case &c, std::vector<unsigned char> bytes)
{
    // Decoding starts from zeroed storage, as the filters require.
    void *value = std::calloc(1, c.size);
    xdr_stream stream;
    xdrmem_create(&stream, bytes.data(), static_cast<uint32_t>(bytes.size()), XD_DECODE);
    std::string fault;
    if (!c.filter(&stream, value)) {
        fault = "the generated filter failed to decode";
    } else if (xdr_getpos(&stream) != bytes.size()) {
        fault = "decoded " + std::to_string(xdr_getpos(&stream)) + " of " +
                std::to_string(bytes.size()) + " bytes";
    } else if (std::string d = c.differ(c.value, value); !d.empty()) {
        fault = "decoded to another value: " + d;
    } else {
        std::vector<unsigned char> again;
        if (!encode(c, value, again))
            fault = "the decoded value does not encode";
        else if (again != bytes)
            fault = "encodes again as " + hex_text(again);
    }
    xdr_destroy(&stream);
    xdr_free(c.filter, value);
    std::free(value);
    return fault;
}

int decode_all()
{
    int failures = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        size_t space = line.find(' ');
        std::string name = line.substr(0, space);
        std::string text = space == std::string::npos ? "" : line.substr(space + 1);
        if (name.empty())
            continue;
        const every_case *c = nullptr;
        for (const every_case &known : norv_test::every_cases())
            if (known.name == name)
                c = &known;
        std::string fault = c ? agree(*c, norv_test::hex(text)) : "no such case in C";
        if (fault.empty()) {
            std::printf("ok %s\n", name.c_str());
        } else {
            std::printf("%s: %s\n", name.c_str(), fault.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string verb = argc == 2 ? argv[1] : "";
    if (verb == "encode")
        return encode_all();
    if (verb == "decode")
        return decode_all();
    std::fprintf(stderr, "usage: cross_check encode|decode\n");
    return 2;
}
