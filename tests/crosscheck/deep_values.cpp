// Values against the filters generated from tests/norvgen/defs/deep.x that
// try to run a 1 MiB thread stack out (a tree and two mutually recursive
// types, 9,999 to a million levels deep, decoded and encoded) or to make a
// decode take memory that no received byte justifies (counts of 2^28
// structs and 2^30 words, lengths of a gibibyte, with a few bytes behind).
// The program's calloc and free are watched (alloc_watch).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_watch.h"
#include "deep.h"
#include "norv_kit.h"
#include "support/stack_thread.h"

namespace {

using norv_test::alloc_watch;

constexpr size_t one_mebibyte = size_t{1} << 20;

// The depth that always decodes and encodes on a 1 MiB thread in the
// optimised builds that are shipped: the nesting bound itself, on both
// builds (README). Unoptimised and sanitizer builds take several times the
// stack per level; there a value of this depth may instead fail cleanly,
// which every case checks.
constexpr uint32_t nesting_bound = 10000;
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool bound_fits_one_mebibyte = true;
#else
constexpr bool bound_fits_one_mebibyte = false;
#endif

void put(std::vector<unsigned char> &out, uint32_t unit)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(unit >> shift));
}

// A tree of `levels` nodes, each the left child of the one before: per
// node its value and a present left flag (absent for the last), then a
// closing absent right flag per node.
std::vector<unsigned char> tree_wire(uint32_t levels)
{
    std::vector<unsigned char> out;
    out.reserve(size_t{levels} * 12);
    for (uint32_t i = 0; i < levels; ++i) {
        put(out, i);
        put(out, i + 1 < levels ? 1 : 0);
    }
    for (uint32_t i = 0; i < levels; ++i)
        put(out, 0);
    return out;
}

// A ping, its pong, that pong's ping, ... `levels` objects in all.
std::vector<unsigned char> ping_wire(uint32_t levels)
{
    std::vector<unsigned char> out;
    out.reserve(size_t{levels} * 12);
    for (uint32_t i = 0; i < levels; ++i) {
        if (i % 2 == 1)
            put(out, 0);  // the pong's hyper, high half
        put(out, i);
        put(out, i + 1 < levels ? 1 : 0);
    }
    for (uint32_t i = levels; i-- > 0;) {
        if (i % 2 == 1)
            put(out, 0xAAAA0000u | (i & 0xFFFF));  // the pong's tail
    }
    return out;
}

uint32_t tree_depth(const tree *t, bool &in_order)
{
    uint32_t depth = 0;
    for (; t != nullptr; t = t->left, ++depth)
        in_order = in_order && t->value == static_cast<int32_t>(depth) && t->right == nullptr;
    return depth;
}

uint32_t ping_depth(const ping *p, bool &in_order)
{
    uint32_t depth = 0;
    while (p != nullptr) {
        in_order = in_order && p->value == static_cast<int32_t>(depth);
        ++depth;
        const pong *q = p->next;
        if (q == nullptr)
            break;
        in_order = in_order && q->value == static_cast<int64_t>(depth) &&
                   q->tail == static_cast<int32_t>(0xAAAA0000u | (depth & 0xFFFF));
        ++depth;
        p = q->next;
    }
    return depth;
}

struct deep_case {
    const char *name;
    xdr_filter filter;
    size_t size;
    std::vector<unsigned char> (*wire)(uint32_t levels);
    uint32_t (*depth)(const void *object, bool &in_order);
};

const deep_case deep_cases[] = {
    {"tree", xdr_tree, sizeof(tree), tree_wire,
     [](const void *o, bool &ok) { return tree_depth(static_cast<const tree *>(o), ok); }},
    {"ping", xdr_ping, sizeof(ping), ping_wire,
     [](const void *o, bool &ok) { return ping_depth(static_cast<const ping *>(o), ok); }},
};

const uint32_t deep_levels[] = {9999, 100000, 1000000};

// The nesting bound keeps per-thread state, which the Windows build's
// runtime (mingw's emulated thread-local storage) allocates with calloc on
// a thread's first use and frees when the thread ends; a nested decode
// before a watch opens makes sure the watch sees only the filters' blocks.
void touch_nesting_state()
{
    std::vector<unsigned char> wire = tree_wire(2);
    tree t{};
    xdr_stream s;
    xdrmem_create(&s, wire.data(), static_cast<uint32_t>(wire.size()), XD_DECODE);
    EXPECT_TRUE(xdr_tree(&s, &t));
    EXPECT_TRUE(xdr_free(xdr_tree, &t));
    pairs p{};
    std::vector<unsigned char> one = {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0};
    xdrmem_create(&s, one.data(), static_cast<uint32_t>(one.size()), XD_DECODE);
    EXPECT_TRUE(xdr_pairs(&s, &p));
    EXPECT_TRUE(xdr_free(xdr_pairs, &p));
}

// Decodes each value on a 1 MiB thread, encodes what it decoded back (the
// same bytes), and frees it. A value within the guarantee goes through;
// one deeper fails in both directions without a crash, and its free pass
// leaves no block behind.
TEST(DeepValues, FitOrFailCleanlyOnAOneMebibyteThread)
{
    if (!norv_test::alloc_watch_works())
        GTEST_SKIP() << "calloc and free are not wrapped in this build";
    for (const deep_case &c : deep_cases) {
        for (uint32_t levels : deep_levels) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(levels) + " levels");
            std::vector<unsigned char> wire = c.wire(levels);
            bool decoded = false, encoded = false, freed = false, in_order = true;
            uint32_t depth = 0;
            size_t left_behind = 0;
            bool ran = norv_test::run_with_stack(one_mebibyte, [&] {
                std::vector<std::max_align_t> storage(c.size / sizeof(std::max_align_t) + 1);
                void *object = storage.data();
                std::memset(object, 0, c.size);
                touch_nesting_state();
                alloc_watch watch;
                xdr_stream in;
                xdrmem_create(&in, wire.data(), static_cast<uint32_t>(wire.size()), XD_DECODE);
                decoded = c.filter(&in, object) != 0;
                depth = c.depth(object, in_order);
                std::vector<unsigned char> again(wire.size());
                xdr_stream out;
                xdrmem_create(&out, again.data(), static_cast<uint32_t>(again.size()), XD_ENCODE);
                encoded = c.filter(&out, object) != 0;
                if (decoded && encoded)
                    in_order = in_order && again == wire;
                freed = xdr_free(c.filter, object) != 0;
                left_behind = watch.live();
            });
            ASSERT_TRUE(ran);
            EXPECT_EQ(left_behind, 0u);
            if (levels <= nesting_bound && bound_fits_one_mebibyte) {
                EXPECT_TRUE(decoded);
                EXPECT_TRUE(encoded);
                EXPECT_EQ(depth, levels);
                EXPECT_TRUE(in_order);
            }
            if (levels > nesting_bound) {
                EXPECT_FALSE(decoded);
                EXPECT_LE(depth, nesting_bound + 1);  // the outermost object is the caller's
            }
            if (!decoded) {
                // What was decoded above the refused level is a value of its
                // own, which encodes (when it ends in an absent member) or
                // not; either way the free pass released all of it.
                std::printf("%s of %u levels: %u decoded before the bound\n", c.name, levels,
                            depth);
            }
            EXPECT_TRUE(freed || !decoded);
        }
    }
}

// A tree built in memory, deeper than the bound, fails to encode instead of
// running the stack out; the host's own nodes are not the filters' to free.
TEST(DeepValues, AHostsOwnDeepTreeFailsToEncode)
{
    for (uint32_t levels : deep_levels) {
        SCOPED_TRACE(levels);
        std::vector<tree> nodes(levels);
        for (uint32_t i = 0; i < levels; ++i) {
            nodes[i].value = static_cast<int32_t>(i);
            nodes[i].left = i + 1 < levels ? &nodes[i + 1] : nullptr;
            nodes[i].right = nullptr;
        }
        std::vector<unsigned char> out(size_t{levels} * 12);
        bool encoded = true;
        uint32_t written = 0;
        bool ran = norv_test::run_with_stack(one_mebibyte, [&] {
            xdr_stream s;
            xdrmem_create(&s, out.data(), static_cast<uint32_t>(out.size()), XD_ENCODE);
            encoded = xdr_tree(&s, &nodes[0]) != 0;
            written = xdr_getpos(&s);
        });
        ASSERT_TRUE(ran);
        if (levels > nesting_bound) {
            EXPECT_FALSE(encoded);
        } else if (bound_fits_one_mebibyte) {
            EXPECT_TRUE(encoded);
            EXPECT_EQ(written, out.size());
        }
    }
}

// ---- Claimed counts ----------------------------------------------------------------

// A memory stream whose vector is a copy: the filters cannot tell how many
// bytes it holds, as with a record stream, so counted data must grow as it
// arrives instead of being refused at once.
struct unknown_length_stream {
    xdr_stream stream{};
    xdr_stream_ops ops{};
    unknown_length_stream(std::vector<unsigned char> &bytes, xdr_direction direction)
    {
        xdrmem_create(&stream, bytes.data(), static_cast<uint32_t>(bytes.size()), direction);
        ops = *stream.ops;
        stream.ops = &ops;
    }
};

struct claim_case {
    const char *name;
    xdr_filter filter;
    size_t size;
    uint32_t claim;   // the count or length on the wire
    uint32_t behind;  // bytes that follow it
};

const claim_case claim_cases[] = {
    {"2^28 structs", xdr_pairs, sizeof(pairs), 0x0FFFFFFFu, 16},
    {"2^30 words", xdr_words, sizeof(words), 0x3FFFFFFFu, 16},
    {"a gibibyte of opaque data", xdr_blob, sizeof(blob), 0x40000000u, 16},
    {"a string of a gibibyte", xdr_text, sizeof(text), 0x40000000u, 16},
};

// Each claim fails at once on both kinds of stream: no block the decode
// takes is larger than 4 KiB (and a string's terminator), it takes at most
// four, and
// the free pass after it releases them all.
TEST(ClaimedCounts, CostNoMoreThanTheBytesThatArrived)
{
    if (!norv_test::alloc_watch_works())
        GTEST_SKIP() << "calloc and free are not wrapped in this build";
    touch_nesting_state();
    for (const claim_case &c : claim_cases) {
        for (bool known_length : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (known_length ? " in a memory stream" : " in a stream of unknown length"));
            std::vector<unsigned char> wire;
            put(wire, c.claim);
            for (uint32_t i = 0; i < c.behind / 4; ++i)
                put(wire, i % 2);
            std::vector<std::max_align_t> storage(c.size / sizeof(std::max_align_t) + 1);
            void *object = storage.data();
            std::memset(object, 0, c.size);
            auto started = std::chrono::steady_clock::now();
            alloc_watch watch;
            unknown_length_stream unknown(wire, XD_DECODE);
            xdr_stream known;
            xdrmem_create(&known, wire.data(), static_cast<uint32_t>(wire.size()), XD_DECODE);
            EXPECT_FALSE(c.filter(known_length ? &known : &unknown.stream, object));
            EXPECT_LE(watch.largest(), 4097u);  // a string's first block holds its terminator too
            EXPECT_LE(watch.requests(), 4u);
            xdr_free(c.filter, object);
            EXPECT_EQ(watch.live(), 0u);
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_LT(seconds, 10.0);
        }
    }
}

// What does arrive is decoded whole through the growing blocks, on both
// kinds of stream: 100,000 bytes of opaque data and a string, and 10,000
// pairs of which every third owns a block.
TEST(ClaimedCounts, DataThatArrivesDecodesWholeThroughGrowingBlocks)
{
    std::vector<unsigned char> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<int32_t> numbers(10000);
    std::vector<pair> items(numbers.size());
    for (size_t i = 0; i < items.size(); ++i) {
        numbers[i] = static_cast<int32_t>(i);
        items[i].a = static_cast<int32_t>(i * 3);
        items[i].maybe = i % 3 == 0 ? &numbers[i] : nullptr;
    }
    std::string long_text(bytes.size(), 'x');
    for (size_t i = 0; i < long_text.size(); ++i)
        long_text[i] = static_cast<char>('a' + i % 26);

    blob b{static_cast<uint32_t>(bytes.size()), bytes.data()};
    pairs p{static_cast<uint32_t>(items.size()), items.data()};
    char *t = long_text.data();
    std::vector<unsigned char> wire(400000);
    xdr_stream out;
    xdrmem_create(&out, wire.data(), static_cast<uint32_t>(wire.size()), XD_ENCODE);
    ASSERT_TRUE(xdr_blob(&out, &b) && xdr_pairs(&out, &p) && xdr_text(&out, &t));
    wire.resize(xdr_getpos(&out));

    for (bool known_length : {true, false}) {
        SCOPED_TRACE(known_length ? "memory stream" : "stream of unknown length");
        unknown_length_stream unknown(wire, XD_DECODE);
        xdr_stream known;
        xdrmem_create(&known, wire.data(), static_cast<uint32_t>(wire.size()), XD_DECODE);
        xdr_stream *in = known_length ? &known : &unknown.stream;
        blob b2{};
        pairs p2{};
        char *t2 = nullptr;
        ASSERT_TRUE(xdr_blob(in, &b2) && xdr_pairs(in, &p2) && xdr_text(in, &t2));
        ASSERT_EQ(b2.blob_len, bytes.size());
        EXPECT_EQ(std::memcmp(b2.blob_val, bytes.data(), bytes.size()), 0);
        ASSERT_EQ(p2.pairs_len, items.size());
        size_t wrong = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const pair &q = p2.pairs_val[i];
            wrong += q.a != items[i].a || (q.maybe == nullptr) != (items[i].maybe == nullptr) ||
                     (q.maybe != nullptr && *q.maybe != numbers[i]);
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(t2, long_text);
        EXPECT_TRUE(xdr_free(xdr_blob, &b2));
        EXPECT_TRUE(xdr_free(xdr_pairs, &p2));
        EXPECT_TRUE(xdr_free(xdr_text, &t2));
    }
}

}  // namespace
