// The kit's filters byte for byte in both directions, RFC 4506's own
// examples among them, on aligned and unaligned buffers; every truncation
// of every encoding fails to decode and leaves nothing that the free pass
// does not release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "tests/kit/kit_fixture.h"

namespace {

using kit_test::bytes;
using kit_test::hex;
using kit_test::live_blocks;
using kit_test::wire;

// ---- Records with the filters' shape ----------------------------------------

struct fixed5 {
    uint8_t data[5];
};
// Fixed opaque data carries no length on the wire: the five bytes are followed directly by three
// bytes of padding to reach a multiple of four.
norv_bool NORV_CALL xdr_fixed5(xdr_stream *s, void *o)
{
    return xdr_opaque(s, static_cast<fixed5 *>(o)->data, 5);
}

struct counted {
    uint8_t *data;
    uint32_t length;
};
// The maximum of 8 is what the limit tests lean on: they send a length of 9, one above it.
// Changing it here means changing the bytes there.
norv_bool NORV_CALL xdr_counted(xdr_stream *s, void *o)
{
    auto *c = static_cast<counted *>(o);
    return xdr_bytes(s, &c->data, &c->length, 8);
}

struct words {
    int32_t *items;
    uint32_t count;
};
// At most four elements are accepted; the limit tests use a count of five to be refused.
norv_bool NORV_CALL xdr_words(xdr_stream *s, void *o)
{
    auto *w = static_cast<words *>(o);
    return xdr_array(s, &w->items, &w->count, 4, sizeof(int32_t), xdr_int);
}

struct name255 {
    char *text;
};
norv_bool NORV_CALL xdr_name255(xdr_stream *s, void *o)
{
    return xdr_string(s, &static_cast<name255 *>(o)->text, 255);
}

struct boxed {
    int32_t *value;
};
// A reference puts only its target on the wire, with no flag saying whether there is one. 42 is
// therefore just 0000002A, and a null pointer cannot be encoded.
norv_bool NORV_CALL xdr_boxed(xdr_stream *s, void *o)
{
    return xdr_reference(s, &static_cast<boxed *>(o)->value, sizeof(int32_t), xdr_int);
}

// RFC 4506 section 7's file record: a string, a union on the file kind, a
// string and opaque data.
enum filekind : int32_t { TEXT = 0, DATA = 1, EXEC = 2 };
struct rfc_file {
    char *filename;
    struct {
        int32_t kind;
        char *name;  // DATA: creator, EXEC: interpretor
    } type;
    char *owner;
    uint8_t *data;
    uint32_t data_length;
};
// Union arms are called with a stream and an object only, so the bound of 255 has to be fixed in a
// filter of its own.
norv_bool NORV_CALL xdr_maxname(xdr_stream *s, void *o)
{
    return xdr_string(s, static_cast<char **>(o), 255);
}
// The entry with a null filter ends the arm list, and the null last argument says there is no
// default arm. A kind outside 0 to 2 thus makes the filter fail, while TEXT succeeds and adds
// nothing after the discriminant.
norv_bool NORV_CALL xdr_filetype(xdr_stream *s, void *o)
{
    static const xdr_discrim arms[] = {
        {TEXT, xdr_void}, {DATA, xdr_maxname}, {EXEC, xdr_maxname}, {0, nullptr}};
    // The struct inside rfc_file has no name, so decltype is the way to cast to its type.
    auto *t = static_cast<decltype(rfc_file::type) *>(o);
    return xdr_union(s, &t->kind, &t->name, arms, nullptr);
}
// The fields are handled in wire order and the chain stops at the first failure. Fields after that
// point keep their old contents, so a record must be zeroed before decoding; otherwise the later
// free pass would follow stray pointers.
norv_bool NORV_CALL xdr_rfc_file(xdr_stream *s, void *o)
{
    auto *f = static_cast<rfc_file *>(o);
    return xdr_string(s, &f->filename, 255) && xdr_filetype(s, &f->type) &&
           xdr_string(s, &f->owner, 32) && xdr_bytes(s, &f->data, &f->data_length, 65535);
}

// A union whose unknown discriminants go to a default arm.
struct tagged {
    int32_t tag;
    union {
        int64_t big;
        double real;
        uint32_t other;
    } u;
};
// All arms share one address, and the tag decides how the bytes there are read: 1 as a hyper, 2 as
// a double, anything else as an unsigned int. Tag 9 therefore takes a single four-byte unit after
// the discriminant.
norv_bool NORV_CALL xdr_tagged(xdr_stream *s, void *o)
{
    static const xdr_discrim arms[] = {{1, xdr_hyper}, {2, xdr_double}, {0, nullptr}};
    auto *t = static_cast<tagged *>(o);
    return xdr_union(s, &t->tag, &t->u, arms, xdr_u_int);
}

// ---- The table ---------------------------------------------------------------

struct filter_case {
    const char *name;
    // The same text serves three ways: as the expected output of encoding, as the input of
    // decoding, and as the source of the truncated inputs.
    const char *wire_hex;
    xdr_filter filter;
    // It runs on zeroed storage and may point the record at the static arrays below. Such a value
    // is for encoding only; the free pass would try to release memory that was never allocated.
    std::function<void(void *)> fill;           // the value, for encoding
    std::function<bool(const void *)> matches;  // whether a decoded object holds it
};

// The cast is unchecked: each row's fill and matches must name the type that the row's filter
// works on.
template <typename T>
const T &as(const void *o)
{
    return *static_cast<const T *>(o);
}
template <typename T>
T &as(void *o)
{
    return *static_cast<T *>(o);
}

// These are arrays rather than literals because the records hold pointers to non-const char, to
// which a string literal does not convert.
char sillyprog[] = "sillyprog", lisp[] = "lisp", john[] = "john", abcd[] = "abcd",
     empty_text[] = "";
uint8_t quit[] = {'(', 'q', 'u', 'i', 't', ')'};
uint8_t three[] = {0xAA, 0xBB, 0xCC};
int32_t three_words[] = {1, -1, 7};
int32_t answer = 42;

// Each row is checked in both directions and at every truncation, so a new one needs only its
// bytes, filter and two functions. Floating values follow IEEE 754: in C0040000 00000000 the sign
// bit is set, the exponent field 0x400 less 1023 gives 1, and the fraction is a quarter, so the
// value is -(1.25 × 2) = -2.5.
const filter_case cases[] = {
    {"enum", "FFFFFFFD", xdr_enum, [](void *o) { as<int32_t>(o) = -3; },
     [](const void *o) { return as<int32_t>(o) == -3; }},
    {"hyper", "01020304 05060708", xdr_hyper, [](void *o) { as<int64_t>(o) = 0x0102030405060708; },
     [](const void *o) { return as<int64_t>(o) == 0x0102030405060708; }},
    {"hyper negative", "FFFFFFFF FFFFFFFE", xdr_hyper, [](void *o) { as<int64_t>(o) = -2; },
     [](const void *o) { return as<int64_t>(o) == -2; }},
    {"unsigned hyper", "FEDCBA98 76543210", xdr_u_hyper,
     [](void *o) { as<uint64_t>(o) = 0xFEDCBA9876543210u; },
     [](const void *o) { return as<uint64_t>(o) == 0xFEDCBA9876543210u; }},
    {"float", "BFC00000", xdr_float, [](void *o) { as<float>(o) = -1.5f; },
     [](const void *o) { return as<float>(o) == -1.5f; }},
    {"double one", "3FF00000 00000000", xdr_double, [](void *o) { as<double>(o) = 1.0; },
     [](const void *o) { return as<double>(o) == 1.0; }},
    {"double", "C0040000 00000000", xdr_double, [](void *o) { as<double>(o) = -2.5; },
     [](const void *o) { return as<double>(o) == -2.5; }},
    {"double infinity", "7FF00000 00000000", xdr_double, [](void *o) { as<double>(o) = INFINITY; },
     [](const void *o) { return std::isinf(as<double>(o)) && as<double>(o) > 0; }},
    {"fixed opaque with padding", "01020304 05000000", xdr_fixed5,
     [](void *o) { std::memcpy(as<fixed5>(o).data, "\x01\x02\x03\x04\x05", 5); },
     [](const void *o) { return std::memcmp(as<fixed5>(o).data, "\x01\x02\x03\x04\x05", 5) == 0; }},
    {"counted opaque", "00000003 AABBCC00", xdr_counted,
     [](void *o) {
         as<counted>(o) = {three, 3};
     },
     [](const void *o) {
         return as<counted>(o).length == 3 && std::memcmp(as<counted>(o).data, three, 3) == 0;
     }},
    {"string with padding", "00000009 73696C6C 7970726F 67000000", xdr_name255,
     [](void *o) { as<name255>(o).text = sillyprog; },
     [](const void *o) { return std::strcmp(as<name255>(o).text, "sillyprog") == 0; }},
    {"empty string", "00000000", xdr_name255, [](void *o) { as<name255>(o).text = empty_text; },
     [](const void *o) {
         // An empty string decodes to a pointer to a lone terminator, not to null, so callers can
         // tell it from a string that was never decoded.
         return as<name255>(o).text != nullptr && as<name255>(o).text[0] == '\0';
     }},
    {"unbounded string", "00000004 61626364", xdr_wrapstring, [](void *o) { as<char *>(o) = abcd; },
     [](const void *o) { return std::strcmp(as<char *>(o), "abcd") == 0; }},
    {"array", "00000003 00000001 FFFFFFFF 00000007", xdr_words,
     [](void *o) {
         as<words>(o) = {three_words, 3};
     },
     [](const void *o) {
         const words &w = as<words>(o);
         return w.count == 3 && w.items[0] == 1 && w.items[1] == -1 && w.items[2] == 7;
     }},
    {"reference", "0000002A", xdr_boxed, [](void *o) { as<boxed>(o).value = &answer; },
     [](const void *o) { return *as<boxed>(o).value == 42; }},
    {"union arm", "00000001 80000000 00000001", xdr_tagged,
     [](void *o) { as<tagged>(o).tag = 1, as<tagged>(o).u.big = INT64_MIN + 1; },
     [](const void *o) { return as<tagged>(o).tag == 1 && as<tagged>(o).u.big == INT64_MIN + 1; }},
    {"union default arm", "00000009 0000BEEF", xdr_tagged,
     [](void *o) { as<tagged>(o).tag = 9, as<tagged>(o).u.other = 0xBEEF; },
     [](const void *o) { return as<tagged>(o).tag == 9 && as<tagged>(o).u.other == 0xBEEF; }},
    // RFC 4506 section 7, byte for byte.
    {"RFC 4506 file",
     "00000009 73696C6C 7970726F 67000000 00000002 00000004 6C697370 00000004 6A6F686E"
     "00000006 28717569 74290000",
     xdr_rfc_file,
     [](void *o) {
         // The encoding comes to 48 bytes: 16 for the filename with its length and padding, 4 for
         // the kind, 8 each for the interpreter and the owner, and 12 for the six data bytes with
         // length and padding.
         rfc_file &f = as<rfc_file>(o);
         f.filename = sillyprog;
         f.type.kind = EXEC;
         f.type.name = lisp;
         f.owner = john;
         f.data = quit;
         f.data_length = sizeof quit;
     },
     [](const void *o) {
         const rfc_file &f = as<rfc_file>(o);
         return std::strcmp(f.filename, "sillyprog") == 0 && f.type.kind == EXEC &&
                std::strcmp(f.type.name, "lisp") == 0 && std::strcmp(f.owner, "john") == 0 &&
                f.data_length == 6 && std::memcmp(f.data, quit, 6) == 0;
     }},
};

class KitFilters : public testing::TestWithParam<filter_case> {};

// One block of raw storage stands in for every record type in the table, so a new record must fit
// its size and alignment. The zeroing matters: a null pointer makes a filter allocate, while a
// leftover one would be taken as the caller's memory and written through.
struct alignas(16) object_storage {
    unsigned char bytes[128];
    object_storage() { std::memset(bytes, 0, sizeof bytes); }
};

TEST_P(KitFilters, EncodeGivesTheBytesAndDecodeGivesTheValueBack)
{
    const filter_case &c = GetParam();
    const bytes expected = hex(c.wire_hex);
    // The second round repeats everything at an odd address, which catches filters that read or
    // write whole words through a pointer that is not aligned for them.
    for (bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "buffer at an odd address" : "aligned buffer");
        object_storage value;
        c.fill(value.bytes);
        wire out(1024, odd);
        ASSERT_TRUE(c.filter(out.get(), value.bytes));
        EXPECT_EQ(out.written(), expected);

        // The count is taken after encoding and before decoding, so the comparison below covers
        // just the blocks that the decode takes.
        long before = live_blocks();
        object_storage decoded;
        wire in(expected, odd);
        ASSERT_TRUE(c.filter(in.get(), decoded.bytes));
        // Matching values alone would not reveal padding left unread, which would throw off
        // whatever item follows in a longer message.
        EXPECT_EQ(xdr_getpos(in.get()), expected.size()) << "the whole encoding is consumed";
        EXPECT_TRUE(c.matches(decoded.bytes));
        EXPECT_TRUE(xdr_free(c.filter, decoded.bytes));
        EXPECT_EQ(live_blocks(), before) << "the free pass releases what the decode took";
        // A second free pass finds the pointers cleared and frees nothing twice.
        EXPECT_TRUE(xdr_free(c.filter, decoded.bytes));
    }
}

TEST_P(KitFilters, EveryTruncationFailsAndLeavesNothingBehind)
{
    const filter_case &c = GetParam();
    const bytes full = hex(c.wire_hex);
    long before = live_blocks();
    // The cuts run from no bytes at all to one byte short, so the 48-byte file record is decoded
    // 48 times. Each round needs fresh zeroed storage, because pointers from an earlier cut would
    // change what the filter does.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        object_storage decoded;
        wire in(bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        EXPECT_FALSE(c.filter(in.get(), decoded.bytes)) << "cut at " << cut;
        // Failed decodes still have to be freed: the array row cut at 8 bytes has its count and
        // first element but not the second, so its block may already be taken. The result is not
        // checked here, since the block count is what decides.
        xdr_free(c.filter, decoded.bytes);
        EXPECT_EQ(live_blocks(), before) << "cut at " << cut;
    }
    // Encoding into a buffer one byte short fails too.
    object_storage value;
    c.fill(value.bytes);
    // XDR items fill whole units of four bytes, so being one byte short leaves no room for the
    // last unit. The subtraction relies on each row having at least one byte.
    wire out(static_cast<uint32_t>(full.size() - 1));
    EXPECT_FALSE(c.filter(out.get(), value.bytes));
}

INSTANTIATE_TEST_SUITE_P(Table, KitFilters, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<filter_case> &info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so other characters are replaced: "RFC 4506 file" becomes
                             // "RFC_4506_file". Two rows must not become equal through this, since
                             // test names have to be unique.
                             for (const char *p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// ---- Behaviour beyond the bytes ----------------------------------------------

TEST(KitFilterLimits, LengthsAboveTheMaximumAreRefusedInBothDirections)
{
    // Encoding: a string, byte count and element count one above their maximum.
    char nine[] = "123456789";
    char *text = nine;
    uint8_t data[9] = {};
    uint8_t *data_pointer = data;
    uint32_t nine_count = 9;
    int32_t items[5] = {};
    int32_t *items_pointer = items;
    uint32_t five = 5;
    // The three refusals share one stream, so the single position check at the end would also
    // catch a length written before its maximum was tested.
    wire out;
    EXPECT_FALSE(xdr_string(out.get(), &text, 8));
    EXPECT_FALSE(xdr_bytes(out.get(), &data_pointer, &nine_count, 8));
    EXPECT_FALSE(xdr_array(out.get(), &items_pointer, &five, 4, sizeof(int32_t), xdr_int));
    EXPECT_EQ(xdr_getpos(out.get()), 0u) << "nothing is written for a refused length";

    // Decoding: the same lengths arriving from the wire; nothing is taken.
    kit_test::watch_scope watch;
    // Counted bytes and strings look the same on the wire, so one input of length 9, nine
    // characters and three bytes of padding serves both filters.
    const bytes nine_bytes = hex("00000009 31323334 35363738 39000000");
    counted c{};
    wire in1(nine_bytes);
    EXPECT_FALSE(xdr_counted(in1.get(), &c));
    EXPECT_EQ(c.data, nullptr);
    char *decoded_text = nullptr;
    wire in2(nine_bytes);
    EXPECT_FALSE(xdr_string(in2.get(), &decoded_text, 8));
    EXPECT_EQ(decoded_text, nullptr);
    words w{};
    wire in3(hex("00000005 00000001 00000002 00000003 00000004 00000005"));
    EXPECT_FALSE(xdr_words(in3.get(), &w));
    EXPECT_EQ(w.items, nullptr);
    EXPECT_EQ(w.count, 0u) << "a refused count does not land in the record";
    // Requests are compared here rather than live blocks, so memory taken and given back before
    // the refusal would show up too.
    EXPECT_EQ(watch.requests(), 0u);
}

TEST(KitFilterLimits, DecodingIntoTheCallersMemoryAllocatesNothing)
{
    kit_test::watch_scope watch;
    char text_buffer[16] = {};
    // A pointer that is not null tells the filter to decode into that memory instead of
    // allocating. Such an object must not go through the free pass, which would try to release the
    // stack array.
    char *text = text_buffer;
    wire in(hex("00000004 61626364"));
    // The maximum is 15 for a buffer of 16 because the terminator needs a byte as well. The
    // counted bytes further down have none, so there the maximum equals the full size of 8.
    ASSERT_TRUE(xdr_string(in.get(), &text, 15));
    EXPECT_EQ(text, text_buffer);
    EXPECT_STREQ(text_buffer, "abcd");

    uint8_t bytes_buffer[8] = {};
    uint8_t *data = bytes_buffer;
    uint32_t length = 0;
    wire in2(hex("00000003 AABBCC00"));
    ASSERT_TRUE(xdr_bytes(in2.get(), &data, &length, 8));
    EXPECT_EQ(data, bytes_buffer);
    EXPECT_EQ(bytes_buffer[2], 0xCC);
    EXPECT_EQ(watch.requests(), 0u);
}

TEST(KitFilterLimits, ARefusedDecodeOfAUnionLeavesItsArmReleasable)
{
    // The discriminant is not an arm and there is no default arm.
    long before = live_blocks();
    rfc_file f{};
    // The bytes hold the filename "a" and then kind 7. Decoding stops at the union, so owner and
    // data are never reached and stay null from the zeroed record.
    wire in(hex("00000001 61000000 00000007"));
    EXPECT_FALSE(xdr_rfc_file(in.get(), &f));
    EXPECT_STREQ(f.filename, "a");
    // The filename comes first in the filter's chain, so the free pass releases it before it gets
    // to the union, whatever the union then reports.
    xdr_free(xdr_rfc_file, &f);
    EXPECT_EQ(f.filename, nullptr);
    EXPECT_EQ(live_blocks(), before);
}

// An array of unions whose string arm the free pass releases.
struct labelled {
    int32_t tag;
    char *label;  // arm of tag 1
};
// Without a default arm, a tag other than 1 fails in the free pass just as in the other
// directions, and the filter then never looks at label. The test below depends on this.
norv_bool NORV_CALL xdr_labelled(xdr_stream *s, void *o)
{
    static const xdr_discrim arms[] = {{1, xdr_wrapstring}, {0, nullptr}};
    auto *l = static_cast<labelled *>(o);
    return xdr_union(s, &l->tag, &l->label, arms, nullptr);
}
struct labels {
    labelled *items;
    uint32_t count;
};
norv_bool NORV_CALL xdr_labels(xdr_stream *s, void *o)
{
    auto *l = static_cast<labels *>(o);
    return xdr_array(s, &l->items, &l->count, 4, sizeof(labelled), xdr_labelled);
}

TEST(KitFilterLimits, AFreePassGoesOnPastAnElementThatFails)
{
    long before = live_blocks();
    labels l{};
    // Two elements arrive, both with tag 1, holding "a" and "b". The decode therefore takes three
    // blocks: the array and two strings.
    wire in(hex("00000002 00000001 00000001 61000000 00000001 00000001 62000000"));
    ASSERT_TRUE(xdr_labels(in.get(), &l));
    // The first element's discriminant now names no arm, so its free fails;
    // the second element's string is released all the same.
    char *first = l.items[0].label;
    // The label's address has to be saved before this free pass, because the array that holds it
    // is released even though the pass fails. Of the three blocks, the array and "b" go and "a"
    // remains, hence the count of one above the start.
    l.items[0].tag = 99;
    EXPECT_FALSE(xdr_free(xdr_labels, &l));
    EXPECT_EQ(l.items, nullptr);
    EXPECT_EQ(live_blocks(), before + 1) << "only the string the failing element held is left";
    // The leftover string is released through its own filter, which needs no tag, and that brings
    // the count back to where it began.
    xdr_free(xdr_wrapstring, &first);
    EXPECT_EQ(live_blocks(), before);
}

TEST(KitFilterLimits, NullsAndSizesThatDescribeNothingAreRefused)
{
    // All refusals below write to this one stream, so the position of 0 covers them together,
    // including a count that might have been sent ahead of its missing elements.
    wire out;
    int32_t *none = nullptr;
    uint32_t two = 2;
    EXPECT_FALSE(xdr_array(out.get(), &none, &two, 4, sizeof(int32_t), xdr_int))
        << "no elements to send";
    EXPECT_FALSE(xdr_array(out.get(), &none, &two, 4, 0, xdr_int)) << "element size 0";
    EXPECT_FALSE(xdr_reference(out.get(), &none, sizeof(int32_t), xdr_int)) << "nothing to send";
    char *no_text = nullptr;
    EXPECT_FALSE(xdr_string(out.get(), &no_text, 8));
    EXPECT_FALSE(xdr_opaque(out.get(), nullptr, 4));
    EXPECT_EQ(xdr_getpos(out.get()), 0u);
    // Zero counts move only the count; a decode of none leaves the pointer null.
    uint32_t zero = 0;
    // A null array is accepted when the count is zero, since there is nothing to read through it.
    // The output is just the four-byte count, which the next stream decodes again.
    EXPECT_TRUE(xdr_array(out.get(), &none, &zero, 4, sizeof(int32_t), xdr_int));
    wire in(out.written());
    // Starting from 9 proves that the decode really stores the zero; a variable that already held
    // 0 would pass even if it were left alone.
    uint32_t decoded = 9;
    EXPECT_TRUE(xdr_array(in.get(), &none, &decoded, 4, sizeof(int32_t), xdr_int));
    EXPECT_EQ(decoded, 0u);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
