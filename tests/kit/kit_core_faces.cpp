// The library's filters and the kit's are one XDR core under two faces:
// where the two used to disagree, both now do the same, sound thing. Each
// case runs over both faces: a decoded length lands only once it passed
// its maximum; the free pass releases a string whatever maximum it is
// given; the free pass of an array visits every element even after one
// failed; a failed array decode counts only the elements it holds; and
// references nest at most 10,000 levels deep in both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "norv_kit.h"
#include "support/hex_bytes.h"
#include "support/stack_thread.h"
#include "xdr/xdr.h"

namespace {

using norv_test::bytes;
using norv_test::hex;

struct face {
    const char *name;
    void (*memory_create)(xdr_stream *s, void *buffer, uint32_t size, xdr_direction direction);
    norv_bool (*bytes)(xdr_stream *s, void *buffer, uint32_t *length, uint32_t maximum);
    norv_bool (*string)(xdr_stream *s, char **text, uint32_t maximum);
    norv_bool (*array)(xdr_stream *s, void *array, uint32_t *count, uint32_t maximum, uint32_t size,
                       xdr_filter element);
    norv_bool (*reference)(xdr_stream *s, void *object, uint32_t size, xdr_filter filter);
};

const face faces[] = {
    {"library", norv::xdr_memory_create,
     [](xdr_stream *s, void *b, uint32_t *l, uint32_t m) { return norv::xdr_bytes(s, b, l, m); },
     [](xdr_stream *s, char **t, uint32_t m) { return norv::xdr_string(s, t, m); },
     [](xdr_stream *s, void *a, uint32_t *c, uint32_t m, uint32_t z, xdr_filter f) {
         return norv::xdr_array(s, a, c, m, z, f);
     },
     [](xdr_stream *s, void *o, uint32_t z, xdr_filter f) {
         return norv::xdr_reference(s, o, z, f);
     }},
    {"kit", [](xdr_stream *s, void *b, uint32_t n, xdr_direction d) { xdrmem_create(s, b, n, d); },
     [](xdr_stream *s, void *b, uint32_t *l, uint32_t m) { return xdr_bytes(s, b, l, m); },
     [](xdr_stream *s, char **t, uint32_t m) { return xdr_string(s, t, m); },
     [](xdr_stream *s, void *a, uint32_t *c, uint32_t m, uint32_t z, xdr_filter f) {
         return xdr_array(s, a, c, m, z, f);
     },
     [](xdr_stream *s, void *o, uint32_t z, xdr_filter f) { return xdr_reference(s, o, z, f); }},
};

// The face the element and link filters below run with.
const face *current = nullptr;

class Faces : public ::testing::TestWithParam<face> {
protected:
    void SetUp() override { current = &GetParam(); }
    // A decode stream over a copy of the bytes.
    xdr_stream *decoding(const bytes &b)
    {
        buffer_ = b;
        current->memory_create(&stream_, buffer_.data(), static_cast<uint32_t>(buffer_.size()),
                               XD_DECODE);
        return &stream_;
    }
    void deep_chains();
    static xdr_stream *freeing()
    {
        static xdr_stream f;
        f.direction = XD_FREE;
        return &f;
    }

private:
    bytes buffer_;
    xdr_stream stream_{};
};

void PrintTo(const face &f, std::ostream *os) { *os << f.name; }

TEST_P(Faces, ADecodedLengthLandsOnlyOnceItPassedTheMaximum)
{
    uint8_t *data = nullptr;
    uint32_t length = 3;
    EXPECT_FALSE(current->bytes(decoding(hex("00000191")), &data, &length, 400));  // 401
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(data, nullptr);
    // Within it the length says what the block holds.
    EXPECT_TRUE(current->bytes(decoding(hex("00000005 68656C6C 6F000000")), &data, &length, 400));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(data, "hello", 5), 0);
    EXPECT_TRUE(current->bytes(freeing(), &data, &length, 400));
    EXPECT_EQ(data, nullptr);
}

TEST_P(Faces, TheFreePassReleasesAStringLongerThanItsMaximum)
{
    char *text = nullptr;
    ASSERT_TRUE(current->string(decoding(hex("0000000A 30313233 34353637 38390000")), &text, 10));
    ASSERT_STREQ(text, "0123456789");
    EXPECT_TRUE(current->string(freeing(), &text, 8));
    EXPECT_EQ(text, nullptr);
}

// Elements that own a string; the free pass notes which it visited and
// fails for the element whose id is failing_id.
struct item {
    int32_t id;
    char *text;
};
std::vector<int32_t> visited;
int32_t failing_id = -1;

norv_bool NORV_CALL xdr_item(xdr_stream *s, void *object)
{
    auto *i = static_cast<item *>(object);
    if (s->direction == XD_FREE) {
        visited.push_back(i->id);
        return current->string(s, &i->text, 16) && i->id != failing_id;
    }
    return xdr_int(s, &i->id) && current->string(s, &i->text, 16);
}

TEST_P(Faces, TheFreePassVisitsEveryElementAfterOneFailed)
{
    item *items = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(
        current->array(decoding(hex("00000003 00000000 00000001 61000000 00000001 00000001 62000000"
                                    "00000002 00000001 63000000")),
                       &items, &count, 8, sizeof(item), xdr_item));
    ASSERT_EQ(count, 3u);
    visited.clear();
    failing_id = 1;
    EXPECT_FALSE(current->array(freeing(), &items, &count, 8, sizeof(item), xdr_item));
    failing_id = -1;
    EXPECT_EQ(visited, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(items, nullptr);
}

TEST_P(Faces, AFailedArrayDecodeCountsOnlyTheElementsItHolds)
{
    // Five claimed, two whole, the third cut inside its string.
    item *items = nullptr;
    uint32_t count = 0;
    EXPECT_FALSE(
        current->array(decoding(hex("00000005 00000000 00000001 61000000 00000001 00000001 62000000"
                                    "00000002 00000004 6363")),
                       &items, &count, 8, sizeof(item), xdr_item));
    ASSERT_EQ(count, 3u);  // the two decoded and the one that failed
    ASSERT_NE(items, nullptr);
    EXPECT_STREQ(items[1].text, "b");
    EXPECT_EQ(items[2].id, 2);
    visited.clear();
    EXPECT_TRUE(current->array(freeing(), &items, &count, 8, sizeof(item), xdr_item));
    EXPECT_EQ(visited, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(items, nullptr);
}

// A chain of references: a link holds a flag, and a reference to the next
// link when the flag is 1.
struct link {
    int32_t more;
    link *next;
};

norv_bool NORV_CALL xdr_link(xdr_stream *s, void *object)
{
    auto *l = static_cast<link *>(object);
    if (!xdr_int(s, &l->more))
        return 0;
    return l->more != 1 || current->reference(s, &l->next, sizeof(link), xdr_link);
}

bytes chain(uint32_t references)
{
    bytes b;
    for (uint32_t i = 0; i <= references; ++i) {
        uint32_t unit = i < references ? 1 : 0;
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<uint8_t>(unit >> shift));
    }
    return b;
}

uint32_t length_of(const link *l)
{
    uint32_t n = 0;
    for (; l->more == 1 && l->next != nullptr; l = l->next)
        ++n;
    return n;
}

TEST_P(Faces, ReferencesNestAtMostTenThousandLevels)
{
    // On a thread with room for the bound in every build.
    ASSERT_TRUE(norv_test::run_with_stack(size_t{8} << 20, [this] { deep_chains(); }));
}

void Faces::deep_chains()
{
    link root{};
    ASSERT_TRUE(xdr_link(decoding(chain(10000)), &root));
    EXPECT_EQ(length_of(&root), 10000u);
    EXPECT_TRUE(xdr_free(xdr_link, &root));
    EXPECT_EQ(root.next, nullptr);

    // One level more fails before allocating it; the free pass releases
    // the levels above it.
    link deep{};
    EXPECT_FALSE(xdr_link(decoding(chain(10001)), &deep));
    EXPECT_EQ(length_of(&deep), 10000u);
    EXPECT_TRUE(xdr_free(xdr_link, &deep));
    EXPECT_EQ(deep.next, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothFaces, Faces, ::testing::ValuesIn(faces),
                         [](const ::testing::TestParamInfo<face> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
