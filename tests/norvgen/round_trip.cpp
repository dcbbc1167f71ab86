// Round trips through the filters that norvgen generates from
// every_construct.x: wire bytes of known records, the inline path and the
// per-field path byte for byte alike, decoded values encoded back to the
// same bytes and freed, refusals of values the definition does not allow,
// a list of a million entries on a 1 MiB stack, and what a stub hands the
// client's call.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "every_construct.h"
#include "norv_kit.h"
#include "support/hex_bytes.h"

namespace {

using norv_test::bytes;
using norv_test::hex;

// Ignores its arguments and never touches the stream, so a refused inline request leaves the
// position where the per-field calls must start.
int32_t *NORV_CALL no_inline(xdr_stream *, uint32_t) { return nullptr; }

// A memory stream over a byte vector; without_inline makes the stream's
// inline_buffer return null, so that the filters fall back field by field.
struct stream_over {
    // The stream points into this vector, so it must not be resized or replaced once the
    // constructor has run.
    std::vector<unsigned char> buffer;
    xdr_stream stream{};
    // A private operations table. With without_inline the stream points at this member, so copying
    // or moving the object would leave the new stream using the old object's table.
    xdr_stream_ops ops{};

    stream_over(std::vector<unsigned char> data, xdr_direction direction, bool without_inline)
        : buffer(std::move(data))
    {
        // The address comes from the member, since the parameter has been moved from by now. This
        // call also fills in stream.ops, so it has to come before the table is copied below.
        xdrmem_create(&stream, buffer.data(), static_cast<uint32_t>(buffer.size()), direction);
        if (without_inline) {
            // Replacing the entry in a copy keeps the kit's own table intact for other memory
            // streams, which still need their inline access.
            ops = *stream.ops;
            ops.inline_buffer = no_inline;
            stream.ops = &ops;
        }
    }
    bytes written() const
    {
        // Only the bytes up to the position count; the rest of the room given to the encoder is
        // dropped. The cast is there because xdr_getpos takes a pointer to a non-const stream.
        return bytes(buffer.begin(),
                     buffer.begin() + xdr_getpos(const_cast<xdr_stream *>(&stream)));
    }
};

// Returns the bytes the filter wrote, or an empty vector when it fails, so callers test for
// refusal with empty(). The default room is 65536 bytes, which a larger record would not fit. The
// const is cast away because one filter type serves every direction.
bytes encode(xdr_filter filter, const void *value, bool without_inline = false,
             size_t room = 1 << 16)
{
    stream_over s(std::vector<unsigned char>(room), XD_ENCODE, without_inline);
    if (!filter(&s.stream, const_cast<void *>(value)))
        return {};
    return s.written();
}

// Decodes into *value (zeroed by the caller); false when the filter fails
// or leaves bytes over.
bool decode(xdr_filter filter, void *value, const bytes &wire, bool without_inline = false)
{
    // The stream reads its own copy of the bytes, which is gone on return, so whatever the decoded
    // value points to must be memory of its own.
    stream_over s(wire, XD_DECODE, without_inline);
    // The position is compared only after the filter has succeeded. False can therefore also mean
    // a complete decode with bytes left over, and the value may then own memory that needs a free
    // pass.
    return filter(&s.stream, value) && xdr_getpos(&s.stream) == wire.size();
}

// Lets string literals stand in char * members for encoding. Such a value must never go through
// xdr_free, which would try to release the literal.
char *text(const char *s) { return const_cast<char *>(s); }

TEST(GeneratedFilters, SmallTypesWidenToFourBytesWithTheirSign)
{
    small_types v{-1, 0x80000000u, -2, 65535, -3, 250};
    // Signed members extend their sign, so the short -2 becomes fffffffe, while the unsigned short
    // 65535 becomes 0000ffff and not ffffffff.
    const bytes wire = hex("ffffffff 80000000 fffffffe 0000ffff fffffffd 000000fa");
    for (bool without_inline : {false, true}) {
        SCOPED_TRACE(without_inline);
        EXPECT_EQ(encode(xdr_small_types, &v, without_inline), wire);
        small_types back{};
        ASSERT_TRUE(decode(xdr_small_types, &back, wire, without_inline));
        EXPECT_EQ(back.l, -1);
        EXPECT_EQ(back.ul, 0x80000000u);
        EXPECT_EQ(back.s, -2);
        EXPECT_EQ(back.us, 65535);
        EXPECT_EQ(back.c, -3);
        EXPECT_EQ(back.uc, 250);
    }
}

TEST(GeneratedFilters, ListNodesCarryTheirFieldsAndAPresenceFlag)
{
    entry second{2, 0755, KIND_NEGATIVE, text("bo"), nullptr};
    entry first{0x0102030405060708ull, 1, KIND_LINK, text("alice"), &second};
    // The first node takes 32 bytes: 8 for the number, 4 each for mode and kind, 12 for "alice"
    // with its length and three bytes of padding, and 4 for the flag 1 that announces the next
    // node. The second takes 28, with 0755 as 1ed, and ends with flag 0. No flag precedes the
    // first node.
    const bytes wire = hex("01020304 05060708 00000001 00000005 00000005 616c6963 65000000 00000001"
                           "00000000 00000002 000001ed fffffffd 00000002 626f0000 00000000");
    for (bool without_inline : {false, true}) {
        SCOPED_TRACE(without_inline);
        EXPECT_EQ(encode(xdr_entry, &first, without_inline), wire);
        entry back{};
        ASSERT_TRUE(decode(xdr_entry, &back, wire, without_inline));
        ASSERT_NE(back.next, nullptr);
        EXPECT_STREQ(back.next->owner, "bo");
        EXPECT_EQ(back.next->mode, 0755u);
        EXPECT_EQ(back.next->next, nullptr);
        // The head is a local variable, so the pass releases only what it points to and sets those
        // pointers to null.
        EXPECT_TRUE(xdr_free(xdr_entry, &back));
        EXPECT_EQ(back.next, nullptr);
        EXPECT_EQ(back.owner, nullptr);
    }
}

// A node whose free pass fails (a union whose discriminant has no arm)
// does not stop the walk: every node is released and the chain cut, and
// the pass reports the failure.
TEST(GeneratedFilters, AFailedFreeStillReleasesTheWholeChain)
{
    tagged third{}, second{}, first{};
    first.tag.k = second.tag.k = third.tag.k = -1;
    first.next = &second;
    second.next = &third;
    const bytes wire = encode(xdr_tagged, &first);
    ASSERT_FALSE(wire.empty());
    tagged back{};
    ASSERT_TRUE(decode(xdr_tagged, &back, wire));
    ASSERT_NE(back.next, nullptr);
    // The discriminant is spoilt in memory after a good decode, and in the middle node, so that
    // one node still follows the failure.
    back.next->tag.k = 5;
    EXPECT_FALSE(xdr_free(xdr_tagged, &back));
    EXPECT_EQ(back.next, nullptr);
}

// A value that fills every member of everything, with lists and nested
// optional data.
struct sample {
    // These arrays and values are members because v points into them. A copied sample would have a
    // v that still refers to the original's storage.
    chain_node links[3];
    entry entries[2];
    shared_pair pair{-5, 6};
    colour maybe_colour = CYAN;
    colour colours[2] = {BLUE, GREEN};
    int32_t nums[3] = {7, -8, 9};
    label labs[2] = {text("x"), text("yz")};
    uint8_t blob[3] = {1, 2, 3};
    uint8_t pay[5] = {9, 8, 7, 6, 5};
    // Zeroed first, so a member the constructor leaves alone is zero or null, such as the value
    // pointer behind the zero length of spay.
    everything v{};

    sample()
    {
        links[0] = chain_node{1, text("one"), &links[1]};
        links[1] = chain_node{2, text(""), &links[2]};
        links[2] = chain_node{3, text("three"), nullptr};
        entries[0] = entry{10, 1, KIND_PLAIN, text("root"), nullptr};
        entries[1] = entry{11, 2, KIND_LINK, text("user"), nullptr};
        v.i = -2;
        v.u = 3000000000u;
        v.bare = 7;
        v.h = -1234567890123LL;
        v.uh = 0xFEDCBA9876543210ull;
        v.f = 1.5f;
        v.d = -0.125;
        v.b = 1;
        v.col = BLUE;
        v.cnt = TWO;
        v.small = small_types{-1, 2, -3, 4, 'q', 200};
        std::memcpy(v.odd, "\x01\x02\x03\x04\x05", 5);
        // The cast keeps the low eight bits, so k = 37 would give 259 - 256 = 3. Neighbouring
        // bytes always differ, which makes a shifted or swapped byte visible.
        for (int k = 0; k < HEX_LIMIT; ++k)
            v.sum[k] = static_cast<uint8_t>(k * 7);
        std::memcpy(v.raw, "abc", 3);
        v.blob.blob_len = 3;
        v.blob.blob_val = blob;
        // Exactly sixteen characters, so this string needs no padding, whereas "label" below needs
        // three bytes of it.
        v.name = text("sixteen chars ok");
        v.any = text("");
        v.fixed[0] = INT32_MIN;
        v.fixed[1] = INT32_MAX;
        v.colours.colours_len = 2;
        v.colours.colours_val = colours;
        v.pairs[0] = shared_pair{1, 2};
        v.pairs[1] = shared_pair{-3, 4};
        v.maybe = &pair;
        v.maybe_colour = &maybe_colour;
        v.wd = 11;
        v.wt = 12;
        v.lab = text("label");
        v.txt = text("some longer text of any length");
        v.pay.payload_len = 5;
        v.pay.payload_val = pay;
        v.spay.small_payload_len = 0;
        v.nums.numbers_len = 3;
        v.nums.numbers_val = nums;
        v.wd3[0] = 1;
        v.wd3[1] = -1;
        v.wd3[2] = INT64_MIN;
        v.labs.labels_len = 2;
        v.labs.labels_val = labs;
        v.links = &links[0];
        v.entries.entries_len = 2;
        v.entries.entries_val = entries;
        v.point = everything_point{-10, 20};
        // The discriminant must agree with the union member set next, because the filter picks the
        // arm by the discriminant alone.
        v.option.set = 1;
        v.option.u.value = 42;
        v.mode = MODE_B;
        v.last = 0xFFFFFFFFu;
    }
};

TEST(GeneratedFilters, EveryConstructRoundTripsAlikeWithAndWithoutInlineBuffers)
{
    sample s;
    const bytes wire = encode(xdr_everything, &s.v);
    ASSERT_FALSE(wire.empty());
    // Equal output from both paths would not reveal a mistake they share, so the first ten units
    // are also compared with literal bytes below.
    EXPECT_EQ(encode(xdr_everything, &s.v, true), wire);
    // The first members as RFC 4506 lays them out.
    EXPECT_EQ(bytes(wire.begin(), wire.begin() + 40),
              hex("fffffffe b2d05e00 00000007 fffffee0 8e04fb35 fedcba98 76543210 3fc00000 "
                  "bfc00000 00000000"));
    for (bool without_inline : {false, true}) {
        SCOPED_TRACE(without_inline);
        everything back{};
        ASSERT_TRUE(decode(xdr_everything, &back, wire, without_inline));
        // Comparing the re-encoded bytes covers every member at once, including those with no
        // check of their own. This encode takes the inline path even when the decode did not.
        EXPECT_EQ(encode(xdr_everything, &back), wire);
        EXPECT_STREQ(back.links->next->next->name, "three");
        EXPECT_EQ(back.maybe->first, -5);
        EXPECT_EQ(*back.maybe_colour, CYAN);
        EXPECT_EQ(back.option.u.value, 42);
        EXPECT_EQ(back.small.c, 'q');
        EXPECT_TRUE(xdr_free(xdr_everything, &back));
        EXPECT_EQ(back.links, nullptr);
        EXPECT_EQ(back.maybe, nullptr);
        EXPECT_EQ(back.name, nullptr);
    }
}

TEST(GeneratedFilters, UnionsMoveTheArmTheirDiscriminantSelects)
{
    struct union_case {
        outcome value;
        const char *wire;
    };
    const union_case cases[] = {
        {{RED, {}}, "00000001 00000063"},
        {{GREEN, {}}, "00000002 00000063"},
        {{BLUE, {}}, "fffffff4"},
    };
    for (const auto &c : cases) {
        outcome value = c.value;
        // BLUE selects an arm without data, so its encoding is the discriminant alone, -12 as
        // fffffff4, and there is no code to set or compare.
        if (value.c != BLUE)
            value.u.code = 99;
        EXPECT_EQ(encode(xdr_outcome, &value), hex(c.wire));
        outcome back{};
        ASSERT_TRUE(decode(xdr_outcome, &back, hex(c.wire)));
        EXPECT_EQ(back.c, value.c);
        if (value.c != BLUE) {
            EXPECT_EQ(back.u.code, 99);
        }
    }
    // The default arm takes every other value of the enum.
    outcome other{};
    ASSERT_TRUE(decode(xdr_outcome, &other, hex("00000010 00000002 6869 0000")));
    EXPECT_EQ(other.c, CYAN);
    EXPECT_STREQ(other.u.message, "hi");
    // The free pass reads the discriminant to find the arm, so other.c must still be CYAN for the
    // message to be released.
    EXPECT_TRUE(xdr_free(xdr_outcome, &other));
    EXPECT_EQ(other.u.message, nullptr);

    // An arm of optional data, absent and present.
    numbered with_all{};
    ASSERT_TRUE(decode(xdr_numbered, &with_all, hex("00000008 00000000")));
    EXPECT_EQ(with_all.u.all, nullptr);
    sample s;
    // The discriminant is still 8 from the decode above. The pointer only borrows s.v, so with_all
    // is encoded but never passed to xdr_free; the decoded copy in back is.
    with_all.u.all = &s.v;
    const bytes wire = encode(xdr_numbered, &with_all);
    ASSERT_FALSE(wire.empty());
    numbered back{};
    ASSERT_TRUE(decode(xdr_numbered, &back, wire));
    ASSERT_NE(back.u.all, nullptr);
    EXPECT_STREQ(back.u.all->lab, "label");
    EXPECT_TRUE(xdr_free(xdr_numbered, &back));
    EXPECT_EQ(back.u.all, nullptr);

    numbered n{};
    n.k = 16;
    n.u.kind = KIND_NEGATIVE;
    EXPECT_EQ(encode(xdr_numbered, &n), hex("00000010 fffffffd"));
    marks m{4294967295u};
    EXPECT_EQ(encode(xdr_marks, &m), hex("ffffffff"));
}

TEST(GeneratedFilters, RefuseWhatTheDefinitionDoesNotAllow)
{
    struct refusal {
        const char *what;
        xdr_filter filter;
        const char *wire;
    };
    // The label case carries all 17 characters and their padding, and the entry case is complete
    // apart from its kind of 1, so neither can fail merely for want of data.
    const refusal decodes[] = {
        {"an enum value that is not one of its enumerators", xdr_colour, "00000003"},
        {"the same inside an inline run", xdr_entry,
         "00000000 00000001 00000000 00000001 00000000 00000000"},
        {"a discriminant without an arm and no default", xdr_numbered, "00000005 00000000"},
        {"an unsigned discriminant without an arm", xdr_marks, "00000002"},
        {"a string beyond its maximum", xdr_label,
         "00000011 61616161 61616161 61616161 61616161 61000000"},
        {"an array beyond its maximum", xdr_numbers, "00000011"},
        {"a forged array count", xdr_numbers, "ffffffff"},
        {"a truncated run", xdr_sixteen, "00000001 00000002"},
    };
    for (const auto &r : decodes) {
        SCOPED_TRACE(r.what);
        for (bool without_inline : {false, true}) {
            // Zeroed storage that serves as the object for whichever filter is tested; each type
            // must fit in 4096 bytes. The zeros give null pointers, so a decode that stops halfway
            // can still be freed.
            std::vector<unsigned char> storage(4096, 0);
            EXPECT_FALSE(decode(r.filter, storage.data(), hex(r.wire), without_inline));
            // The result is not checked, because a free pass may itself fail on a discriminant
            // that has no arm.
            xdr_free(r.filter, storage.data());
        }
    }
    colour bad = static_cast<colour>(3);
    EXPECT_TRUE(encode(xdr_colour, &bad).empty());
    entry e{1, 2, static_cast<shared_kind>(4), text("x"), nullptr};
    EXPECT_TRUE(encode(xdr_entry, &e).empty());
    EXPECT_TRUE(encode(xdr_entry, &e, true).empty());
}

// The chain's filter walks the list in a loop: a million entries pass on
// a 1 MiB stack, the size of a Windows thread's, in each direction.
struct million {
    // The worker only records outcomes here, and the test checks them after the join. ASSERT
    // macros need a function returning void, which a thread function is not.
    bool encoded = false, decoded = false, freed = false, same = false;
};

void *million_entries(void *argument)
{
    auto *result = static_cast<million *>(argument);
    const size_t count = 1000000;
    // The nodes and the buffer live on the heap, as the thread's stack could not hold them.
    std::vector<chain_node> nodes(count);
    for (size_t k = 0; k < count; ++k)
        nodes[k] =
            chain_node{static_cast<int32_t>(k), text("n"), k + 1 < count ? &nodes[k + 1] : nullptr};
    // Each entry takes 16 bytes: the value, the length 1, "n" with three bytes of padding, and the
    // flag. The 16 spare bytes let an encoding that is too long show up in the position check.
    std::vector<unsigned char> buffer(count * 16 + 16);
    xdr_stream s;
    xdrmem_create(&s, buffer.data(), static_cast<uint32_t>(buffer.size()), XD_ENCODE);
    result->encoded = xdr_chain_node(&s, &nodes[0]) && xdr_getpos(&s) == count * 16;
    chain_node back{};
    // The decoder gets exactly the encoded 16,000,000 bytes, without the spare ones, so reading
    // past the last entry fails.
    xdrmem_create(&s, buffer.data(), static_cast<uint32_t>(count * 16), XD_DECODE);
    result->decoded = xdr_chain_node(&s, &back);
    size_t seen = 0;
    bool same = true;
    // seen is both the expected value and the count: it is 0 at the head and 1,000,000 after the
    // last node, so a short or reordered list is noticed.
    for (chain_node *n = &back; n != nullptr; n = n->next, ++seen)
        same = same && n->value == static_cast<int32_t>(seen) && std::strcmp(n->name, "n") == 0;
    result->same = same && seen == count;
    result->freed = xdr_free(xdr_chain_node, &back) && back.next == nullptr;
    return nullptr;
}

TEST(GeneratedFilters, AMillionEntryListNeedsNoDeepStack)
{
    million result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, million_entries, &result), 0);
    // The thread writes to result on this function's stack, so the join must come before the
    // checks and before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(result.encoded);
    EXPECT_TRUE(result.decoded);
    EXPECT_TRUE(result.same);
    EXPECT_TRUE(result.freed);
}

// A client whose call operation records what the stub handed it.
struct recorded_call {
    uint32_t procedure = 0;
    xdr_filter args_filter = nullptr, results_filter = nullptr;
    void *args = nullptr, *results = nullptr;
    norv_timeval timeout{};
};
// Each call overwrites this record, so the checks on a call must come before the next stub runs.
recorded_call last_call;

rpc_status NORV_CALL record_call(client_handle *, uint32_t procedure, xdr_filter args_filter,
                                 void *args, xdr_filter results_filter, void *results,
                                 norv_timeval timeout)
{
    last_call = recorded_call{procedure, args_filter, results_filter, args, results, timeout};
    // A status other than success, so the tests can see that the stub passes the call's own result
    // back.
    return RS_TIMED_OUT;
}

TEST(GeneratedStubs, CallTheProcedureWithItsFiltersAndTheDefaultTimeout)
{
    client_ops ops{};
    // The other operations stay null, so the stubs under test may use nothing but call.
    ops.call = record_call;
    client_handle client{};
    client.ops = &ops;

    everything argument{}, result{};
    EXPECT_EQ(every_echo_1(&client, &argument, &result), RS_TIMED_OUT);
    EXPECT_EQ(last_call.procedure, static_cast<uint32_t>(EVERY_ECHO));
    EXPECT_EQ(last_call.args_filter, xdr_everything);
    EXPECT_EQ(last_call.args, &argument);
    EXPECT_EQ(last_call.results_filter, xdr_everything);
    EXPECT_EQ(last_call.results, &result);
    EXPECT_EQ(last_call.timeout.tv_sec, 25);
    EXPECT_EQ(last_call.timeout.tv_usec, 0);

    EXPECT_EQ(every_null_2(&client), RS_TIMED_OUT);
    EXPECT_EQ(last_call.procedure, 0u);
    EXPECT_EQ(last_call.args_filter, xdr_void);
    EXPECT_EQ(last_call.results_filter, xdr_void);

    uint32_t which = 3;
    uint64_t wide_result = 0;
    EXPECT_EQ(every_wide_2(&client, &which, &wide_result), RS_TIMED_OUT);
    EXPECT_EQ(last_call.procedure, 6u);
    EXPECT_EQ(last_call.args_filter, xdr_u_int);
    EXPECT_EQ(last_call.results_filter, xdr_u_hyper);

    digest sum{};
    // With no result to return, the stub takes no result pointer and passes xdr_void as the
    // results filter.
    EXPECT_EQ(every_sink_1(&client, &sum), RS_TIMED_OUT);
    EXPECT_EQ(last_call.args_filter, xdr_digest);
    EXPECT_EQ(last_call.results_filter, xdr_void);
    EXPECT_EQ(last_call.args, static_cast<void *>(&sum));
}

}  // namespace
