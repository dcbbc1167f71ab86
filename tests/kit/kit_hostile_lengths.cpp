// Forged lengths and counts against the kit's decoders: each is refused
// before any memory is taken when it passes its maximum or when count x
// element size would wrap 32 bits, and no accepted one makes the kit ask
// for more than its maximum allows. Then every allocation of a nested
// record's decode is failed in turn, and each failure leaves only what the
// free pass releases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/kit/kit_fixture.h"

namespace {

using kit_test::bytes;
using kit_test::hex;
using kit_test::live_blocks;
using kit_test::watch_scope;
using kit_test::wire;

enum class kind { bytes, array, string };

struct hostile_case {
    kind what;
    uint32_t count;  // the length on the wire
    uint32_t max;
    uint32_t element_size;  // arrays
    bool accepted;          // within the maximum: memory is taken, the short data then fails
};

constexpr uint32_t all_ones = 0xFFFFFFFFu;

const hostile_case hostile_cases[] = {
    {kind::bytes, all_ones, 1024, 1, false},
    {kind::bytes, 0x40000000, 1024, 1, false},
    {kind::bytes, 1, 0, 1, false},
    {kind::bytes, 0, 0, 1, true},
    {kind::string, all_ones, all_ones, 1, false},  // its terminating zero could not be held
    {kind::string, 0x40000000, 1024, 1, false},
    {kind::string, 1, 0, 1, false},
    {kind::string, 0, 0, 1, true},
    {kind::array, all_ones, 1024, 4, false},
    {kind::array, 0x40000000, 1024, 4, false},
    {kind::array, 0x40000000, 1024, 8, false},
    // Unbounded arrays: the count passes its maximum, but its size wraps 32 bits.
    {kind::array, 0x40000000, all_ones, 4, false},
    {kind::array, 0x40000000, all_ones, 8, false},
    {kind::array, 0x20000000, all_ones, 8, false},
    {kind::array, all_ones, all_ones, 4, false},
    {kind::array, 1, 0, 4, false},
    {kind::array, 0, 0, 8, true},
    // Within their maximum: allocated, then the data is missing.
    {kind::array, 4096, 4096, 8, true},
    {kind::bytes, 65536, 65536, 1, true},
    {kind::string, 65536, 65536, 1, true},
};

std::string describe(const hostile_case &c)
{
    const char *names[] = {"bytes", "array", "string"};
    return std::string(names[static_cast<int>(c.what)]) + " count " + std::to_string(c.count) +
           " max " + std::to_string(c.max) + " element " + std::to_string(c.element_size);
}

TEST(KitHostileLengths, RefusedBeforeAllocatingAndNeverPastTheMaximum)
{
    for (const hostile_case &c : hostile_cases) {
        SCOPED_TRACE(describe(c));
        // The length and then far fewer bytes than it announces.
        bytes encoding = hex("00000000 01020304 05060708");
        for (int i = 0; i < 4; ++i)
            encoding[static_cast<size_t>(i)] = static_cast<unsigned char>(c.count >> (24 - 8 * i));
        long before = live_blocks();
        watch_scope watch;
        wire in(encoding);
        norv_bool decoded = 0;
        size_t allowed = 0;  // the most the maximum lets a decode ask for
        switch (c.what) {
        case kind::bytes: {
            uint8_t *data = nullptr;
            uint32_t length = 0;
            decoded = xdr_bytes(in.get(), &data, &length, c.max);
            xdr_stream free_pass{};
            free_pass.direction = XD_FREE;
            xdr_bytes(&free_pass, &data, &length, c.max);
            allowed = c.max;
            break;
        }
        case kind::string: {
            char *text = nullptr;
            decoded = xdr_string(in.get(), &text, c.max);
            xdr_free(xdr_wrapstring, &text);
            allowed = static_cast<size_t>(c.max) + 1;
            break;
        }
        case kind::array: {
            void *items = nullptr;
            uint32_t count = 0;
            decoded = xdr_array(in.get(), &items, &count, c.max, c.element_size, xdr_hyper);
            xdr_stream free_pass{};
            free_pass.direction = XD_FREE;
            xdr_array(&free_pass, &items, &count, c.max, c.element_size, xdr_hyper);
            allowed = static_cast<size_t>(c.max) * c.element_size;
            break;
        }
        }
        EXPECT_EQ(live_blocks(), before);
        if (!c.accepted) {
            EXPECT_FALSE(decoded);
            EXPECT_EQ(watch.requests(), 0u) << "memory was asked for a refused length";
        } else {
            EXPECT_LE(watch.largest(), allowed);
            if (c.count != 0) {
                // A memory stream that holds fewer bytes than a byte string
                // or string claims refuses it before allocating; an array
                // takes a first block of at most 4 KiB, which grows only as
                // elements arrive.
                EXPECT_FALSE(decoded) << "the announced data is not there";
                EXPECT_EQ(watch.requests(), c.what == kind::array ? 1u : 0u);
                EXPECT_LE(watch.largest(), 4096u);
            }
        }
    }
}

// ---- The allocation-failure sweep ----------------------------------------------

// A record that nests every allocating filter: strings, counted bytes, an
// array of records each with an optional link, and a union whose arm is a
// reference.
struct leaf {
    char *label;
    uint8_t *blob;
    uint32_t blob_length;
    leaf *next;  // optional
};
struct tree {
    char *name;
    leaf *leaves;
    uint32_t leaf_count;
    int32_t tag;
    int64_t *big;  // the arm of tag 1: a reference
    double weight;
};

norv_bool NORV_CALL xdr_leaf(xdr_stream *s, void *o)
{
    auto *l = static_cast<leaf *>(o);
    return xdr_string(s, &l->label, 64) && xdr_bytes(s, &l->blob, &l->blob_length, 64) &&
           xdr_pointer(s, &l->next, sizeof(leaf), xdr_leaf);
}
norv_bool NORV_CALL xdr_big_arm(xdr_stream *s, void *o)
{
    return xdr_reference(s, o, sizeof(int64_t), xdr_hyper);
}
norv_bool NORV_CALL xdr_tree(xdr_stream *s, void *o)
{
    static const xdr_discrim arms[] = {{0, xdr_void}, {1, xdr_big_arm}, {0, nullptr}};
    auto *t = static_cast<tree *>(o);
    return xdr_wrapstring(s, &t->name) &&
           xdr_array(s, &t->leaves, &t->leaf_count, 8, sizeof(leaf), xdr_leaf) &&
           xdr_union(s, &t->tag, &t->big, arms, nullptr) && xdr_double(s, &t->weight);
}

bytes encoded_tree()
{
    char name[] = "forest", a[] = "oak", b[] = "birch", c[] = "moss";
    uint8_t blob[] = {1, 2, 3, 4, 5};
    leaf tail{c, nullptr, 0, nullptr};
    leaf leaves[2] = {{a, blob, 5, &tail}, {b, blob, 2, nullptr}};
    int64_t big = -77;
    tree t{name, leaves, 2, 1, &big, 0.25};
    wire out;
    EXPECT_TRUE(xdr_tree(out.get(), &t));
    return out.written();
}

TEST(KitAllocationFailures, EveryFailedAllocationOfANestedDecodeIsReleasable)
{
    const bytes encoding = encoded_tree();
    long before = live_blocks();
    uint64_t allocations;
    {
        watch_scope clean;
        tree t{};
        wire in(encoding);
        ASSERT_TRUE(xdr_tree(in.get(), &t));
        allocations = clean.requests();
        EXPECT_STREQ(t.leaves[0].next->label, "moss");
        EXPECT_EQ(*t.big, -77);
        // Re-encoding the decoded record gives the same bytes.
        wire out;
        ASSERT_TRUE(xdr_tree(out.get(), &t));
        EXPECT_EQ(out.written(), encoding);
        xdr_free(xdr_tree, &t);
        EXPECT_EQ(live_blocks(), before);
    }
    // name, leaves, 2 x (label, blob), the tail's label, the arm; the tail
    // itself comes from the library's exported xdr_pointer, which allocates
    // with the library's own allocator.
    ASSERT_EQ(allocations, 8u);
    for (uint64_t n = 1; n <= allocations; ++n) {
        for (bool rest : {false, true}) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (rest ? " and every later one" : "") +
                         " failing");
            watch_scope failing(n, rest);
            tree t{};
            wire in(encoding);
            EXPECT_FALSE(xdr_tree(in.get(), &t));
            EXPECT_TRUE(xdr_free(xdr_tree, &t));
            EXPECT_EQ(live_blocks(), before);
            EXPECT_EQ(t.name, nullptr);
            EXPECT_EQ(t.leaves, nullptr);
            EXPECT_EQ(t.big, nullptr);
        }
    }
}

}  // namespace
