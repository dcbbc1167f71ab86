// Tests of the integer filters: the unit each writes and the value it
// stores, at the object's own width, in all directions; xdr_void and
// xdr_free.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "xdr/xdr.h"

namespace {

// Checks each integer filter by running it over a memory stream and comparing both ends byte for
// byte: the four wire bytes and the object in memory. A case pairs a filter, looked up by name in
// one shared table, with an object value and a unit. Encode cases turn the value into the unit and
// decode cases turn the unit into the value. The closing tests take no parameters: one loops over
// the whole table with short streams, an unknown direction and freeing, the other covers xdr_void.
struct integer_filter {
    const char *name;
    xdr_filter filter;
    size_t width;  // bytes of the object in memory
};

const integer_filter all_filters[] = {
    {"xdr_int", xdr_int, 4},
    {"xdr_u_int", xdr_u_int, 4},
    {"xdr_long", xdr_long, 4},
    {"xdr_u_long", xdr_u_long, 4},
    {"xdr_unsigned32", norv::xdr_unsigned32, 4},
    {"xdr_enumeration", norv::xdr_enumeration, 4},
    {"xdr_bool", xdr_bool, 4},
    {"xdr_short", xdr_short, 2},
    {"xdr_u_short", xdr_u_short, 2},
    {"xdr_char", xdr_char, 1},
    {"xdr_u_char", xdr_u_char, 1},
};

// The object lives at the start of a sentinel-filled slot, so a filter that
// writes more than its width is caught.
struct object_slot {
    // Objects are at most 4 bytes wide, so at least four sentinel bytes follow any of them.
    unsigned char bytes[8];
    explicit object_slot(int64_t value, size_t width)
    {
        // The fill must come before the copy. It also makes two slots built from the same value
        // and width equal in all 8 bytes, which the tests rely on when they compare whole slots.
        std::memset(bytes, 0xA5, sizeof bytes);
        if (width == 1) {
            // Narrowing keeps the low bits, so signed and unsigned objects share one path: 255 and
            // -1 both store the byte 0xFF.
            auto v = static_cast<int8_t>(value);
            std::memcpy(bytes, &v, 1);
        } else if (width == 2) {
            auto v = static_cast<int16_t>(value);
            std::memcpy(bytes, &v, 2);
        } else {
            // Any width other than 1 or 2 ends up here as a 4-byte object.
            auto v = static_cast<int32_t>(value);
            std::memcpy(bytes, &v, 4);
        }
    }
    bool tail_untouched(size_t width) const
    {
        for (size_t i = width; i < sizeof bytes; ++i)
            if (bytes[i] != 0xA5)
                return false;
        return true;
    }
};

struct integer_case {
    integer_filter filter;
    // Input when encoding, expected result when decoding. 64 bits hold both INT32_MIN and
    // 0xFFFFFFFF unchanged.
    int64_t memory;  // the object's value (truncated to its width)
    uint32_t unit;   // the unit on the wire
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// integer_case. std::hex stays in force once set, which is why the memory value is printed before
// it.
void PrintTo(const integer_case &c, std::ostream *out)
{
    *out << c.filter.name << " memory " << c.memory << " unit 0x" << std::hex << c.unit;
}

// Compares the text, not the pointers. A misspelt name throws while the case lists are being
// built, not inside a test body.
const integer_filter &by_name(const char *name)
{
    for (const auto &f : all_filters)
        if (std::strcmp(f.name, name) == 0)
            return f;
    throw std::invalid_argument(name);
}

std::array<unsigned char, 4> big_endian(uint32_t unit)
{
    // Shifting makes the result independent of the host's byte order: 0x01020304 gives 1, 2, 3, 4.
    return {static_cast<unsigned char>(unit >> 24), static_cast<unsigned char>(unit >> 16),
            static_cast<unsigned char>(unit >> 8), static_cast<unsigned char>(unit)};
}

class IntegerEncode : public ::testing::TestWithParam<integer_case> {};

TEST_P(IntegerEncode, WritesOneBigEndianUnit)
{
    const integer_case &c = GetParam();
    object_slot object(c.memory, c.filter.width);
    // Room for two units, so a filter that writes past its first unit hits 0xEE bytes instead of
    // the stream's end.
    alignas(4) unsigned char wire[8];
    std::memset(wire, 0xEE, sizeof wire);
    xdr_stream stream;
    norv::xdr_memory_create(&stream, wire, sizeof wire, XD_ENCODE);
    ASSERT_TRUE(c.filter.filter(&stream, object.bytes));
    EXPECT_EQ(stream.ops->get_position(&stream), 4u);
    EXPECT_EQ(big_endian(c.unit),
              (std::array<unsigned char, 4>{wire[0], wire[1], wire[2], wire[3]}));
    EXPECT_EQ(wire[4], 0xEE);
    // Encoding leaves the object alone.
    EXPECT_EQ(0, std::memcmp(object.bytes, object_slot(c.memory, c.filter.width).bytes, 8));
}

// The short and char rows pin down the widening: short -32768 is 0x8000 in memory and goes out
// sign-extended as 0xFFFF8000, while u_short 0xFFFF is zero-extended to 0x0000FFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerEncode,
    ::testing::Values(integer_case{by_name("xdr_int"), -1, 0xFFFFFFFFu},
                      integer_case{by_name("xdr_int"), INT32_MIN, 0x80000000u},
                      integer_case{by_name("xdr_u_int"), 0xDEADBEEF, 0xDEADBEEFu},
                      integer_case{by_name("xdr_long"), -2, 0xFFFFFFFEu},
                      integer_case{by_name("xdr_u_long"), 0x01020304, 0x01020304u},
                      integer_case{by_name("xdr_unsigned32"), 0xFFFFFFFF, 0xFFFFFFFFu},
                      integer_case{by_name("xdr_enumeration"), 3, 3u},
                      integer_case{by_name("xdr_bool"), 5, 1u},
                      integer_case{by_name("xdr_bool"), -1, 1u},
                      integer_case{by_name("xdr_bool"), 0, 0u},
                      integer_case{by_name("xdr_short"), -32768, 0xFFFF8000u},
                      integer_case{by_name("xdr_short"), 0x7FFF, 0x00007FFFu},
                      integer_case{by_name("xdr_u_short"), 0xFFFF, 0x0000FFFFu},
                      integer_case{by_name("xdr_char"), -1, 0xFFFFFFFFu},
                      integer_case{by_name("xdr_char"), 0x41, 0x41u},
                      integer_case{by_name("xdr_u_char"), 255, 0x000000FFu}));

class IntegerDecode : public ::testing::TestWithParam<integer_case> {};

// Decoding stores the unit at the object's width, truncated without a range
// check; bool is normalised to 0 or 1.
TEST_P(IntegerDecode, StoresTheUnitAtTheObjectsWidth)
{
    const integer_case &c = GetParam();
    auto wire = big_endian(c.unit);
    alignas(4) unsigned char buffer[4];
    std::memcpy(buffer, wire.data(), 4);
    xdr_stream stream;
    norv::xdr_memory_create(&stream, buffer, 4, XD_DECODE);
    // The starting value 0x5A matches no expected result, so a filter that reports success without
    // storing anything fails the comparison.
    object_slot object(0x5A, c.filter.width);
    ASSERT_TRUE(c.filter.filter(&stream, object.bytes));
    // A whole unit is consumed even when the object is only 1 or 2 bytes wide.
    EXPECT_EQ(stream.remaining, 0u);
    object_slot expected(c.memory, c.filter.width);
    EXPECT_EQ(0, std::memcmp(object.bytes, expected.bytes, c.filter.width));
    EXPECT_TRUE(object.tail_untouched(c.filter.width));
}

// Truncation keeps the low bits: 0x00018000 leaves 0x8000, which is -32768 as a short. The bool
// row with 0x80000000 shows that the whole unit is tested, since its low bytes are all zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerDecode,
    ::testing::Values(integer_case{by_name("xdr_int"), INT32_MIN, 0x80000000u},
                      integer_case{by_name("xdr_u_int"), 0xFFFFFFFE, 0xFFFFFFFEu},
                      integer_case{by_name("xdr_long"), -7, 0xFFFFFFF9u},
                      integer_case{by_name("xdr_u_long"), 0x80000001, 0x80000001u},
                      integer_case{by_name("xdr_unsigned32"), 0x00C0FFEE, 0x00C0FFEEu},
                      integer_case{by_name("xdr_enumeration"), -1, 0xFFFFFFFFu},
                      integer_case{by_name("xdr_bool"), 1, 7u},
                      integer_case{by_name("xdr_bool"), 1, 0x80000000u},
                      integer_case{by_name("xdr_bool"), 0, 0u},
                      integer_case{by_name("xdr_short"), -32768, 0x00018000u},
                      integer_case{by_name("xdr_u_short"), 65535, 0xFFFFFFFFu},
                      integer_case{by_name("xdr_u_short"), 0x1234, 0xABCD1234u},
                      integer_case{by_name("xdr_char"), -1, 0x000001FFu},
                      integer_case{by_name("xdr_u_char"), 0x80, 0xFFFFFF80u}));

TEST(IntegerFilters, FailuresLeaveObjectAndStreamAlone)
{
    for (const auto &f : all_filters) {
        SCOPED_TRACE(f.name);
        alignas(4) unsigned char buffer[4] = {1, 2, 3, 4};
        xdr_stream stream;

        // Three bytes cannot hold a unit, in either direction.
        norv::xdr_memory_create(&stream, buffer, 3, XD_DECODE);
        object_slot object(0x33, f.width);
        EXPECT_FALSE(f.filter(&stream, object.bytes));
        EXPECT_EQ(0, std::memcmp(object.bytes, object_slot(0x33, f.width).bytes, 8));
        EXPECT_EQ(stream.remaining, 3u);
        // Reuses the same stream, which works because the failed decode left its 3 bytes
        // unconsumed.
        stream.direction = XD_ENCODE;
        EXPECT_FALSE(f.filter(&stream, object.bytes));
        // Compares all four bytes, including the one beyond the 3 the stream was given.
        EXPECT_EQ(0, std::memcmp(buffer, "\1\2\3\4", 4));

        // An unknown direction fails without touching anything.
        norv::xdr_memory_create(&stream, buffer, 4, static_cast<xdr_direction>(3));
        // A full unit is available this time, so lack of room cannot be the cause of the failure.
        EXPECT_FALSE(f.filter(&stream, object.bytes));
        EXPECT_EQ(stream.remaining, 4u);
        EXPECT_EQ(0, std::memcmp(object.bytes, object_slot(0x33, f.width).bytes, 8));

        // Freeing succeeds and changes nothing; xdr_free's stream has no
        // operations to call.
        EXPECT_TRUE(xdr_free(f.filter, object.bytes));
        EXPECT_EQ(0, std::memcmp(object.bytes, object_slot(0x33, f.width).bytes, 8));
    }
}

TEST(IntegerFilters, VoidMovesNothingInAnyDirection)
{
    alignas(4) unsigned char buffer[4];
    xdr_stream stream;
    // The stream has zero bytes, so moving even one unit would fail. Direction 3, which the other
    // filters refuse, is accepted here.
    for (int direction : {0, 1, 2, 3}) {
        norv::xdr_memory_create(&stream, buffer, 0, static_cast<xdr_direction>(direction));
        EXPECT_TRUE(xdr_void(&stream, nullptr));
    }
    // With no stream at all, success requires that xdr_void never reads through its arguments.
    EXPECT_TRUE(xdr_void(nullptr, nullptr));
    EXPECT_TRUE(xdr_free(xdr_void, nullptr));
}

}  // namespace
