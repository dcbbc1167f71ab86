// Hostile data against the filters generated from tests/norvgen/defs/every.x: forged
// counts and lengths, a list of a million entries on a thread with the
// 1 MiB stack of a Windows thread, and every allocation of a nested decode
// failing in turn. The program's calloc and free are watched (alloc_watch).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "alloc_watch.h"
#include "every_cases.h"
#include "norv_kit.h"
#include "support/hex_bytes.h"

namespace {

using norv_test::alloc_watch;
using norv_test::hex;

// Decodes the bytes into zeroed storage of the type, then frees whatever the
// decode left there; true when the decode succeeded. The storage itself is
// not the filters' and comes from new, which the watch does not see.
bool decode_and_free(xdr_filter filter, size_t size, std::vector<unsigned char> bytes)
{
    std::vector<std::max_align_t> storage((size + sizeof(std::max_align_t) - 1) /
                                          sizeof(std::max_align_t));
    void *object = storage.data();
    std::memset(object, 0, size);
    xdr_stream stream;
    xdrmem_create(&stream, bytes.data(), static_cast<uint32_t>(bytes.size()), XD_DECODE);
    bool ok = filter(&stream, object) != 0;
    xdr_destroy(&stream);
    xdr_free(filter, object);
    return ok;
}

class WatchedTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!norv_test::alloc_watch_works())
            GTEST_SKIP() << "calloc and free are not wrapped in this build";
    }
};

// ---- Forged counts and lengths ----------------------------------------------------

struct forged_case {
    const char *what;
    xdr_filter filter;
    size_t size;
    const char *wire;
    uint64_t bound_bytes;    // a bounded type: no request may exceed this; 0: unbounded
    uint64_t claimed_bytes;  // an unbounded type: what the count claims (no request may be smaller)
};

void PrintTo(const forged_case &c, std::ostream *os) { *os << c.what; }

class ForgedLength : public WatchedTest, public testing::WithParamInterface<forged_case> {};

// Every forged count fails to decode, allocates nothing past its type's
// maximum, never computes a wrapped (smaller) size for what it claims, and
// leaves nothing behind after xdr_free.
TEST_P(ForgedLength, FailsWithoutOverreachOrLeak)
{
    const forged_case &c = GetParam();
    alloc_watch watch;
    EXPECT_FALSE(decode_and_free(c.filter, c.size, hex(c.wire)));
    EXPECT_EQ(watch.live(), 0u) << "blocks left after xdr_free";
    if (c.bound_bytes != 0) {
        EXPECT_LE(watch.largest(), c.bound_bytes) << "asked for more than the maximum allows";
    }
    if (c.claimed_bytes != 0 && watch.requests() != 0) {
        EXPECT_GE(watch.largest(), c.claimed_bytes)
            << "a request smaller than the count claims: the size wrapped";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Generated, ForgedLength,
    testing::Values(
        forged_case{"opaque<> of length 0xFFFFFFFF", xdr_blob, sizeof(blob), "ffffffff 01020304", 0,
                    0xFFFFFFFFull},
        forged_case{"opaque<16> of length 0x40000000", xdr_small_blob, sizeof(small_blob),
                    "40000000 01020304", 16, 0},
        forged_case{"opaque<16> of length 17, all present", xdr_small_blob, sizeof(small_blob),
                    "00000011 0102030405060708090a0b0c0d0e0f1011000000", 16, 0},
        forged_case{"string<> of length 0xFFFFFFFF", xdr_text, sizeof(text), "ffffffff 41424344", 0,
                    0xFFFFFFFFull},
        forged_case{"string<16> of length 17, all present", xdr_label, sizeof(label),
                    "00000011 4142434445464748494a4b4c4d4e4f5051000000", 17, 0},
        forged_case{"int<> of count 0x40000000", xdr_ints, sizeof(ints), "40000000 00000001", 0,
                    0x40000000ull * 4},
        forged_case{"int<> of count 0xFFFFFFFF", xdr_ints, sizeof(ints), "ffffffff 00000001", 0,
                    0xFFFFFFFFull * 4},
        forged_case{"unsigned hyper<> of count 0x40000000", xdr_counters, sizeof(counters),
                    "40000000 0000000000000001", 0, 0x40000000ull * 8},
        forged_case{"unsigned hyper<> of count 0x20000000", xdr_counters, sizeof(counters),
                    "20000000 0000000000000001", 0, 0x20000000ull * 8},
        forged_case{"colour<4> of count 5, all present", xdr_palette, sizeof(palette),
                    "00000005 00000000 00000001 00000002 00000000 00000001", 4 * sizeof(colour), 0},
        forged_case{"colour<4> of count 0x40000000", xdr_palette, sizeof(palette),
                    "40000000 00000000", 4 * sizeof(colour), 0},
        // 0x15555556 x 12 bytes is 2^32 + 8: 8 bytes where 32-bit sizes wrap.
        forged_case{"int[3]<> of count 0x15555556", xdr_triple_list, sizeof(triple_list),
                    "15555556 000000010000000200000003", 0, 0x15555556ull * sizeof(triple)},
        forged_case{"union without an arm for its discriminant", xdr_on_int, sizeof(on_int),
                    "00000003 00000000", 0, 0}),
    [](const testing::TestParamInfo<forged_case> &info) {
        return "case" + std::to_string(info.index);
    });

// ---- A million entries on a small stack --------------------------------------------

#if defined(_WIN32)
DWORD WINAPI run_body(void *argument)
{
    (*static_cast<const std::function<void()> *>(argument))();
    return 0;
}
#endif

// Runs the body on a thread with a stack of the given size (the default of
// a Windows thread is 1 MiB) and waits for it.
void run_on_stack(size_t bytes, const std::function<void()> &body)
{
#if defined(_WIN32)
    HANDLE thread =
        CreateThread(nullptr, bytes, run_body, const_cast<std::function<void()> *>(&body),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *argument) -> void * {
                      (*static_cast<const std::function<void()> *>(argument))();
                      return nullptr;
                  },
                  const_cast<std::function<void()> *>(&body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
#endif
}

// Encoding, decoding and freeing a list walk it: a million entries fit a
// 1 MiB stack, and the whole round takes time linear in the length (the
// bound is generous: a quadratic walk would take hours).
TEST(MillionEntries, EncodeDecodeAndFreeOnAOneMebibyteStack)
{
    constexpr uint32_t count = 1000000;
    constexpr uint32_t entry_bytes =
        4 + 4 + 4 + 4;  // name length and "nnn" padded, value, next flag
    auto started = std::chrono::steady_clock::now();
    run_on_stack(1 << 20, [&] {
        // Built with calloc, so that xdr_free releases it like a decoded list.
        list built = nullptr;
        entry **tail = &built;
        for (uint32_t i = 0; i < count; ++i) {
            entry *e = static_cast<entry *>(std::calloc(1, sizeof(entry)));
            e->name = static_cast<char *>(std::calloc(4, 1));
            std::snprintf(e->name, 4, "%03u", i % 1000);
            e->value = static_cast<int32_t>(i);
            *tail = e;
            tail = &e->next;
        }
        const uint32_t size = count * entry_bytes + 4;
        std::vector<unsigned char> encoded(size + 64);
        xdr_stream stream;
        xdrmem_create(&stream, encoded.data(), static_cast<uint32_t>(encoded.size()), XD_ENCODE);
        EXPECT_TRUE(xdr_list(&stream, &built));
        EXPECT_EQ(xdr_getpos(&stream), size);
        xdr_destroy(&stream);
        EXPECT_TRUE(xdr_free(xdr_list, &built));

        list decoded = nullptr;
        xdrmem_create(&stream, encoded.data(), size, XD_DECODE);
        EXPECT_TRUE(xdr_list(&stream, &decoded));
        EXPECT_EQ(xdr_getpos(&stream), size);
        xdr_destroy(&stream);
        uint32_t seen = 0;
        bool in_order = true;
        for (const entry *e = decoded; e != nullptr; e = e->next, ++seen)
            in_order = in_order && e->value == static_cast<int32_t>(seen) &&
                       std::atoi(e->name) == int(seen % 1000);
        EXPECT_EQ(seen, count);
        EXPECT_TRUE(in_order);

        std::vector<unsigned char> again(size + 64);
        xdrmem_create(&stream, again.data(), static_cast<uint32_t>(again.size()), XD_ENCODE);
        EXPECT_TRUE(xdr_list(&stream, &decoded));
        EXPECT_EQ(xdr_getpos(&stream), size);
        xdr_destroy(&stream);
        EXPECT_TRUE(std::equal(encoded.begin(), encoded.begin() + size, again.begin()));
        EXPECT_TRUE(xdr_free(xdr_list, &decoded));
    });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 300.0);
}

// ---- Every allocation of a nested decode failing --------------------------------

// The nested value of every construct decodes with each of its allocations
// failing in turn (alone, and with every later one): the decode fails, and
// xdr_free over the half-built value releases every block it took.
TEST_F(WatchedTest, EveryAllocationOfANestedDecodeFailingInTurn)
{
    const norv_test::every_case &c = norv_test::every_case_named("everything.full");
    std::vector<unsigned char> bytes(1 << 16);
    xdr_stream stream;
    xdrmem_create(&stream, bytes.data(), static_cast<uint32_t>(bytes.size()), XD_ENCODE);
    ASSERT_TRUE(c.filter(&stream, const_cast<void *>(c.value)));
    bytes.resize(xdr_getpos(&stream));
    xdr_destroy(&stream);

    uint64_t allocations;
    {
        alloc_watch watch;
        EXPECT_TRUE(decode_and_free(c.filter, c.size, bytes));
        allocations = watch.requests();
        EXPECT_EQ(watch.live(), 0u);
    }
    ASSERT_GT(allocations, 20u) << "the nested value should allocate at many places";
    for (uint64_t n = 1; n <= allocations; ++n) {
        for (bool rest : {false, true}) {
            alloc_watch watch(n, rest);
            EXPECT_FALSE(decode_and_free(c.filter, c.size, bytes))
                << "allocation " << n << (rest ? " and later" : "")
                << " failed, yet the decode succeeded";
            EXPECT_EQ(watch.live(), 0u) << "allocation " << n << (rest ? " and later" : "")
                                        << " failed: blocks left after xdr_free";
        }
    }
}

}  // namespace
