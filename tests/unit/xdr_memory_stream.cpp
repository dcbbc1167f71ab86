// Tests of the memory stream: big-endian units in both variants, bounds that
// leave the stream and the buffer untouched on failure, positions and inline
// access.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "xdr/xdr.h"

namespace {

// A buffer whose usable part starts at a chosen offset from a 4-byte
// boundary, so a test picks the stream variant through the address.
struct offset_buffer {
    alignas(8) unsigned char storage[64];
    unsigned char *at(unsigned offset) { return storage + offset; }
};

uint32_t end_offset(const xdr_stream &stream)
{
    return stream.ops->get_position(const_cast<xdr_stream *>(&stream)) + stream.remaining;
}

class MemoryStreamAtOffset : public ::testing::TestWithParam<unsigned> {};

// Both variants must write and read the same big-endian bytes; the position
// plus remaining stays at the buffer's end throughout.
TEST_P(MemoryStreamAtOffset, UnitsAreBigEndianInBothVariants)
{
    offset_buffer buffer;
    std::memset(buffer.storage, 0xEE, sizeof buffer.storage);
    unsigned char *data = buffer.at(GetParam());
    xdr_stream stream;
    norv::xdr_memory_create(&stream, data, 12, XD_ENCODE);
    const int32_t values[3] = {0x01020304, -2, static_cast<int32_t>(0x80000000u)};
    for (int32_t value : values) {
        ASSERT_TRUE(stream.ops->put_long(&stream, &value));
        EXPECT_EQ(end_offset(stream), 12u);
    }
    const unsigned char expected[12] = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(data, expected, 12));
    EXPECT_EQ(data[12], 0xEE) << "wrote past the end";

    norv::xdr_memory_create(&stream, data, 12, XD_DECODE);
    for (int32_t value : values) {
        int32_t got = 0;
        ASSERT_TRUE(stream.ops->get_long(&stream, &got));
        EXPECT_EQ(got, value);
    }
    EXPECT_EQ(stream.remaining, 0u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, MemoryStreamAtOffset, ::testing::Values(0u, 1u, 2u, 3u));

// A full or exhausted stream fails the next operation and changes nothing:
// not the position, not remaining, not the caller's value or buffer.
TEST(MemoryStream, FailedOperationsChangeNothing)
{
    for (unsigned offset : {0u, 2u}) {
        SCOPED_TRACE(offset);
        offset_buffer buffer;
        unsigned char *data = buffer.at(offset);
        std::memset(buffer.storage, 0xEE, sizeof buffer.storage);
        xdr_stream stream;
        norv::xdr_memory_create(&stream, data, 6, XD_ENCODE);

        int32_t value = 0x11223344;
        ASSERT_TRUE(stream.ops->put_long(&stream, &value));
        EXPECT_FALSE(stream.ops->put_long(&stream, &value));
        EXPECT_EQ(stream.ops->get_position(&stream), 4u);
        EXPECT_EQ(stream.remaining, 2u);
        const unsigned char three[3] = {9, 9, 9};
        EXPECT_FALSE(stream.ops->put_bytes(&stream, three, 3));
        EXPECT_EQ(stream.ops->get_position(&stream), 4u);
        EXPECT_EQ(data[4], 0xEE);
        EXPECT_EQ(data[5], 0xEE);

        // Decoding: the 2 bytes left cannot make a unit or a 3-byte copy.
        stream.ops->set_position(&stream, 0);
        int32_t got = 0;
        ASSERT_TRUE(stream.ops->get_long(&stream, &got));
        EXPECT_EQ(got, 0x11223344);
        got = 77;
        EXPECT_FALSE(stream.ops->get_long(&stream, &got));
        EXPECT_EQ(got, 77);
        unsigned char out[3] = {1, 2, 3};
        EXPECT_FALSE(stream.ops->get_bytes(&stream, out, 3));
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(stream.ops->get_position(&stream), 4u);
        EXPECT_EQ(stream.remaining, 2u);
    }
}

TEST(MemoryStream, ByteCopiesIncludingEmptyAndOverlapping)
{
    alignas(4) unsigned char data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    xdr_stream stream;
    norv::xdr_memory_create(&stream, data, sizeof data, XD_ENCODE);

    // A count of 0 succeeds with any address and moves nothing.
    EXPECT_TRUE(stream.ops->put_bytes(&stream, nullptr, 0));
    EXPECT_TRUE(stream.ops->get_bytes(&stream, nullptr, 0));
    EXPECT_EQ(stream.ops->get_position(&stream), 0u);
    EXPECT_EQ(stream.remaining, 8u);

    // The source overlaps the destination one byte ahead.
    ASSERT_TRUE(stream.ops->put_bytes(&stream, data + 1, 6));
    EXPECT_EQ(0, std::memcmp(data, "bcdefggh", 8));
    ASSERT_TRUE(stream.ops->put_bytes(&stream, "XY", 2));
    EXPECT_EQ(0, std::memcmp(data, "bcdefgXY", 8));
    EXPECT_TRUE(stream.ops->put_bytes(&stream, "Z", 0));
    EXPECT_FALSE(stream.ops->put_bytes(&stream, "Z", 1));

    stream.ops->set_position(&stream, 2);
    unsigned char out[4];
    ASSERT_TRUE(stream.ops->get_bytes(&stream, out, 4));
    EXPECT_EQ(0, std::memcmp(out, "defg", 4));
    EXPECT_EQ(stream.remaining, 2u);
}

TEST(MemoryStream, SetPositionBoundsAndRewriting)
{
    alignas(4) unsigned char data[12] = {};
    xdr_stream stream;
    norv::xdr_memory_create(&stream, data, sizeof data, XD_ENCODE);
    int32_t value = 1;
    stream.ops->put_long(&stream, &value);

    EXPECT_TRUE(stream.ops->set_position(&stream, 12));
    EXPECT_EQ(stream.remaining, 0u);
    EXPECT_EQ(stream.ops->get_position(&stream), 12u);
    EXPECT_FALSE(stream.ops->set_position(&stream, 13));
    EXPECT_EQ(stream.ops->get_position(&stream), 12u);
    EXPECT_EQ(stream.remaining, 0u);

    // Going back to rewrite a unit written earlier.
    ASSERT_TRUE(stream.ops->set_position(&stream, 0));
    EXPECT_EQ(stream.remaining, 12u);
    value = 0x0A0B0C0D;
    ASSERT_TRUE(stream.ops->put_long(&stream, &value));
    EXPECT_EQ(data[0], 0x0A);
    EXPECT_EQ(data[3], 0x0D);
    EXPECT_EQ(stream.ops->get_position(&stream), 4u);
}

TEST(MemoryStream, InlineAccessOnlyOnAlignedPositions)
{
    offset_buffer buffer;
    xdr_stream stream;
    unsigned char *aligned = buffer.at(0);
    norv::xdr_memory_create(&stream, aligned, 16, XD_ENCODE);

    EXPECT_EQ(reinterpret_cast<unsigned char *>(stream.ops->inline_buffer(&stream, 0)), aligned);
    EXPECT_EQ(stream.ops->get_position(&stream), 0u);
    int32_t *words = stream.ops->inline_buffer(&stream, 8);
    ASSERT_EQ(reinterpret_cast<unsigned char *>(words), aligned);
    EXPECT_EQ(stream.ops->get_position(&stream), 8u);
    EXPECT_EQ(stream.remaining, 8u);
    EXPECT_EQ(stream.ops->inline_buffer(&stream, 9), nullptr);
    EXPECT_EQ(stream.ops->get_position(&stream), 8u);
    EXPECT_EQ(stream.remaining, 8u);

    // After an odd byte count the position is no place for a unit pointer.
    stream.ops->put_bytes(&stream, "x", 1);
    EXPECT_EQ(stream.ops->inline_buffer(&stream, 4), nullptr);
    EXPECT_EQ(stream.ops->get_position(&stream), 9u);

    // A buffer 2 bytes past a boundary gets the byte variant: no inline
    // access at all, yet units still go out big-endian.
    unsigned char *skewed = buffer.at(2);
    norv::xdr_memory_create(&stream, skewed, 16, XD_ENCODE);
    EXPECT_EQ(stream.ops->inline_buffer(&stream, 4), nullptr);
    EXPECT_EQ(stream.ops->inline_buffer(&stream, 0), nullptr);
    int32_t value = 0x7F000001;
    ASSERT_TRUE(stream.ops->put_long(&stream, &value));
    const unsigned char expected[4] = {0x7F, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(skewed, expected, 4));
}

TEST(MemoryStream, CreationSetsFieldsAndLeavesPublicData)
{
    alignas(4) unsigned char data[8];
    int marker = 0;
    xdr_stream stream;
    stream.public_data = &marker;
    norv::xdr_memory_create(&stream, data, sizeof data, XD_DECODE);
    EXPECT_EQ(stream.direction, XD_DECODE);
    EXPECT_EQ(stream.public_data, &marker);
    EXPECT_EQ(stream.base, reinterpret_cast<char *>(data));
    EXPECT_EQ(stream.private_data, data);
    EXPECT_EQ(stream.remaining, 8u);
    EXPECT_EQ(stream.ops->reserved, nullptr);
    stream.ops->destroy(&stream);
    EXPECT_EQ(stream.remaining, 8u);
}

}  // namespace
