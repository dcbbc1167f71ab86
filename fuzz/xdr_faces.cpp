// Fuzz target: the library's filters and the host kit's, fed the same bytes.
// Both compile one XDR and AUTH_SYS core under faces of their own (the
// allocator, the out-of-memory notice, the nesting bound, the stamp and the
// authenticator's blocks); nothing in a face may change what a filter
// decodes, refuses, consumes, encodes or frees. So for every operation both
// faces must agree on the result, on the bytes consumed, on the value
// decoded (lengths and counts after a failure included), on the bytes the
// value encodes back to, and on the free pass, which must leave none of
// the kit's blocks behind. The faces' options that do differ (the library
// prints "xdr_...: out of memory", the kit says nothing) are not reached:
// no allocation fails here.
//
// Input: records of an operation byte (its low seven bits pick the
// operation), a maximum (4 bytes), a length byte and that many wire bytes,
// until the input ends.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
extern "C" {
#include "kit_internal.h"  // the kit's opaque_auth filter; a C header without a guard for C++
}
#include "kit_test_hooks.h"
#include "norv_kit.h"
#include "rpc/messages.h"
#include "xdr/xdr.h"

namespace {

using norv_fuzz::input_reader;

// A memory stream of each face over its own copy of the bytes.
struct face_streams {
    std::vector<uint8_t> lib_bytes, kit_bytes;
    xdr_stream lib{}, kit{};
    face_streams(const std::vector<uint8_t> &wire, xdr_direction direction)
        : lib_bytes(wire), kit_bytes(wire)
    {
        norv::xdr_memory_create(&lib, lib_bytes.data(), static_cast<uint32_t>(lib_bytes.size()),
                                direction);
        xdrmem_create(&kit, kit_bytes.data(), static_cast<uint32_t>(kit_bytes.size()), direction);
    }
    void same_position() const
    {
        FUZZ_CHECK(lib.ops->get_position(const_cast<xdr_stream *>(&lib)) ==
                   kit.ops->get_position(const_cast<xdr_stream *>(&kit)));
        FUZZ_CHECK(lib.remaining == kit.remaining);
    }
};

std::vector<uint8_t> encoded(xdr_stream &s, const std::vector<uint8_t> &buffer)
{
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + s.ops->get_position(&s));
}

// Encodes a value with both faces' filter into buffers of the wire's size
// and checks they agree.
template <typename Encode>
void same_encoding(size_t size, Encode encode)
{
    std::vector<uint8_t> zeros(size + 8, 0);
    face_streams out(zeros, XD_ENCODE);
    norv_bool lib_ok = encode(&out.lib, true);
    norv_bool kit_ok = encode(&out.kit, false);
    FUZZ_CHECK(lib_ok == kit_ok);
    out.same_position();
    FUZZ_CHECK(encoded(out.lib, out.lib_bytes) == encoded(out.kit, out.kit_bytes));
}

xdr_stream free_stream()
{
    xdr_stream s{};
    s.direction = XD_FREE;
    return s;
}

void bytes_case(const std::vector<uint8_t> &wire, uint32_t maximum)
{
    face_streams in(wire, XD_DECODE);
    uint8_t *lib_data = nullptr, *kit_data = nullptr;
    uint32_t lib_length = 7, kit_length = 7;
    norv_bool lib_ok = norv::xdr_bytes(&in.lib, &lib_data, &lib_length, maximum);
    norv_bool kit_ok = xdr_bytes(&in.kit, &kit_data, &kit_length, maximum);
    FUZZ_CHECK(lib_ok == kit_ok);
    in.same_position();
    FUZZ_CHECK(lib_length == kit_length);
    FUZZ_CHECK((lib_data == nullptr) == (kit_data == nullptr));
    if (lib_data != nullptr)
        FUZZ_CHECK(std::memcmp(lib_data, kit_data, lib_length) == 0);
    if (lib_ok) {
        same_encoding(wire.size(), [&](xdr_stream *s, bool lib) {
            return lib ? norv::xdr_bytes(s, &lib_data, &lib_length, maximum)
                       : xdr_bytes(s, &kit_data, &kit_length, maximum);
        });
    }
    xdr_stream f = free_stream();
    FUZZ_CHECK(norv::xdr_bytes(&f, &lib_data, &lib_length, maximum) ==
               xdr_bytes(&f, &kit_data, &kit_length, maximum));
    FUZZ_CHECK(lib_data == nullptr && kit_data == nullptr);
}

void string_case(const std::vector<uint8_t> &wire, uint32_t maximum)
{
    face_streams in(wire, XD_DECODE);
    char *lib_text = nullptr, *kit_text = nullptr;
    norv_bool lib_ok = norv::xdr_string(&in.lib, &lib_text, maximum);
    norv_bool kit_ok = xdr_string(&in.kit, &kit_text, maximum);
    FUZZ_CHECK(lib_ok == kit_ok);
    in.same_position();
    FUZZ_CHECK((lib_text == nullptr) == (kit_text == nullptr));
    if (lib_text != nullptr)
        FUZZ_CHECK(std::strcmp(lib_text, kit_text) == 0);
    if (lib_ok) {
        same_encoding(wire.size(), [&](xdr_stream *s, bool lib) {
            return lib ? norv::xdr_string(s, &lib_text, maximum)
                       : xdr_string(s, &kit_text, maximum);
        });
    }
    // The free pass releases the string whatever maximum it is given.
    xdr_stream f = free_stream();
    FUZZ_CHECK(norv::xdr_string(&f, &lib_text, 0) == xdr_string(&f, &kit_text, 0));
    FUZZ_CHECK(lib_text == nullptr && kit_text == nullptr);
}

// Counted arrays of integers and of strings (elements that own memory).
void array_case(const std::vector<uint8_t> &wire, uint32_t maximum, bool of_strings)
{
    face_streams in(wire, XD_DECODE);
    void *lib_items = nullptr, *kit_items = nullptr;
    uint32_t lib_count = 9, kit_count = 9;
    uint32_t size = of_strings ? sizeof(char *) : sizeof(int32_t);
    xdr_filter lib_element = of_strings ? norv::xdr_unbounded_string : xdr_int;
    xdr_filter kit_element = of_strings ? xdr_wrapstring : xdr_int;
    norv_bool lib_ok = norv::xdr_array(&in.lib, &lib_items, &lib_count, maximum, size, lib_element);
    norv_bool kit_ok = xdr_array(&in.kit, &kit_items, &kit_count, maximum, size, kit_element);
    FUZZ_CHECK(lib_ok == kit_ok);
    in.same_position();
    FUZZ_CHECK(lib_count == kit_count);
    FUZZ_CHECK((lib_items == nullptr) == (kit_items == nullptr));
    if (lib_items != nullptr) {
        for (uint32_t i = 0; i < lib_count; ++i) {
            if (of_strings) {
                const char *a = static_cast<char **>(lib_items)[i];
                const char *b = static_cast<char **>(kit_items)[i];
                FUZZ_CHECK((a == nullptr) == (b == nullptr));
                FUZZ_CHECK(a == nullptr || std::strcmp(a, b) == 0);
            } else {
                FUZZ_CHECK(static_cast<int32_t *>(lib_items)[i] ==
                           static_cast<int32_t *>(kit_items)[i]);
            }
        }
    }
    if (lib_ok) {
        same_encoding(wire.size(), [&](xdr_stream *s, bool lib) {
            return lib ? norv::xdr_array(s, &lib_items, &lib_count, maximum, size, lib_element)
                       : xdr_array(s, &kit_items, &kit_count, maximum, size, kit_element);
        });
    }
    xdr_stream f = free_stream();
    FUZZ_CHECK(norv::xdr_array(&f, &lib_items, &lib_count, maximum, size, lib_element) ==
               xdr_array(&f, &kit_items, &kit_count, maximum, size, kit_element));
    FUZZ_CHECK(lib_items == nullptr && kit_items == nullptr);
}

void opaque_auth_case(const std::vector<uint8_t> &wire)
{
    face_streams in(wire, XD_DECODE);
    opaque_auth lib_auth{}, kit_auth{};
    norv_bool lib_ok = norv::xdr_opaque_auth(&in.lib, &lib_auth);
    norv_bool kit_ok = kit_xdr_opaque_auth(&in.kit, &kit_auth);
    FUZZ_CHECK(lib_ok == kit_ok);
    in.same_position();
    // The flavour may hold any 32-bit value, which C++ may not load as the
    // enumeration: compared as bytes.
    FUZZ_CHECK(std::memcmp(&lib_auth.flavor, &kit_auth.flavor, sizeof lib_auth.flavor) == 0);
    FUZZ_CHECK(lib_auth.length == kit_auth.length);
    FUZZ_CHECK((lib_auth.body == nullptr) == (kit_auth.body == nullptr));
    if (lib_auth.body != nullptr)
        FUZZ_CHECK(std::memcmp(lib_auth.body, kit_auth.body, lib_auth.length) == 0);
    if (lib_ok) {
        same_encoding(wire.size(), [&](xdr_stream *s, bool lib) {
            return lib ? norv::xdr_opaque_auth(s, &lib_auth) : kit_xdr_opaque_auth(s, &kit_auth);
        });
    }
    xdr_stream f = free_stream();
    FUZZ_CHECK(norv::xdr_opaque_auth(&f, &lib_auth) == kit_xdr_opaque_auth(&f, &kit_auth));
}

// A chain of references through a union: arm 1 holds a reference to the
// next link, any other value ends the chain. Each face's filter reaches
// only its own face's reference, so the nesting bounds meet here; the
// chain's depth comes from the input.
struct link {
    int32_t tag;
    link *next;
};

norv_bool NORV_CALL lib_link(xdr_stream *s, void *object);
norv_bool NORV_CALL kit_link(xdr_stream *s, void *object);

norv_bool NORV_CALL lib_next(xdr_stream *s, void *object)
{
    return norv::xdr_reference(s, object, sizeof(link), lib_link);
}

norv_bool NORV_CALL kit_next(xdr_stream *s, void *object)
{
    return xdr_reference(s, object, sizeof(link), kit_link);
}

const norv::xdr_union_arm lib_arms[] = {{1, lib_next}, {-1, nullptr}};
const xdr_discrim kit_arms[] = {{1, kit_next}, {-1, nullptr}};

norv_bool NORV_CALL lib_link(xdr_stream *s, void *object)
{
    auto *l = static_cast<link *>(object);
    return norv::xdr_discriminated_union(s, &l->tag, &l->next, lib_arms, xdr_void);
}

norv_bool NORV_CALL kit_link(xdr_stream *s, void *object)
{
    auto *l = static_cast<link *>(object);
    return xdr_union(s, &l->tag, &l->next, kit_arms, xdr_void);
}

uint32_t chain_length(const link *l)
{
    uint32_t n = 0;
    for (; l != nullptr && l->tag == 1; l = l->next)
        ++n;
    return n;
}

void chain_case(uint32_t depth, uint32_t end_tag)
{
    std::vector<uint8_t> wire;
    auto put = [&](uint32_t unit) {
        for (int shift = 24; shift >= 0; shift -= 8)
            wire.push_back(static_cast<uint8_t>(unit >> shift));
    };
    for (uint32_t i = 0; i < depth; ++i)
        put(1);
    put(end_tag);
    face_streams in(wire, XD_DECODE);
    link lib_root{}, kit_root{};
    norv_bool lib_ok = lib_link(&in.lib, &lib_root);
    norv_bool kit_ok = kit_link(&in.kit, &kit_root);
    FUZZ_CHECK(lib_ok == kit_ok);
    in.same_position();
    FUZZ_CHECK(chain_length(&lib_root) == chain_length(&kit_root));
    if (lib_ok) {
        same_encoding(wire.size(), [&](xdr_stream *s, bool lib) {
            return lib ? lib_link(s, &lib_root) : kit_link(s, &kit_root);
        });
    }
    FUZZ_CHECK(xdr_free(lib_link, &lib_root) == xdr_free(kit_link, &kit_root));
}

void fixed_opaque_case(const std::vector<uint8_t> &wire, uint32_t length)
{
    face_streams in(wire, XD_DECODE);
    std::vector<uint8_t> lib_out(length + 1, 0xEE), kit_out(length + 1, 0xEE);
    FUZZ_CHECK(norv::xdr_fixed_opaque(&in.lib, lib_out.data(), length) ==
               xdr_opaque(&in.kit, kit_out.data(), length));
    in.same_position();
    FUZZ_CHECK(lib_out == kit_out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    norv_fuzz::host_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input_reader in(data, size);
    long live_before = kit_watch()->live;
    while (in.left() > 0) {
        uint8_t op = in.byte();
        uint32_t maximum = in.u32();
        std::vector<uint8_t> wire = in.take(in.byte());
        // Lengths near the maximum are the interesting ones; a small maximum
        // keeps them within reach of short inputs.
        uint32_t small = maximum % 64;
        // The top bit picks the full maximum for arrays.
        switch ((op & 0x7F) % 9) {
        case 0:
            bytes_case(wire, maximum);
            break;
        case 1:
            bytes_case(wire, small);
            break;
        case 2:
            string_case(wire, maximum);
            break;
        case 3:
            string_case(wire, small);
            break;
        case 4:
            array_case(wire, op & 0x80 ? maximum : small, false);
            break;
        case 5:
            array_case(wire, op & 0x80 ? maximum : small, true);
            break;
        case 6:
            opaque_auth_case(wire);
            break;
        case 7:
            chain_case(maximum % 10100, maximum >> 24);
            break;
        default:
            fixed_opaque_case(wire, small);
            break;
        }
    }
    FUZZ_CHECK(kit_watch()->live == live_before);
    return 0;
}
