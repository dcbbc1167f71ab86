// The values of tests/norvgen/defs/every.x that both compilers' code encodes, and the
// field-by-field comparison of decoded values with them. Floating-point
// values compare by their bits, so -0.0 and infinities count.
#include "every_cases.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace norv_test {
namespace {

// A difference: "" for none, else ": what" for the value itself or
// "field...: what" for a part of it.
using difference = std::string;

// Builds a path from the inside out: each level puts its field name before the text from below.
// Text starting with ':' or '[' joins directly, other text after a dot, so in("lists", "bytes[2]:
// expected 3, got 4") gives "lists.bytes[2]: expected 3, got 4". An empty d stays empty; otherwise
// a matching field would count as a difference.
difference in(const std::string &field, const difference &d)
{
    if (d.empty())
        return d;
    return field + (d[0] == ':' || d[0] == '[' ? "" : ".") + d;
}

// A macro because it must return from the function or lambda it stands in, which ends the
// comparison at the first difference. The do/while makes it one statement, so it can be the
// unbraced body of a loop or an if with an else. The enclosing function has to return a
// difference.
#define SAME(field, check)                                                                         \
    do {                                                                                           \
        difference d_ = in(field, check);                                                          \
        if (!d_.empty())                                                                           \
            return d_;                                                                             \
    } while (0)

// Also takes enums and booleans, which widen to int64_t without loss.
difference same(int64_t e, int64_t a)
{
    if (e == a)
        return "";
    return ": expected " + std::to_string(e) + ", got " + std::to_string(a);
}

// Kept apart from same() so that large values print as they are: 0xFFFFFFFFFFFFFFFF would read as
// -1 in an int64_t.
difference same_unsigned(uint64_t e, uint64_t a)
{
    if (e == a)
        return "";
    return ": expected " + std::to_string(e) + ", got " + std::to_string(a);
}

// A NaN agrees with a NaN of the same bits, which == would deny, while -0.0f and 0.0f differ,
// which == would miss.
difference same_float(float e, float a)
{
    if (std::memcmp(&e, &a, sizeof e) == 0)
        return "";
    char text[96];
    // %a prints the exact value, so two floats that differ only in the last bit also differ in the
    // message, and a lost sign shows as -0x0p+0 against 0x0p+0.
    std::snprintf(text, sizeof text, ": expected %a, got %a", double(e), double(a));
    return text;
}

difference same_double(double e, double a)
{
    if (std::memcmp(&e, &a, sizeof e) == 0)
        return "";
    char text[96];
    std::snprintf(text, sizeof text, ": expected %a, got %a", e, a);
    return text;
}

// Decoded strings are never null; an expected null stands for "".
difference same_text(const char *e, const char *a)
{
    // Settled first because strcmp must not be given a null pointer.
    if (a == nullptr)
        return ": null string";
    if (std::strcmp(e ? e : "", a) == 0)
        return "";
    return ": expected \"" + std::string(e ? e : "") + "\", got \"" + a + "\"";
}

// Lengths are compared before any byte is read, so the loop can index both sides with one bound.
// At length 0 either pointer may be null, as in the first of the blobs in arrays_full. Fixed
// arrays pass their constant size on both sides.
difference same_bytes(const uint8_t *e, uint32_t e_len, const uint8_t *a, uint32_t a_len)
{
    if (e_len != a_len)
        return ": expected " + std::to_string(e_len) + " bytes, got " + std::to_string(a_len);
    if (e_len != 0 && a == nullptr)
        return ": null bytes";
    for (uint32_t i = 0; i < e_len; ++i)
        if (e[i] != a[i])
            return "[" + std::to_string(i) + "]" + same(e[i], a[i]);
    return "";
}

// Compares counted arrays; element is called as element(expected, actual) and returns a
// difference, so a comparison of whole structs serves as well as one of numbers.
template <class T, class F>
difference same_array(const T *e, uint32_t e_len, const T *a, uint32_t a_len, F element)
{
    if (e_len != a_len)
        return ": expected " + std::to_string(e_len) + " elements, got " + std::to_string(a_len);
    if (e_len != 0 && a == nullptr)
        return ": null elements";
    // The index serves as the field name: a fault in member d of record 1 comes back as "[1].d:
    // ...", and the caller's SAME makes it "records[1].d: ...".
    for (uint32_t i = 0; i < e_len; ++i)
        SAME("[" + std::to_string(i) + "]", element(e[i], a[i]));
    return "";
}

// Goes member by member, since a memcmp of the whole struct would also compare any padding bytes,
// which decoding need not set. Each member uses the helper of its own signedness, so that it
// prints correctly.
difference same_scalars(const scalars &e, const scalars &a)
{
    SAME("flag", same(e.flag, a.flag));
    SAME("i", same(e.i, a.i));
    SAME("u", same_unsigned(e.u, a.u));
    SAME("ui", same_unsigned(e.ui, a.ui));
    SAME("h", same(e.h, a.h));
    SAME("uh", same_unsigned(e.uh, a.uh));
    SAME("f", same_float(e.f, a.f));
    SAME("d", same_double(e.d, a.d));
    SAME("c", same(e.c, a.c));
    SAME("l", same(e.l, a.l));
    SAME("ul", same_unsigned(e.ul, a.ul));
    SAME("s", same(e.s, a.s));
    SAME("us", same_unsigned(e.us, a.us));
    SAME("ch", same(e.ch, a.ch));
    SAME("uch", same_unsigned(e.uch, a.uch));
    return "";
}

// Pointers are followed and their contents compared, never the addresses, because a decoded value
// has blocks of its own. A member added to the type needs a line here, or a difference in it goes
// unnoticed.
difference same_arrays(const arrays &e, const arrays &a)
{
    SAME("fixed_bytes", same_bytes(e.fixed_bytes, 5, a.fixed_bytes, 5));
    SAME("bytes",
         same_bytes(e.bytes.bytes_val, e.bytes.bytes_len, a.bytes.bytes_val, a.bytes.bytes_len));
    SAME("any_bytes", same_bytes(e.any_bytes.any_bytes_val, e.any_bytes.any_bytes_len,
                                 a.any_bytes.any_bytes_val, a.any_bytes.any_bytes_len));
    SAME("bounded", same_text(e.bounded, a.bounded));
    SAME("unbounded", same_text(e.unbounded, a.unbounded));
    // The index is part of the field name here, so a fault reads "fixed_ints[1]: expected 0, got
    // 4".
    for (int i = 0; i < SMALL; ++i)
        SAME("fixed_ints[" + std::to_string(i) + "]", same(e.fixed_ints[i], a.fixed_ints[i]));
    SAME("some_hypers",
         same_array(e.some_hypers.some_hypers_val, e.some_hypers.some_hypers_len,
                    a.some_hypers.some_hypers_val, a.some_hypers.some_hypers_len, same_unsigned));
    SAME("doubles", same_array(e.doubles.doubles_val, e.doubles.doubles_len, a.doubles.doubles_val,
                               a.doubles.doubles_len, same_double));
    for (int i = 0; i < 2; ++i)
        SAME("colours[" + std::to_string(i) + "]", same(e.colours[i], a.colours[i]));
    SAME("bits", same_array(e.bits.bits_val, e.bits.bits_len, a.bits.bits_val, a.bits.bits_len,
                            [](norv_bool x, norv_bool y) { return same(x, y); }));
    SAME("records", same_array(e.records.records_val, e.records.records_len, a.records.records_val,
                               a.records.records_len, same_scalars));
    SAME("labels", same_array(e.labels.labels_val, e.labels.labels_len, a.labels.labels_val,
                              a.labels.labels_len, same_text));
    for (int i = 0; i < 2; ++i)
        SAME("keys[" + std::to_string(i) + "]", same_bytes(e.keys[i], 6, a.keys[i], 6));
    // Each blob is itself a length and a pointer, so its bytes go through same_bytes; a null blob
    // of length 0 agrees with any other empty one.
    SAME("blobs", same_array(e.blobs.blobs_val, e.blobs.blobs_len, a.blobs.blobs_val,
                             a.blobs.blobs_len, [](const blob &x, const blob &y) {
                                 return same_bytes(x.blob_val, x.blob_len, y.blob_val, y.blob_len);
                             }));
    SAME("little", same_bytes(e.little.small_blob_val, e.little.small_blob_len,
                              a.little.small_blob_val, a.little.small_blob_len));
    SAME("words", same_text(e.words, a.words));
    // SAME returns from the lambda here, not from same_arrays. A wrong last number in the second
    // triple becomes "[2]: ...", then "[1][2]: ..." in same_array, then "triples[1][2]: ...".
    SAME("triples", same_array(e.triples.triples_val, e.triples.triples_len, a.triples.triples_val,
                               a.triples.triples_len, [](const triple &x, const triple &y) {
                                   for (int i = 0; i < SMALL; ++i)
                                       SAME("[" + std::to_string(i) + "]", same(x[i], y[i]));
                                   // Spelled out because the lambda's return type is deduced: SAME
                                   // returns a difference, and a plain "" would be a conflicting
                                   // type.
                                   return difference();
                               }));
    SAME("counts", same_array(e.counts.counters_val, e.counts.counters_len, a.counts.counters_val,
                              a.counts.counters_len, same_unsigned));
    SAME("shades", same_array(e.shades.palette_val, e.shades.palette_len, a.shades.palette_val,
                              a.shades.palette_len, [](colour x, colour y) { return same(x, y); }));
    // Presence has to match before anything is dereferenced; past this test, e.chosen being set
    // means that a.chosen is too.
    if ((e.chosen == nullptr) != (a.chosen == nullptr))
        return e.chosen ? "chosen: absent" : "chosen: present, expected absent";
    if (e.chosen)
        SAME("chosen->c", same(e.chosen->c, a.chosen->c));
    for (int i = 0; i < 2; ++i)
        SAME("two_flags[" + std::to_string(i) + "]", same(e.two_flags[i], a.two_flags[i]));
    return "";
}

// The discriminant comes first: once it agrees, both unions hold the same arm and reading the one
// chosen by e.c is meaningful on either side. The labels must match those in result_of, which
// fills the arm compared here.
difference same_result(const result &e, const result &a)
{
    SAME("c", same(e.c, a.c));
    switch (e.c) {
    case RED:
    case GREEN:
    case DARK:
        SAME("u.value", same(e.u.value, a.u.value));
        break;
    case BLUE:
        SAME("u.message", same_text(e.u.message, a.u.message));
        break;
    // This arm carries no data, so the equal discriminant is the whole comparison.
    case PALE:
        break;
    default:
        SAME("u.other", same_bytes(e.u.other.other_val, e.u.other.other_len, a.u.other.other_val,
                                   a.u.other.other_len));
    }
    return "";
}

// There is no default: a kind without a label here has no union member to compare and agrees on
// the discriminant alone.
difference same_on_int(const on_int &e, const on_int &a)
{
    SAME("kind", same(e.kind, a.kind));
    switch (e.kind) {
    case 1:
    case NEGATIVE:
    case DECIMAL_CONST:
        SAME("u.big", same(e.u.big, a.u.big));
        break;
    case 2:
        SAME("u.nested", same_scalars(e.u.nested, a.u.nested));
        break;
    }
    return "";
}

// Kinds other than 7 and MAX_UNSIGNED carry nothing, so only the discriminant counts for them.
difference same_on_unsigned(const on_unsigned &e, const on_unsigned &a)
{
    SAME("kind", same_unsigned(e.kind, a.kind));
    if (e.kind == 7)
        SAME("u.f", same_float(e.u.f, a.u.f));
    else if (e.kind == MAX_UNSIGNED)
        SAME("u.d", same_double(e.u.d, a.u.d));
    return "";
}

difference same_on_bool(const on_bool &e, const on_bool &a)
{
    SAME("present", same(e.present, a.present));
    // The name is looked at only when present is set; otherwise the union's contents mean nothing.
    if (e.present)
        SAME("u.name", same_text(e.u.name, a.u.name));
    return "";
}

difference same_nothing(const nothing &e, const nothing &a) { return in("n", same(e.n, a.n)); }

// Lists are walked, not recursed into: they may be long.
difference same_entries(const entry *e, const entry *a)
{
    // Both lists advance in step, and the null test at the top of each round comes before any
    // member is read.
    for (size_t i = 0;; ++i, e = e->next, a = a->next) {
        const std::string where = "[" + std::to_string(i) + "]";
        if (e == nullptr || a == nullptr) {
            // At least one pointer is null here, so unequal pointers mean that exactly one list
            // has ended. With three entries expected and two decoded, round 2 reports "[2]: list
            // ends early".
            if (e != a)
                return where + (e ? ": list ends early" : ": list goes on");
            return "";
        }
        SAME(where + "name", same_text(e->name, a->name));
        SAME(where + "value", same(e->value, a->value));
    }
}

// Recurses in key, left, right order and names the route to the fault, such as
// "right.right.left.key: expected 7, got 0". The recursion stops wherever the expected tree ends,
// so its depth is bounded by that tree and not by what was decoded.
difference same_tree(const tree *e, const tree *a)
{
    // With one of them null, equality can only mean that both are.
    if (e == nullptr || a == nullptr)
        return e == a ? "" : (e ? ": node missing" : ": node not expected");
    SAME("key", same(e->key, a->key));
    SAME("left", same_tree(e->left, a->left));
    SAME("right", same_tree(e->right, a->right));
    return "";
}

// Each part's own comparison supplies the rest of the path, giving for example
// "lists.triples[1][2]: ...".
difference same_everything(const everything &e, const everything &a)
{
    SAME("numbers", same_scalars(e.numbers, a.numbers));
    SAME("lists", same_arrays(e.lists, a.lists));
    SAME("outcome", same_result(e.outcome, a.outcome));
    SAME("by_int", same_on_int(e.by_int, a.by_int));
    SAME("by_unsigned", same_on_unsigned(e.by_unsigned, a.by_unsigned));
    SAME("by_bool", same_on_bool(e.by_bool, a.by_bool));
    SAME("empty", same_nothing(e.empty, a.empty));
    SAME("entries", same_entries(e.entries, a.entries));
    SAME("root", same_tree(e.root, a.root));
    SAME("outcomes", same_array(e.outcomes.outcomes_val, e.outcomes.outcomes_len,
                                a.outcomes.outcomes_val, a.outcomes.outcomes_len, same_result));
    return "";
}

// Hides T behind void pointers so that cases of different types fit in one vector. The compiler
// can't check that filter belongs to T; a mismatch would make decoding write a different type into
// storage of sizeof(T) bytes. Only the address of value is kept, so it must outlive the case.
template <class T>
every_case make_case(const std::string &name, xdr_filter filter, const T *value,
                     difference (*compare)(const T &, const T &))
{
    // The casts hold because e is the case's own value and a must be storage that the same filter
    // filled.
    return every_case{name, filter, sizeof(T), value, [compare](const void *e, const void *a) {
                          return compare(*static_cast<const T *>(e), *static_cast<const T *>(a));
                      }};
}

// ---- The values ----------------------------------------------------------------
// Storage that the values point into lives as long as the program.

scalars scalars_zero()
{
    scalars s;
    std::memset(&s, 0, sizeof s);
    // Set by name, so the colour is a declared one whatever number RED has.
    s.c = RED;
    return s;
}

scalars scalars_extremes()
{
    scalars s = scalars_zero();
    s.flag = 1;
    s.i = std::numeric_limits<int32_t>::min();
    s.u = 0xFFFFFFFFu;
    s.ui = 0x80000000u;
    s.h = std::numeric_limits<int64_t>::min();
    s.uh = 0xFFFFFFFFFFFFFFFFull;
    // Equal to 0.0f under ==, so only the comparison of bits in same_float can tell whether the
    // sign survived.
    s.f = -0.0f;
    s.d = std::numeric_limits<double>::infinity();
    s.c = DARK;
    s.l = std::numeric_limits<int32_t>::max();
    s.ul = 0xDEADBEEFu;
    // The small types sit at the edges of the signed 16-bit and 8-bit ranges: s and ch at the
    // lowest value, us and uch at the highest.
    s.s = -32768;
    s.us = 32767;
    s.ch = -128;
    s.uch = 127;
    return s;
}

scalars scalars_values()
{
    scalars s = scalars_zero();
    s.flag = 1;
    s.i = -2;
    s.u = 7;
    s.ui = 1000;
    // Eight different bytes, so a swap of bytes or of the two 32-bit halves changes the value.
    s.h = 0x0102030405060708ll;
    // Only the top and bottom bits are set, one in each half, so a lost or exchanged half shows.
    s.uh = 0x8000000000000001ull;
    s.f = 3.14159274f;
    s.d = 2.718281828459045;
    s.c = ODD;
    s.l = -100000;
    s.ul = 100000;
    s.s = 1234;
    s.us = 4321;
    s.ch = 'A';
    s.uch = 'z';
    return s;
}

// Counted members keep length 0 and a null pointer, while the three strings point at one shared
// empty string. It is static because the returned struct holds only its address.
arrays arrays_empty()
{
    static char empty_text[] = "";
    arrays a;
    std::memset(&a, 0, sizeof a);
    a.bounded = empty_text;
    a.unbounded = empty_text;
    a.words = empty_text;
    a.colours[0] = a.colours[1] = RED;
    return a;
}

// The result is shallow: its pointers lead to the statics below, so every value made here shares
// them. Neither they nor the struct may go to xdr_free, which would try to free static storage.
arrays arrays_full()
{
    // XDR pads opaque data and strings with zero bytes to a multiple of four, and the lengths here
    // cover each remainder: 7 bytes need one, the 6 of a key two, 9 need three and the 16 of
    // little none.
    static uint8_t bytes7[] = {1, 2, 3, 4, 5, 6, 7};
    static uint8_t bytes9[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7};
    static char bounded[] = "sixteen bytes!!!";
    static char unbounded[] = "a string of no fixed maximum";
    static uint64_t hypers[] = {0, 1, 0xFFFFFFFFFFFFFFFFull};
    // Includes 5e-324, the smallest positive double, which becomes zero if denormals are flushed,
    // and a negative zero.
    static double doubles[] = {0.5, -1e300, 5e-324, -0.0};
    static norv_bool bits[] = {1, 0, 1};
    static scalars records[2];
    records[0] = scalars_values();
    records[1] = scalars_extremes();
    // Lengths 1, 2, 3, 0 and 16: each amount of padding occurs inside one array, where a wrong
    // skip would throw off the labels that follow.
    static char l0[] = "a", l1[] = "bc", l2[] = "def", l3[] = "", l4[] = "sixteen-letters!";
    static label labels[] = {l0, l1, l2, l3, l4};
    static uint8_t b1[] = {1}, b5[] = {1, 2, 3, 4, 5};
    static blob blobs[3];
    blobs[0].blob_len = 0;
    blobs[0].blob_val = nullptr;
    blobs[1].blob_len = 1;
    blobs[1].blob_val = b1;
    blobs[2].blob_len = 5;
    blobs[2].blob_val = b5;
    static uint8_t little[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    static char words[] = "words";
    static triple triples[2] = {{1, 2, 3}, {-4, -5, -6}};
    static uint64_t counts[] = {1, 0x8000000000000000ull};
    static colour shades[] = {RED, GREEN, BLUE, DARK};
    static shade chosen = {PALE};

    // Starting from the empty value leaves a member that isn't set below at zero instead of
    // indeterminate.
    arrays a = arrays_empty();
    const uint8_t fixed[5] = {1, 2, 3, 4, 5};
    std::memcpy(a.fixed_bytes, fixed, sizeof fixed);
    // The lengths are written by hand and must match the arrays above; one too large would make
    // the filter read past the end.
    a.bytes.bytes_len = 7;
    a.bytes.bytes_val = bytes7;
    a.any_bytes.any_bytes_len = 9;
    a.any_bytes.any_bytes_val = bytes9;
    a.bounded = bounded;
    a.unbounded = unbounded;
    a.fixed_ints[0] = -1;
    a.fixed_ints[1] = 0;
    a.fixed_ints[2] = 1;
    a.some_hypers.some_hypers_len = 3;
    a.some_hypers.some_hypers_val = hypers;
    a.doubles.doubles_len = 4;
    a.doubles.doubles_val = doubles;
    a.colours[0] = BLUE;
    a.colours[1] = PALE;
    a.bits.bits_len = 3;
    a.bits.bits_val = bits;
    a.records.records_len = 2;
    a.records.records_val = records;
    a.labels.labels_len = 5;
    a.labels.labels_val = labels;
    // Key 0 becomes 0x10 to 0x15 and key 1 0x20 to 0x25, so no byte occurs twice and a shifted or
    // swapped key is noticed.
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 6; ++i)
            a.keys[k][i] = static_cast<uint8_t>(0x10 * (k + 1) + i);
    a.blobs.blobs_len = 3;
    a.blobs.blobs_val = blobs;
    a.little.small_blob_len = 16;
    a.little.small_blob_val = little;
    a.words = words;
    a.triples.triples_len = 2;
    a.triples.triples_val = triples;
    a.counts.counters_len = 2;
    a.counts.counters_val = counts;
    a.shades.palette_len = 4;
    a.shades.palette_val = shades;
    a.chosen = &chosen;
    a.two_flags[0] = 1;
    a.two_flags[1] = 0;
    return a;
}

// Fills the one arm that c selects, over zeroed storage. Results of the same colour share the
// static text or bytes.
result result_of(colour c)
{
    static char blue[] = "blue";
    static uint8_t other[] = {9, 8, 7};
    result r;
    std::memset(&r, 0, sizeof r);
    r.c = c;
    switch (c) {
    case RED:
    case GREEN:
    case DARK:
        // RED gives 5, GREEN the lowest int32_t and DARK -5, so the three colours that share this
        // arm still encode different values.
        r.u.value = c == DARK ? -5 : c == GREEN ? std::numeric_limits<int32_t>::min() : 5;
        break;
    case BLUE:
        r.u.message = blue;
        break;
    case PALE:
        break;
    default:
        r.u.other.other_len = 3;
        r.u.other.other_val = other;
    }
    return r;
}

// A list of n entries named "e<i>" with value i * i - 7.
entry *list_of(int n)
{
    entry *head = nullptr;
    // Runs from the last entry to the first and puts each in front, so the list ends up in rising
    // order without a tail pointer. Five entries hold -7, -6, -3, 2 and 9; n of 0 gives a null
    // list.
    for (int i = n - 1; i >= 0; --i) {
        entry *e = new entry();
        std::string name = "e" + std::to_string(i);
        // Names and entries come from new, not calloc, so these lists must not be passed to
        // xdr_free. The extra byte takes the terminator, which the memcpy copies along.
        e->name = new char[name.size() + 1];
        std::memcpy(e->name, name.c_str(), name.size() + 1);
        e->value = i * i - 7;
        e->next = head;
        head = e;
    }
    return head;
}

// Links the given children without copying them; null stands for an absent child.
tree *node(int32_t key, tree *left, tree *right)
{
    tree *t = new tree();
    t->key = key;
    t->left = left;
    t->right = right;
    return t;
}

everything everything_full()
{
    // One result with a number, one with a string and one for the default arm, so elements of
    // different encoded size follow each other in one array.
    static result outcomes[3];
    outcomes[0] = result_of(RED);
    outcomes[1] = result_of(BLUE);
    outcomes[2] = result_of(ODD);
    static char named[] = "named";
    everything r;
    std::memset(&r, 0, sizeof r);
    r.numbers = scalars_values();
    r.lists = arrays_full();
    r.outcome = result_of(BLUE);
    r.by_int.kind = 2;
    r.by_int.u.nested = scalars_extremes();
    r.by_unsigned.kind = MAX_UNSIGNED;
    r.by_unsigned.u.d = -0.25;
    r.by_bool.present = 1;
    r.by_bool.u.name = named;
    r.empty.n = 3;
    r.entries = list_of(3);
    // Node 1 has children 2 and 3, and 4 is the left child of 3, so absent children occur on both
    // sides.
    r.root = node(1, node(2, nullptr, nullptr), node(3, node(4, nullptr, nullptr), nullptr));
    r.outcomes.outcomes_len = 3;
    r.outcomes.outcomes_val = outcomes;
    return r;
}

everything everything_sparse()
{
    everything r;
    // Besides clearing the unions, this leaves entries and root null and outcomes at length 0,
    // none of which is assigned below.
    std::memset(&r, 0, sizeof r);
    r.numbers = scalars_zero();
    r.lists = arrays_empty();
    r.outcome = result_of(PALE);
    r.by_int.kind = 0;
    r.by_unsigned.kind = 8;
    r.by_bool.present = 0;
    r.empty.n = 0;
    return r;
}

// make_case keeps only addresses, so each value here is static; a plain local would dangle once
// this returns. Names must be unique, because cases are looked up by name, and free of spaces,
// because cross_check splits its "name hex" lines at the first one.
std::vector<every_case> build()
{
    // Values the cases point to: built once, kept for the program's life.
    static scalars s_zero = scalars_zero(), s_extremes = scalars_extremes(),
                   s_values = scalars_values();
    static arrays a_empty = arrays_empty(), a_full = arrays_full();
    static result r_red = result_of(RED), r_green = result_of(GREEN), r_dark = result_of(DARK),
                  r_blue = result_of(BLUE), r_pale = result_of(PALE), r_odd = result_of(ODD);
    // Static storage starts out zeroed, so members not assigned below are zero without a memset.
    static on_int i_void, i_one, i_negative, i_decimal, i_nested;
    i_void.kind = 0;
    i_one.kind = 1;
    i_one.u.big = 0x7FFFFFFFFFFFFFFFll;
    i_negative.kind = NEGATIVE;
    i_negative.u.big = std::numeric_limits<int64_t>::min();
    i_decimal.kind = DECIMAL_CONST;
    i_decimal.u.big = -1;
    i_nested.kind = 2;
    i_nested.u.nested = scalars_values();
    static on_unsigned u_float, u_double, u_default;
    u_float.kind = 7;
    u_float.u.f = 1.5f;
    u_double.kind = MAX_UNSIGNED;
    u_double.u.d = -0.25;
    u_default.kind = 8;
    static char named[] = "named";
    static on_bool b_true, b_false;
    b_true.present = 1;
    b_true.u.name = named;
    b_false.present = 0;
    static nothing n_zero, n_other;
    n_zero.n = 0;
    n_other.n = 12345;
    // A list is itself the pointer to its first entry, so the cases take the address of these
    // variables: list.empty is a valid pointer to a null head, not a null value.
    static list l_empty = nullptr, l_one = list_of(1), l_five = list_of(5);
    // A tree is the node itself, so its cases pass the node's pointer directly and the root can't
    // be absent.
    static tree *t_leaf = node(42, nullptr, nullptr);
    static tree *t_deep = node(1, node(2, node(4, nullptr, nullptr), node(5, nullptr, nullptr)),
                               node(3, nullptr, node(6, node(7, nullptr, nullptr), nullptr)));
    static everything rec_full = everything_full(), rec_sparse = everything_sparse();

    // Adapts the pointer-taking comparisons to the reference signature that make_case expects. A
    // lambda converts to a function pointer but doesn't let T be deduced, which is why those calls
    // spell out make_case<list> and make_case<tree>.
    auto list_differ = [](const list &e, const list &a) { return same_entries(e, a); };
    auto tree_differ = [](const tree &e, const tree &a) { return same_tree(&e, &a); };
    return {
        make_case("scalars.zero", xdr_scalars, &s_zero, same_scalars),
        make_case("scalars.extremes", xdr_scalars, &s_extremes, same_scalars),
        make_case("scalars.values", xdr_scalars, &s_values, same_scalars),
        make_case("arrays.empty", xdr_arrays, &a_empty, same_arrays),
        make_case("arrays.full", xdr_arrays, &a_full, same_arrays),
        make_case("result.red", xdr_result, &r_red, same_result),
        make_case("result.green", xdr_result, &r_green, same_result),
        make_case("result.dark", xdr_result, &r_dark, same_result),
        make_case("result.blue", xdr_result, &r_blue, same_result),
        make_case("result.pale", xdr_result, &r_pale, same_result),
        make_case("result.odd", xdr_result, &r_odd, same_result),
        make_case("on_int.void", xdr_on_int, &i_void, same_on_int),
        make_case("on_int.one", xdr_on_int, &i_one, same_on_int),
        make_case("on_int.negative", xdr_on_int, &i_negative, same_on_int),
        make_case("on_int.decimal", xdr_on_int, &i_decimal, same_on_int),
        make_case("on_int.nested", xdr_on_int, &i_nested, same_on_int),
        make_case("on_unsigned.float", xdr_on_unsigned, &u_float, same_on_unsigned),
        make_case("on_unsigned.double", xdr_on_unsigned, &u_double, same_on_unsigned),
        make_case("on_unsigned.default", xdr_on_unsigned, &u_default, same_on_unsigned),
        make_case("on_bool.true", xdr_on_bool, &b_true, same_on_bool),
        make_case("on_bool.false", xdr_on_bool, &b_false, same_on_bool),
        make_case("nothing.zero", xdr_nothing, &n_zero, same_nothing),
        make_case("nothing.other", xdr_nothing, &n_other, same_nothing),
        make_case<list>("list.empty", xdr_list, &l_empty, list_differ),
        make_case<list>("list.one", xdr_list, &l_one, list_differ),
        make_case<list>("list.five", xdr_list, &l_five, list_differ),
        make_case<tree>("tree.leaf", xdr_tree, t_leaf, tree_differ),
        make_case<tree>("tree.deep", xdr_tree, t_deep, tree_differ),
        make_case("everything.full", xdr_everything, &rec_full, same_everything),
        make_case("everything.sparse", xdr_everything, &rec_sparse, same_everything),
    };
}

}  // namespace

// Built on the first call and unchanged afterwards, so callers may keep pointers to its elements,
// as decode_all does.
const std::vector<every_case> &every_cases()
{
    static const std::vector<every_case> cases = build();
    return cases;
}

// Compares names exactly and throws for an unknown one, since a reference has no null to return.
const every_case &every_case_named(const std::string &name)
{
    for (const every_case &c : every_cases())
        if (c.name == name)
            return c;
    throw std::out_of_range("no case " + name);
}

// The expected value goes first in each of these overloads: swapped arguments would reverse the
// messages, and a null string is accepted only on the expected side. An empty result means that
// the values agree.
std::string differ(const everything &expected, const everything &actual)
{
    return same_everything(expected, actual);
}
std::string differ(const list &expected, const list &actual)
{
    return same_entries(expected, actual);
}
std::string differ(const tree &expected, const tree &actual)
{
    return same_tree(&expected, &actual);
}
std::string differ(const result &expected, const result &actual)
{
    return same_result(expected, actual);
}

}  // namespace norv_test
