// The kit's memory stream: units and bytes at any buffer address, the
// position calls, a failed operation that moves nothing, and inline access
// only where the position is aligned.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/kit/kit_fixture.h"

namespace {

using kit_test::bytes;
using kit_test::hex;
using kit_test::wire;

TEST(KitMemoryStream, PositionsMoveWithTheDataAndSetposStaysInside)
{
    for (bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "odd address" : "aligned");
        wire out(12, odd);
        int32_t a = 1, b = -2, c = 0x7F;
        ASSERT_TRUE(xdr_int(out.get(), &a) && xdr_int(out.get(), &b));
        EXPECT_EQ(xdr_getpos(out.get()), 8u);
        // Back to the second unit, which is written over.
        ASSERT_TRUE(xdr_setpos(out.get(), 4));
        ASSERT_TRUE(xdr_int(out.get(), &c));
        EXPECT_FALSE(xdr_setpos(out.get(), 13)) << "past the end";
        EXPECT_EQ(xdr_getpos(out.get()), 8u) << "a refused setpos moves nothing";
        ASSERT_TRUE(xdr_setpos(out.get(), 12));
        EXPECT_FALSE(xdr_int(out.get(), &a)) << "the buffer is full";
        EXPECT_EQ(xdr_getpos(out.get()), 12u);
        EXPECT_EQ(bytes(out.buffer, out.buffer + 8), hex("00000001 0000007F"));
        xdr_destroy(out.get());

        wire in(hex("00000001 0000007F 01"), odd);
        int32_t x = 0, y = 0, z = 5;
        ASSERT_TRUE(xdr_int(in.get(), &x) && xdr_int(in.get(), &y));
        EXPECT_EQ(x, 1);
        EXPECT_EQ(y, 0x7F);
        EXPECT_FALSE(xdr_int(in.get(), &z)) << "one byte is not a unit";
        EXPECT_EQ(z, 5) << "a failed decode stores nothing";
        EXPECT_EQ(xdr_getpos(in.get()), 8u);
    }
}

TEST(KitMemoryStream, InlineAccessOnlyAtAnAlignedPosition)
{
    wire aligned(16);
    int32_t *units = aligned.stream.ops->inline_buffer(aligned.get(), 8);
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(xdr_getpos(aligned.get()), 8u);
    EXPECT_EQ(aligned.stream.ops->inline_buffer(aligned.get(), 12), nullptr) << "more than remains";

    wire odd(16, true);
    EXPECT_EQ(odd.stream.ops->inline_buffer(odd.get(), 4), nullptr);
    EXPECT_EQ(xdr_getpos(odd.get()), 0u);
}

}  // namespace
