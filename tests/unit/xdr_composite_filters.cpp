// Tests of the composite filters: exact wire bytes in both directions,
// allocation on decode and release on free, limits checked before memory is
// taken, and a free pass that releases everything a failed decode left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "support/hex_bytes.h"
#include "support/stack_thread.h"
#include "xdr/xdr.h"

namespace {

using norv_test::bytes;
using norv_test::hex;

// A memory stream over a 4-aligned copy of some bytes (decode) or over an
// empty buffer of a given size (encode).
struct wire_stream {
    alignas(8) unsigned char buffer[512];
    xdr_stream stream;

    explicit wire_stream(const bytes &input)
    {
        if (!input.empty())
            std::memcpy(buffer, input.data(), input.size());
        norv::xdr_memory_create(&stream, buffer, static_cast<uint32_t>(input.size()), XD_DECODE);
    }
    explicit wire_stream(uint32_t size = sizeof buffer)
    {
        std::memset(buffer, 0xEE, sizeof buffer);
        norv::xdr_memory_create(&stream, buffer, size, XD_ENCODE);
    }
    xdr_stream *operator->() { return &stream; }
    xdr_stream *get() { return &stream; }
    uint32_t used() { return stream.ops->get_position(&stream); }
    bytes written() { return bytes(buffer, buffer + used()); }
};

// ---- fixed opaque -----------------------------------------------------------

TEST(FixedOpaque, PadsToFourOnEncodeAndSkipsPaddingOnDecode)
{
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t length : {1u, 2u, 3u, 4u, 5u, 8u}) {
        SCOPED_TRACE(length);
        uint32_t padded = (length + 3) / 4 * 4;
        wire_stream out;
        ASSERT_TRUE(norv::xdr_fixed_opaque(out.get(), const_cast<unsigned char *>(data), length));
        bytes expected(data, data + length);
        expected.resize(padded, 0);
        EXPECT_EQ(out.written(), expected);

        // Padding of any value is consumed and never lands in the object.
        bytes input(data, data + length);
        input.resize(padded, 0xFF);
        input.push_back(0x77);
        wire_stream in(input);
        unsigned char object[9];
        std::memset(object, 0xCC, sizeof object);
        ASSERT_TRUE(norv::xdr_fixed_opaque(in.get(), object, length));
        EXPECT_EQ(in.used(), padded);
        EXPECT_EQ(0, std::memcmp(object, data, length));
        EXPECT_EQ(object[length], 0xCC);
    }
}

TEST(FixedOpaque, EmptyAlwaysSucceedsAndShortStreamsFail)
{
    wire_stream stream(0);
    for (int direction : {0, 1, 2, 3}) {
        stream->direction = static_cast<xdr_direction>(direction);
        EXPECT_TRUE(norv::xdr_fixed_opaque(stream.get(), nullptr, 0));
    }
    unsigned char data[5] = {1, 2, 3, 4, 5};
    stream->direction = static_cast<xdr_direction>(3);
    EXPECT_FALSE(norv::xdr_fixed_opaque(stream.get(), data, 5));

    // Room for the 5 bytes but not for the padding behind them.
    wire_stream out(7);
    EXPECT_FALSE(norv::xdr_fixed_opaque(out.get(), data, 5));
    wire_stream in(hex("01020304 05"));
    EXPECT_FALSE(norv::xdr_fixed_opaque(in.get(), data, 5));
    // No object to encode from or decode into.
    wire_stream any(16);
    EXPECT_FALSE(norv::xdr_fixed_opaque(any.get(), nullptr, 4));
}

// ---- byte strings -----------------------------------------------------------

TEST(Bytes, EncodeAndDecodeIntoNullThenFree)
{
    unsigned char hello[] = {'h', 'e', 'l', 'l', 'o'};
    unsigned char *data = hello;
    uint32_t length = 5;
    wire_stream out;
    ASSERT_TRUE(norv::xdr_bytes(out.get(), &data, &length, 5));
    EXPECT_EQ(out.written(), hex("00000005 68656c6c6f 000000"));

    wire_stream in(out.written());
    unsigned char *decoded = nullptr;
    uint32_t decoded_length = 0;
    ASSERT_TRUE(norv::xdr_bytes(in.get(), &decoded, &decoded_length, 5));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded_length, 5u);
    EXPECT_EQ(0, std::memcmp(decoded, hello, 5));

    in->direction = XD_FREE;
    ASSERT_TRUE(norv::xdr_bytes(in.get(), &decoded, &decoded_length, 5));
    EXPECT_EQ(decoded, nullptr);
}

TEST(Bytes, LimitsAndCallerBuffers)
{
    // Over the maximum: nothing is allocated, and the caller's length keeps
    // its value, so it never claims more than a buffer could hold.
    wire_stream too_long(hex("00000191"));  // 401
    unsigned char *data = nullptr;
    uint32_t length = 3;
    uint64_t before = norv::mem_allocation_count();
    EXPECT_FALSE(norv::xdr_bytes(too_long.get(), &data, &length, 400));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(norv::mem_allocation_count(), before);

    // A length of 0 leaves the caller's pointer as it was, null or not.
    unsigned char mine[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    for (unsigned char *start : {static_cast<unsigned char *>(nullptr), mine}) {
        wire_stream empty(hex("00000000"));
        data = start;
        ASSERT_TRUE(norv::xdr_bytes(empty.get(), &data, &length, 400));
        EXPECT_EQ(data, start);
        EXPECT_EQ(length, 0u);
    }

    // A caller's buffer is filled in place.
    wire_stream three(hex("00000003 414243 00"));
    data = mine;
    ASSERT_TRUE(norv::xdr_bytes(three.get(), &data, &length, 8));
    EXPECT_EQ(data, mine);
    EXPECT_EQ(0, std::memcmp(mine, "ABC\x09", 4));

    // Encoding over the maximum, or from no buffer, fails.
    wire_stream out;
    length = 8;
    EXPECT_FALSE(norv::xdr_bytes(out.get(), &data, &length, 7));
    data = nullptr;
    length = 2;
    EXPECT_FALSE(norv::xdr_bytes(out.get(), &data, &length, 7));

    // Freeing ignores the maximum and a null buffer.
    data = static_cast<unsigned char *>(norv::mem_calloc(50, 1));
    length = 50;
    out->direction = XD_FREE;
    EXPECT_TRUE(norv::xdr_bytes(out.get(), &data, &length, 10));
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(norv::xdr_bytes(out.get(), &data, &length, 10));
}

// ---- strings ----------------------------------------------------------------

TEST(String, WireFormTable)
{
    struct {
        const char *text;
        const char *wire;
    } const cases[] = {
        {"", "00000000"},
        {"abc", "00000003 616263 00"},
        {"abcd", "00000004 61626364"},
        {"abcde", "00000005 6162636465 000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char *text = const_cast<char *>(c.text);
        wire_stream out;
        ASSERT_TRUE(norv::xdr_string(out.get(), &text, 64));
        EXPECT_EQ(out.written(), hex(c.wire));

        wire_stream in(hex(c.wire));
        char *decoded = nullptr;
        ASSERT_TRUE(norv::xdr_string(in.get(), &decoded, 64));
        ASSERT_NE(decoded, nullptr);  // even the empty string gets its block
        EXPECT_STREQ(decoded, c.text);
        EXPECT_TRUE(xdr_free(norv::xdr_unbounded_string, &decoded));
        EXPECT_EQ(decoded, nullptr);
    }
}

TEST(String, NullLimitsAndFreeing)
{
    char *text = nullptr;
    wire_stream out;
    EXPECT_FALSE(norv::xdr_string(out.get(), &text, 10));
    EXPECT_EQ(out.used(), 0u);
    EXPECT_TRUE(xdr_free(norv::xdr_unbounded_string, &text));

    // Decoding over the maximum, or a length whose terminator cannot be
    // counted, fails before any allocation.
    uint64_t before = norv::mem_allocation_count();
    wire_stream long_one(hex("00000009 000000000000000000000000"));
    EXPECT_FALSE(norv::xdr_string(long_one.get(), &text, 8));
    wire_stream huge(hex("FFFFFFFF"));
    EXPECT_FALSE(norv::xdr_unbounded_string(huge.get(), &text));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(norv::mem_allocation_count(), before);

    // A free pass releases the string whatever maximum it is given, so a
    // string longer than it cannot leak.
    text = norv::mem_strdup("0123456789");
    wire_stream any(0);
    any->direction = XD_FREE;
    EXPECT_TRUE(norv::xdr_string(any.get(), &text, 8));
    EXPECT_EQ(text, nullptr);

    // Decoding into the caller's buffer writes the terminator there.
    char mine[8];
    std::memset(mine, 'x', sizeof mine);
    char *into = mine;
    wire_stream two(hex("00000002 4869 0000"));
    ASSERT_TRUE(norv::xdr_string(two.get(), &into, 7));
    EXPECT_EQ(into, mine);
    EXPECT_STREQ(mine, "Hi");
}

// ---- arrays and vectors -------------------------------------------------------

// Element filter that counts its calls and fails at a chosen call.
struct counting_filter {
    static inline int calls = 0;
    static inline int fail_at = -1;
    static norv_bool NORV_CALL filter(xdr_stream *stream, void *object)
    {
        if (calls++ == fail_at)
            return 0;
        return xdr_int(stream, object);
    }
    static void reset(int fail = -1)
    {
        calls = 0;
        fail_at = fail;
    }
};

TEST(Array, EncodeDecodeFree)
{
    int32_t values[3] = {1, -1, 0x01020304};
    int32_t *items = values;
    uint32_t count = 3;
    wire_stream out;
    ASSERT_TRUE(norv::xdr_array(out.get(), &items, &count, 3, sizeof(int32_t), xdr_int));
    EXPECT_EQ(out.written(), hex("00000003 00000001 FFFFFFFF 01020304"));

    wire_stream in(out.written());
    int32_t *decoded = nullptr;
    uint32_t decoded_count = 0;
    ASSERT_TRUE(norv::xdr_array(in.get(), &decoded, &decoded_count, 3, sizeof(int32_t), xdr_int));
    ASSERT_EQ(decoded_count, 3u);
    EXPECT_EQ(0, std::memcmp(decoded, values, sizeof values));

    // Freeing ignores the maximum and visits every element.
    in->direction = XD_FREE;
    counting_filter::reset();
    ASSERT_TRUE(norv::xdr_array(in.get(), &decoded, &decoded_count, 1, sizeof(int32_t),
                                counting_filter::filter));
    EXPECT_EQ(counting_filter::calls, 3);
    EXPECT_EQ(decoded, nullptr);
}

TEST(Array, RefusedCountsAllocateNothing)
{
    struct {
        const char *name;
        const char *wire;
        uint32_t maximum;
        uint32_t element_size;
    } const cases[] = {
        {"over the maximum", "00000004", 3, 4},
        {"byte size overflows", "20000000", 0xFFFFFFFFu, 8},  // 536870912 * 8
        {"largest count of bytes", "FFFFFFFF", 0xFFFFFFFFu, 2},
        {"element size 0", "00000001", 10, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wire_stream in(hex(c.wire));
        void *array = nullptr;
        uint32_t count = 0;
        uint64_t before = norv::mem_allocation_count();
        EXPECT_FALSE(norv::xdr_array(in.get(), &array, &count, c.maximum, c.element_size, xdr_int));
        EXPECT_EQ(array, nullptr);
        EXPECT_EQ(norv::mem_allocation_count(), before);
    }
}

TEST(Array, EmptyAndNullArrays)
{
    wire_stream zero(hex("00000000"));
    int32_t *items = nullptr;
    uint32_t count = 7;
    ASSERT_TRUE(norv::xdr_array(zero.get(), &items, &count, 4, 4, xdr_int));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(items, nullptr);

    // No array to send elements from.
    wire_stream out;
    count = 2;
    EXPECT_FALSE(norv::xdr_array(out.get(), &items, &count, 4, 4, xdr_int));
    count = 0;
    ASSERT_TRUE(norv::xdr_array(out.get(), &items, &count, 4, 4, xdr_int));
    EXPECT_EQ(out.written(), hex("00000000"));  // the refused count never went out
}

TEST(Vector, FixedCountWithoutCountOnTheWire)
{
    int16_t values[3] = {-1, 2, 300};
    wire_stream out;
    ASSERT_TRUE(xdr_vector(out.get(), values, 3, sizeof(int16_t), xdr_short));
    EXPECT_EQ(out.written(), hex("FFFFFFFF 00000002 0000012C"));

    wire_stream in(out.written());
    int16_t decoded[4] = {0, 0, 0, 99};
    ASSERT_TRUE(xdr_vector(in.get(), decoded, 3, sizeof(int16_t), xdr_short));
    EXPECT_EQ(0, std::memcmp(decoded, values, sizeof values));
    EXPECT_EQ(decoded[3], 99);

    // The first failing element stops the walk.
    wire_stream again(out.written());
    counting_filter::reset(1);
    int32_t wide[3];
    EXPECT_FALSE(xdr_vector(again.get(), wide, 3, sizeof(int32_t), counting_filter::filter));
    EXPECT_EQ(counting_filter::calls, 2);

    // Null arrays: fine without elements, refused with them.
    counting_filter::reset();
    EXPECT_TRUE(xdr_vector(again.get(), nullptr, 0, 4, counting_filter::filter));
    EXPECT_FALSE(xdr_vector(again.get(), nullptr, 2, 4, counting_filter::filter));
    EXPECT_EQ(counting_filter::calls, 0);
}

// ---- references and optional objects ----------------------------------------------

struct node {
    int32_t value;
    node *next;
};

norv_bool NORV_CALL xdr_node(xdr_stream *stream, void *object)
{
    auto *n = static_cast<node *>(object);
    return xdr_int(stream, &n->value) && xdr_pointer(stream, &n->next, sizeof(node), xdr_node);
}

TEST(Pointer, LinkedListRoundTripAndFree)
{
    node third{3, nullptr}, second{2, &third}, first{1, &second};
    node *head = &first;
    wire_stream out;
    ASSERT_TRUE(xdr_pointer(out.get(), &head, sizeof(node), xdr_node));
    EXPECT_EQ(out.written(), hex("00000001 00000001 00000001 00000002 00000001 00000003 00000000"));

    wire_stream in(out.written());
    node *decoded = nullptr;
    ASSERT_TRUE(xdr_pointer(in.get(), &decoded, sizeof(node), xdr_node));
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(decoded->next, nullptr);
    ASSERT_NE(decoded->next->next, nullptr);
    EXPECT_EQ(decoded->next->next->value, 3);
    EXPECT_EQ(decoded->next->next->next, nullptr);

    in->direction = XD_FREE;
    ASSERT_TRUE(xdr_pointer(in.get(), &decoded, sizeof(node), xdr_node));
    EXPECT_EQ(decoded, nullptr);
}

TEST(Pointer, AbsentObjects)
{
    node *head = nullptr;
    wire_stream out;
    ASSERT_TRUE(xdr_pointer(out.get(), &head, sizeof(node), xdr_node));
    EXPECT_EQ(out.written(), hex("00000000"));

    // Decoding "absent" drops the caller's pointer without freeing what it
    // pointed to (here an object on the stack).
    node mine{42, nullptr};
    head = &mine;
    wire_stream in(hex("00000000"));
    ASSERT_TRUE(xdr_pointer(in.get(), &head, sizeof(node), xdr_node));
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(mine.value, 42);

    wire_stream bad(hex("00000001"));  // present, but the object is missing
    EXPECT_FALSE(xdr_pointer(bad.get(), &head, sizeof(node), xdr_node));
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(
        xdr_free([](xdr_stream *s,
                    void *p) -> norv_bool { return xdr_pointer(s, p, sizeof(node), xdr_node); },
                 &head));
    EXPECT_EQ(head, nullptr);
}

// Lists at and beyond the nesting bound, on a thread with the 1 MiB stack
// that Windows gives a thread by default (more in unoptimised builds): the
// bound's depth fits it in every direction, one level more fails before
// allocating, and the free pass releases what the failed decode built. The
// host filter notes how deep in the stack it runs, for the line printed.
uintptr_t deepest_frame = 0;
norv_bool NORV_CALL xdr_measured_node(xdr_stream *stream, void *object)
{
    auto *n = static_cast<node *>(object);
    auto here = reinterpret_cast<uintptr_t>(&n);
    if (deepest_frame == 0 || here < deepest_frame)
        deepest_frame = here;
    return xdr_int(stream, &n->value) &&
           xdr_pointer(stream, &n->next, sizeof(node), xdr_measured_node);
}

TEST(Pointer, NestingBoundFitsASmallStackAndFailsCleanlyBeyondIt)
{
    constexpr uint32_t limit = norv::reference_nesting_limit;
    std::vector<uint32_t> units;
    for (uint32_t i = 0; i <= limit; ++i) {
        units.push_back(1);  // present
        units.push_back(i);  // value
    }
    units.push_back(0);
    auto wire = [](const std::vector<uint32_t> &u) {
        bytes b;
        for (uint32_t v : u)
            for (int shift = 24; shift >= 0; shift -= 8)
                b.push_back(static_cast<uint8_t>(v >> shift));
        return b;
    };
    // limit nodes: the words of the last node's next pointer are replaced by
    // an absent one.
    std::vector<uint32_t> at_limit(units.begin(), units.begin() + 2 * limit);
    at_limit.push_back(0);
    bytes fits = wire(at_limit);
    bytes too_deep = wire(units);

    bool ran = norv_test::run_with_stack(norv_test::default_thread_stack, [&] {
        int marker = 0;
        uintptr_t top = reinterpret_cast<uintptr_t>(&marker);
        deepest_frame = 0;
        std::vector<unsigned char> buffer(fits.size());
        std::memcpy(buffer.data(), fits.data(), fits.size());
        xdr_stream in;
        norv::xdr_memory_create(&in, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                XD_DECODE);
        node *list = nullptr;
        ASSERT_TRUE(xdr_pointer(&in, &list, sizeof(node), xdr_measured_node));
        std::printf("nesting: %u levels took %lu bytes of stack\n", limit,
                    static_cast<unsigned long>(top - deepest_frame));

        std::vector<unsigned char> again(fits.size());
        xdr_stream out;
        norv::xdr_memory_create(&out, again.data(), static_cast<uint32_t>(again.size()), XD_ENCODE);
        ASSERT_TRUE(xdr_pointer(&out, &list, sizeof(node), xdr_measured_node));
        EXPECT_EQ(std::memcmp(again.data(), fits.data(), fits.size()), 0);
        EXPECT_TRUE(xdr_free(
            [](xdr_stream *s, void *p) -> norv_bool {
                return xdr_pointer(s, p, sizeof(node), xdr_measured_node);
            },
            &list));
        EXPECT_EQ(list, nullptr);

        std::vector<unsigned char> deep(too_deep.size());
        std::memcpy(deep.data(), too_deep.data(), too_deep.size());
        xdr_stream in_deep;
        norv::xdr_memory_create(&in_deep, deep.data(), static_cast<uint32_t>(deep.size()),
                                XD_DECODE);
        uint64_t allocations = norv::mem_allocation_count();
        EXPECT_FALSE(xdr_pointer(&in_deep, &list, sizeof(node), xdr_measured_node));
        EXPECT_EQ(norv::mem_allocation_count() - allocations, limit);
        size_t length = 0;
        for (const node *n = list; n != nullptr; n = n->next)
            ++length;
        EXPECT_EQ(length, limit);
        EXPECT_TRUE(xdr_free(
            [](xdr_stream *s, void *p) -> norv_bool {
                return xdr_pointer(s, p, sizeof(node), xdr_measured_node);
            },
            &list));
        EXPECT_EQ(list, nullptr);

        // After a failure the count is back at zero: a short list decodes.
        wire_stream short_list(hex("00000001 00000005 00000000"));
        ASSERT_TRUE(xdr_pointer(short_list.get(), &list, sizeof(node), xdr_measured_node));
        short_list->direction = XD_FREE;
        EXPECT_TRUE(xdr_pointer(short_list.get(), &list, sizeof(node), xdr_measured_node));
    });
    ASSERT_TRUE(ran);
}

TEST(Reference, NullAndCallerObjects)
{
    int32_t *object = nullptr;
    wire_stream out;
    EXPECT_FALSE(norv::xdr_reference(out.get(), &object, sizeof(int32_t), xdr_int));
    EXPECT_EQ(out.used(), 0u);
    out->direction = XD_FREE;
    EXPECT_TRUE(norv::xdr_reference(out.get(), &object, sizeof(int32_t), xdr_int));

    int32_t mine = 0;
    object = &mine;
    wire_stream in(hex("0000002A"));
    ASSERT_TRUE(norv::xdr_reference(in.get(), &object, sizeof(int32_t), xdr_int));
    EXPECT_EQ(object, &mine);
    EXPECT_EQ(mine, 42);
}

// ---- discriminated unions -----------------------------------------------------

struct tagged {
    int32_t kind;
    union {
        char *text;
        int32_t number;
    } body;
};

const norv::xdr_union_arm tagged_arms[] = {
    {1, norv::xdr_unbounded_string},
    {2, xdr_int},
    {-1, nullptr},
    {3, xdr_int},  // past the end of the table: never chosen
};

norv_bool NORV_CALL xdr_tagged(xdr_stream *stream, void *object)
{
    auto *t = static_cast<tagged *>(object);
    return norv::xdr_discriminated_union(stream, &t->kind, &t->body, tagged_arms, nullptr);
}

TEST(Union, ArmsDefaultAndNoMatch)
{
    struct {
        const char *wire;
        bool with_default;
        bool ok;
        uint32_t consumed;
    } const cases[] = {
        {"00000002 FFFFFFFE", false, true, 8},
        {"00000003 00000005", false, false, 4},  // after the end marker
        {"00000009 00000005", false, false, 4},
        {"00000009 00000005", true, true, 4},  // default: xdr_void
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wire);
        wire_stream in(hex(c.wire));
        tagged t{};
        EXPECT_EQ(norv::xdr_discriminated_union(in.get(), &t.kind, &t.body, tagged_arms,
                                                c.with_default ? xdr_void : nullptr),
                  c.ok ? 1 : 0);
        EXPECT_EQ(in.used(), c.consumed);
    }

    // The string arm decodes, and freeing picks the arm from memory.
    wire_stream in(hex("00000001 00000002 6f6b 0000"));
    tagged t{};
    ASSERT_TRUE(xdr_tagged(in.get(), &t));
    EXPECT_EQ(t.kind, 1);
    EXPECT_STREQ(t.body.text, "ok");
    EXPECT_TRUE(xdr_free(xdr_tagged, &t));
    EXPECT_EQ(t.body.text, nullptr);
}

// ---- a failed decode followed by a free pass ------------------------------------

struct everything {
    char *name;
    uint32_t data_length;
    unsigned char *data;
    uint32_t count;
    char **words;
    node *list;
    tagged choice;
    int32_t *boxed;
};

norv_bool NORV_CALL xdr_word(xdr_stream *stream, void *object)
{
    return norv::xdr_string(stream, object, 16);
}

norv_bool NORV_CALL xdr_everything(xdr_stream *stream, void *object)
{
    auto *e = static_cast<everything *>(object);
    return norv::xdr_unbounded_string(stream, &e->name) &&
           norv::xdr_bytes(stream, &e->data, &e->data_length, 64) &&
           norv::xdr_array(stream, &e->words, &e->count, 8, sizeof(char *), xdr_word) &&
           xdr_pointer(stream, &e->list, sizeof(node), xdr_node) &&
           xdr_tagged(stream, &e->choice) &&
           norv::xdr_reference(stream, &e->boxed, sizeof(int32_t), xdr_int);
}

// Cutting the input at every byte makes the decode fail at every point of
// the record; the free pass must then leave no pointer behind (and, under
// valgrind or ASan, no block).
TEST(FreeAfterFailedDecode, EveryCutPointIsReleased)
{
    char one[] = "one", two[] = "two";
    char *words[2] = {one, two};
    unsigned char data[3] = {7, 8, 9};
    node second{20, nullptr}, first{10, &second};
    int32_t box = 5;
    char name[] = "name";
    everything full{name, 3, data, 2, words, &first, {1, {nullptr}}, &box};
    char label[] = "label";
    full.choice.body.text = label;

    wire_stream out;
    ASSERT_TRUE(xdr_everything(out.get(), &full));
    const bytes wire = out.written();

    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        wire_stream in(bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut)));
        everything decoded{};
        norv_bool ok = xdr_everything(in.get(), &decoded);
        EXPECT_EQ(ok, cut == wire.size() ? 1 : 0);
        if (ok) {
            EXPECT_STREQ(decoded.name, "name");
            EXPECT_STREQ(decoded.words[1], "two");
            EXPECT_EQ(decoded.list->next->value, 20);
            EXPECT_STREQ(decoded.choice.body.text, "label");
            EXPECT_EQ(*decoded.boxed, 5);
        }
        xdr_free(xdr_everything, &decoded);
        EXPECT_EQ(decoded.name, nullptr);
        EXPECT_EQ(decoded.data, nullptr);
        EXPECT_EQ(decoded.words, nullptr);
        EXPECT_EQ(decoded.list, nullptr);
        EXPECT_EQ(decoded.choice.body.text, nullptr);
        EXPECT_EQ(decoded.boxed, nullptr);
    }
}

// ---- allocation failures ------------------------------------------------------

class OutOfMemory : public ::testing::Test {
protected:
    void TearDown() override { norv::mem_set_failure(0, false); }
};

TEST_F(OutOfMemory, EachFilterNamesItself)
{
    struct {
        const char *message;
        const char *wire;
        norv_bool (*decode)(xdr_stream *);
    } const cases[] = {
        {"xdr_bytes: out of memory", "00000001 01000000",
         [](xdr_stream *s) -> norv_bool {
             unsigned char *p = nullptr;
             uint32_t n = 0;
             return norv::xdr_bytes(s, &p, &n, 8);
         }},
        {"xdr_string: out of memory", "00000000",
         [](xdr_stream *s) -> norv_bool {
             char *p = nullptr;
             return norv::xdr_unbounded_string(s, &p);
         }},
        {"xdr_array: out of memory", "00000001 00000001",
         [](xdr_stream *s) -> norv_bool {
             int32_t *p = nullptr;
             uint32_t n = 0;
             return norv::xdr_array(s, &p, &n, 8, 4, xdr_int);
         }},
        {"xdr_reference: out of memory", "00000001 00000001",
         [](xdr_stream *s) -> norv_bool {
             int32_t *p = nullptr;
             return xdr_pointer(s, &p, 4, xdr_int);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        wire_stream in(hex(c.wire));
        norv::mem_set_failure(1, false);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.decode(in.get()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        norv::mem_set_failure(0, false);
    }
}

}  // namespace
