// Call messages: the 20-byte header, and the whole call through the inline
// path and through the per-field path (forced by an unaligned memory buffer
// and by a record stream near a fragment boundary), which must produce and
// accept the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rpc/messages.h"
#include "xdr/xdr.h"

namespace {

using bytes = std::vector<uint8_t>;

// Builds expected wire bytes unit by unit, independently of the library.
struct wire {
    bytes data;
    // Appends four bytes, most significant first, as XDR requires: 0x01020304 becomes 01 02 03 04.
    // Returning the object lets a message be written as one chain.
    wire &unit(uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.push_back(static_cast<uint8_t>(value >> shift));
        }
        return *this;
    }
    // Appends an authentication field: flavor, body length, body, then zero bytes up to the next
    // multiple of four. The length unit counts the body without its padding.
    wire &opaque(uint32_t flavor, const bytes &body)
    {
        unit(flavor).unit(static_cast<uint32_t>(body.size()));
        data.insert(data.end(), body.begin(), body.end());
        // The outer remainder turns a padding of 4 into 0. A body of 5 gets 3 zero bytes, and a
        // body of 4 gets none.
        data.resize(data.size() + (4 - body.size() % 4) % 4, 0);
        return *this;
    }
};

// Neighbouring bytes differ by 7 modulo 256, so a shifted or shortened body does not compare
// equal. Different seeds make a swapped credential and verifier visible.
bytes pattern(size_t length, uint8_t seed)
{
    bytes body(length);
    for (size_t i = 0; i < length; ++i) {
        body[i] = static_cast<uint8_t>(seed + 7 * i);
    }
    return body;
}

// A unit that stands for the procedure's arguments after the verifier, so
// that a decode that consumes too much or too little is seen.
constexpr uint32_t trailer = 0xCAFEBABEu;
// Stands before the call in the record stream test. It differs from the trailer, so one cannot be
// mistaken for the other.
constexpr uint32_t leading = 0x0BADF00Du;

// Body lengths in bytes, before padding. The tests below expect 400 to be accepted and 401 to be
// refused.
struct call_case {
    uint32_t cred_length;
    uint32_t verf_length;
};

// An NFS version 3 call with an odd procedure number, credentials and
// verifier left to the test.
rpc_msg sample_call()
{
    rpc_msg message{};
    message.xid = 0x01020304;
    message.mtype = CALL;
    message.body.call.rpcvers = 2;
    message.body.call.prog = 100003;
    message.body.call.vers = 3;
    // The four bytes all differ, so a wrong byte order or a lost byte shows in the comparison.
    message.body.call.proc = 0x11223344;
    return message;
}

// A call with its wire form. The message points into the cred and verf vectors of the same object,
// so the fixture must outlive each use of the message, and a copied fixture would still point at
// the bodies of the first.
struct call_fixture {
    bytes cred;
    bytes verf;
    rpc_msg message{};
    bytes expected;  // the message, then the trailer

    explicit call_fixture(call_case c)
        : cred(pattern(c.cred_length, 0x31)), verf(pattern(c.verf_length, 0x85)),
          message(sample_call())
    {
        // An empty body is passed as null, because data() of an empty vector need not be null.
        // This also matches what decoding gives for length 0.
        message.body.call.cred = {AUTH_SYS, cred.empty() ? nullptr : cred.data(), c.cred_length};
        message.body.call.verf = {AUTH_SHORT, verf.empty() ? nullptr : verf.data(), c.verf_length};
        // The six fixed units take 24 bytes and each authentication field 8 plus its padded body.
        // With bodies of 5 and 0 bytes the message is 24 + 16 + 8 = 48 bytes, and 52 with the
        // trailer.
        expected = wire{}
                       .unit(0x01020304)
                       .unit(0)
                       .unit(2)
                       .unit(100003)
                       .unit(3)
                       .unit(0x11223344)
                       .opaque(AUTH_SYS, cred)
                       .opaque(AUTH_SHORT, verf)
                       .unit(trailer)
                       .data;
    }

    void expect_decoded(const rpc_msg &decoded) const
    {
        EXPECT_EQ(decoded.xid, 0x01020304u);
        EXPECT_EQ(decoded.mtype, CALL);
        const call_body &call = decoded.body.call;
        EXPECT_EQ(call.rpcvers, 2u);
        EXPECT_EQ(call.prog, 100003u);
        EXPECT_EQ(call.vers, 3u);
        EXPECT_EQ(call.proc, 0x11223344u);
        EXPECT_EQ(call.cred.flavor, AUTH_SYS);
        // The lengths are asserted, not just expected, because the ranges built from the body
        // pointers further down rely on them.
        ASSERT_EQ(call.cred.length, cred.size());
        EXPECT_EQ(call.verf.flavor, AUTH_SHORT);
        ASSERT_EQ(call.verf.length, verf.size());
        if (cred.empty()) {
            EXPECT_EQ(call.cred.body, nullptr);
        } else {
            ASSERT_NE(call.cred.body, nullptr);
            EXPECT_EQ(bytes(call.cred.body, call.cred.body + call.cred.length), cred);
        }
        if (verf.empty()) {
            EXPECT_EQ(call.verf.body, nullptr);
        } else {
            ASSERT_NE(call.verf.body, nullptr);
            EXPECT_EQ(bytes(call.verf.body, call.verf.body + call.verf.length), verf);
        }
    }
};

// A 4-aligned buffer, or one starting 1 past a 4-byte boundary: the memory
// stream grants inline areas only over the first.
struct memory_buffer {
    // Units of 32 bits give the storage its 4-byte alignment. Start points into it, so a copy of
    // this object would still refer to the first one's storage.
    std::vector<uint32_t> storage;
    uint8_t *start;
    // The two spare units cover both the remainder lost in size / 4 and the one-byte offset. The
    // 0xAA filling lets a test see whether anything was written.
    memory_buffer(size_t size, bool aligned) : storage(size / 4 + 2, 0xAAAAAAAAu)
    {
        start = reinterpret_cast<uint8_t *>(storage.data()) + (aligned ? 0 : 1);
    }
};

// In-memory byte stream under a record stream.
struct pipe {
    bytes written;
    bytes input;
    size_t read_at = 0;
};

// Takes the whole count each time, so a record stream above it never meets a short write.
int32_t pipe_write(void *transport, void *buffer, int32_t count)
{
    auto *p = static_cast<pipe *>(transport);
    auto *from = static_cast<uint8_t *>(buffer);
    p->written.insert(p->written.end(), from, from + count);
    return count;
}

// Hands out bytes without regard to fragments, so one read may run across a header and the stream
// has to find the boundaries itself. Once the input is used up it returns -1, which turns a decode
// that asks for too much into a failure.
int32_t pipe_read(void *transport, void *buffer, int32_t count)
{
    auto *p = static_cast<pipe *>(transport);
    size_t left = p->input.size() - p->read_at;
    if (left == 0) {
        return -1;
    }
    size_t n = std::min(left, static_cast<size_t>(count));
    std::memcpy(buffer, p->input.data() + p->read_at, n);
    p->read_at += n;
    return static_cast<int32_t>(n);
}

// The data of a sequence of fragments; fails the test on a malformed one.
bytes defragment(const bytes &written)
{
    bytes data;
    size_t at = 0;
    bool last = false;
    while (at + 4 <= written.size() && !last) {
        // The top bit of a fragment header marks the last fragment, and the other 31 bits give the
        // length without the header. 0x80000064 is thus a last fragment of 100 bytes.
        uint32_t header = (uint32_t{written[at]} << 24) | (uint32_t{written[at + 1]} << 16) |
                          (uint32_t{written[at + 2]} << 8) | uint32_t{written[at + 3]};
        last = (header & 0x80000000u) != 0;
        uint32_t length = header & 0x7FFFFFFFu;
        at += 4;
        EXPECT_LE(at + length, written.size());
        data.insert(data.end(), written.begin() + at, written.begin() + at + length);
        at += length;
    }
    EXPECT_TRUE(last);
    // Reading stops at the last fragment, so this fails when further bytes follow it.
    EXPECT_EQ(at, written.size());
    return data;
}

// Writes the header form that defragment reads. The length leaves out the four header bytes
// themselves.
void append_fragment(bytes &out, const uint8_t *data, size_t length, bool last)
{
    uint32_t header = static_cast<uint32_t>(length) | (last ? 0x80000000u : 0);
    bytes unit = wire{}.unit(header).data;
    out.insert(out.end(), unit.begin(), unit.end());
    out.insert(out.end(), data, data + length);
}

// Counts what a memory stream is asked for, to see which path a filter took.
struct stream_counter {
    // The stream's own operations, to which the counting functions pass each call on.
    const xdr_stream_ops *inner;
    int unit_moves = 0;
    int byte_moves = 0;
    int inline_grants = 0;
};

// Works only on a stream set up by counted_stream, which puts its counter into public_data.
stream_counter *counter_of(xdr_stream *s) { return static_cast<stream_counter *>(s->public_data); }

norv_bool NORV_CALL counted_get_long(xdr_stream *s, int32_t *v)
{
    // Counted before the call is passed on, so an attempt that fails counts as well.
    counter_of(s)->unit_moves++;
    return counter_of(s)->inner->get_long(s, v);
}
norv_bool NORV_CALL counted_put_long(xdr_stream *s, const int32_t *v)
{
    counter_of(s)->unit_moves++;
    return counter_of(s)->inner->put_long(s, v);
}
norv_bool NORV_CALL counted_get_bytes(xdr_stream *s, void *d, uint32_t n)
{
    counter_of(s)->byte_moves++;
    return counter_of(s)->inner->get_bytes(s, d, n);
}
norv_bool NORV_CALL counted_put_bytes(xdr_stream *s, const void *d, uint32_t n)
{
    counter_of(s)->byte_moves++;
    return counter_of(s)->inner->put_bytes(s, d, n);
}
int32_t *NORV_CALL counted_inline(xdr_stream *s, uint32_t n)
{
    int32_t *area = counter_of(s)->inner->inline_buffer(s, n);
    // Only granted areas count. The comparison adds 1 for an area and 0 for a null answer.
    counter_of(s)->inline_grants += area != nullptr;
    return area;
}

// A memory stream whose operation table is a private copy with five entries replaced by counting
// ones. The stream points at members of this object, so the object must stay where it was built
// for as long as the stream is used.
class counted_stream {
public:
    counted_stream(void *buffer, uint32_t size, xdr_direction direction)
    {
        norv::xdr_memory_create(&stream, buffer, size, direction);
        // The original table has to be saved before stream.ops is redirected below. Taken
        // afterwards, it would be the counting table, and each counting function would call itself
        // without end.
        counter.inner = stream.ops;
        // Copying the whole table first keeps the operations that are not counted, such as the
        // position calls, working as before.
        ops = *stream.ops;
        ops.get_long = counted_get_long;
        ops.put_long = counted_put_long;
        ops.get_bytes = counted_get_bytes;
        ops.put_bytes = counted_put_bytes;
        ops.inline_buffer = counted_inline;
        stream.ops = &ops;
        stream.public_data = &counter;
    }
    xdr_stream stream{};
    stream_counter counter{};

private:
    xdr_stream_ops ops{};
};

class call_message_paths : public testing::TestWithParam<call_case> {};

TEST_P(call_message_paths, encode_gives_the_same_bytes_on_every_path)
{
    call_fixture f(GetParam());
    uint32_t trailing = trailer;

    for (bool aligned : {true, false}) {
        SCOPED_TRACE(aligned ? "aligned memory stream" : "unaligned memory stream");
        // The stream is given exactly the expected length, so the zero remainder checked below
        // shows that the call and the trailer filled it with nothing left over.
        memory_buffer buffer(f.expected.size(), aligned);
        xdr_stream stream{};
        norv::xdr_memory_create(&stream, buffer.start, static_cast<uint32_t>(f.expected.size()),
                                XD_ENCODE);
        ASSERT_TRUE(norv::xdr_call_message(&stream, &f.message));
        ASSERT_TRUE(norv::xdr_unsigned32(&stream, &trailing));
        EXPECT_EQ(stream.remaining, 0u);
        EXPECT_EQ(bytes(buffer.start, buffer.start + f.expected.size()), f.expected);
    }

    {
        SCOPED_TRACE("record stream near a fragment boundary");
        // 64 of the 100 buffer bytes are taken, so no inline area of 40 or
        // more bytes fits before the fragment is cut.
        pipe p;
        xdr_stream stream{};
        norv::xdrrec_create(&stream, 100, 100, &p, pipe_read, pipe_write);
        stream.direction = XD_ENCODE;
        bytes filler = pattern(60, 0x10);
        // The header and these 60 bytes make up the 64 taken bytes, leaving 36. Even the smallest
        // call needs 40, so it cannot fit in one piece.
        ASSERT_TRUE(stream.ops->put_bytes(&stream, filler.data(), 60));
        ASSERT_TRUE(norv::xdr_call_message(&stream, &f.message));
        ASSERT_TRUE(norv::xdr_unsigned32(&stream, &trailing));
        ASSERT_TRUE(norv::xdrrec_mark_end(&stream, 1));
        stream.ops->destroy(&stream);
        // Where the stream cut its fragments does not matter, so they are joined before the
        // comparison, and the filler is skipped.
        bytes data = defragment(p.written);
        ASSERT_EQ(data.size(), 60 + f.expected.size());
        EXPECT_EQ(bytes(data.begin() + 60, data.end()), f.expected);
    }
}

TEST_P(call_message_paths, aligned_encode_takes_one_inline_area_and_no_unit_moves)
{
    call_fixture f(GetParam());
    memory_buffer buffer(f.expected.size(), true);
    // The four bytes of the trailer are left out, so the call alone must use up the stream.
    counted_stream counted(buffer.start, static_cast<uint32_t>(f.expected.size() - 4), XD_ENCODE);
    ASSERT_TRUE(norv::xdr_call_message(&counted.stream, &f.message));
    // One area has to cover the whole message, bodies and padding included. For bodies of 5 and 0
    // bytes that is 48 bytes.
    EXPECT_EQ(counted.counter.inline_grants, 1);
    EXPECT_EQ(counted.counter.unit_moves, 0);
    EXPECT_EQ(counted.counter.byte_moves, 0);
    EXPECT_EQ(counted.stream.remaining, 0u);
}

TEST_P(call_message_paths, aligned_decode_reads_in_place)
{
    call_fixture f(GetParam());
    memory_buffer buffer(f.expected.size(), true);
    std::memcpy(buffer.start, f.expected.data(), f.expected.size());
    // As in the encode test, the stream ends with the call and leaves out the trailer.
    counted_stream counted(buffer.start, static_cast<uint32_t>(f.expected.size() - 4), XD_DECODE);
    rpc_msg decoded{};
    ASSERT_TRUE(norv::xdr_call_message(&counted.stream, &decoded));
    // The number of areas is only bounded, as this runs for empty bodies as well as for bodies of
    // 400 bytes. The zero counts of unit and byte moves are what show that nothing took the
    // per-field path.
    EXPECT_GE(counted.counter.inline_grants, 2);
    EXPECT_LE(counted.counter.inline_grants, 4);
    EXPECT_EQ(counted.counter.unit_moves, 0);
    EXPECT_EQ(counted.counter.byte_moves, 0);
    EXPECT_EQ(counted.stream.remaining, 0u);
    f.expect_decoded(decoded);
    EXPECT_TRUE(xdr_free(norv::xdr_call_message, &decoded));
}

TEST_P(call_message_paths, decode_fills_the_same_record_on_every_path)
{
    call_fixture f(GetParam());
    // The trailer is read first, straight after the call, to show where the decode stopped. The
    // record is compared before xdr_free, which releases the bodies and must leave both pointers
    // null.
    auto check_rest = [&](xdr_stream *stream, rpc_msg &decoded) {
        uint32_t trailing = 0;
        ASSERT_TRUE(norv::xdr_unsigned32(stream, &trailing));
        EXPECT_EQ(trailing, trailer);
        f.expect_decoded(decoded);
        ASSERT_TRUE(xdr_free(norv::xdr_call_message, &decoded));
        EXPECT_EQ(decoded.body.call.cred.body, nullptr);
        EXPECT_EQ(decoded.body.call.verf.body, nullptr);
    };

    for (bool aligned : {true, false}) {
        SCOPED_TRACE(aligned ? "aligned memory stream" : "unaligned memory stream");
        memory_buffer buffer(f.expected.size(), aligned);
        // Each round decodes its own copy of the same bytes, so only the alignment differs.
        std::memcpy(buffer.start, f.expected.data(), f.expected.size());
        xdr_stream stream{};
        norv::xdr_memory_create(&stream, buffer.start, static_cast<uint32_t>(f.expected.size()),
                                XD_DECODE);
        rpc_msg decoded{};
        ASSERT_TRUE(norv::xdr_call_message(&stream, &decoded));
        check_rest(&stream, decoded);
    }

    // A fragment boundary at each place where the decode asks for an area:
    // inside the fixed part, after it, inside and after each body. A record
    // stream reads a fragment header only when data is first asked for, so
    // a leading unit is read before the call to make the first fragment's
    // length known to inline access.
    uint32_t n = (f.cred.size() + 3) & ~size_t{3};
    uint32_t m = (f.verf.size() + 3) & ~size_t{3};
    size_t message_size = f.expected.size() - 4;
    // The fixed part is 24 bytes and the credential's flavor and length end at 32, so its body
    // ends at 32 + n. The verifier's flavor ends at 36 + n and its length at 40 + n. The odd
    // splits cut through a unit, and the last one puts only the trailer into the second fragment.
    for (size_t split : {size_t{1}, size_t{16}, size_t{31}, size_t{32}, size_t{34}, size_t{32} + n,
                         size_t{36} + n, size_t{40} + n, size_t{40} + n + m / 2, message_size}) {
        if (split == 0 || split > message_size) {
            continue;
        }
        SCOPED_TRACE("record stream, fragment boundary at " + std::to_string(split));
        pipe p;
        bytes first = wire{}.unit(leading).data;
        // The first fragment carries the leading unit and then split bytes of the call, so its
        // length is split + 4. The second carries the rest with the trailer and is marked as the
        // last.
        first.insert(first.end(), f.expected.begin(), f.expected.begin() + split);
        append_fragment(p.input, first.data(), first.size(), false);
        append_fragment(p.input, f.expected.data() + split, f.expected.size() - split, true);
        xdr_stream stream{};
        norv::xdrrec_create(&stream, 0, 0, &p, pipe_read, pipe_write);
        stream.direction = XD_DECODE;
        // A record stream must be moved to the start of a record before anything is decoded from
        // it.
        ASSERT_TRUE(norv::xdrrec_next_record(&stream));
        uint32_t unit = 0;
        ASSERT_TRUE(norv::xdr_unsigned32(&stream, &unit));
        ASSERT_EQ(unit, leading);
        rpc_msg decoded{};
        EXPECT_TRUE(norv::xdr_call_message(&stream, &decoded));
        check_rest(&stream, decoded);
        stream.ops->destroy(&stream);
    }
}

TEST_P(call_message_paths, decode_fills_caller_supplied_bodies_in_place)
{
    call_fixture f(GetParam());
    for (bool aligned : {true, false}) {
        SCOPED_TRACE(aligned ? "aligned memory stream" : "unaligned memory stream");
        memory_buffer buffer(f.expected.size(), aligned);
        std::memcpy(buffer.start, f.expected.data(), f.expected.size());
        xdr_stream stream{};
        norv::xdr_memory_create(&stream, buffer.start, static_cast<uint32_t>(f.expected.size()),
                                XD_DECODE);
        // 400 bytes is the largest body that a call may carry, so these arrays are big enough for
        // each size the suite uses.
        uint8_t cred_space[400] = {};
        uint8_t verf_space[400] = {};
        rpc_msg decoded{};
        // A body pointer that is already set tells the decode to fill that memory instead of
        // supplying its own. The record is not passed to xdr_free here, because the arrays live on
        // the stack.
        decoded.body.call.cred.body = cred_space;
        decoded.body.call.verf.body = verf_space;
        ASSERT_TRUE(norv::xdr_call_message(&stream, &decoded));
        EXPECT_EQ(decoded.body.call.cred.body, cred_space);
        EXPECT_EQ(decoded.body.call.verf.body, verf_space);
        // Only as many bytes as the body has are compared, without its padding. For an empty body
        // both ranges are empty, and the pointer must still be the caller's.
        EXPECT_EQ(bytes(cred_space, cred_space + f.cred.size()), f.cred);
        EXPECT_EQ(bytes(verf_space, verf_space + f.verf.size()), f.verf);
    }
}

// The sizes cover empty bodies, each padding from 0 to 3 bytes except 2, and the limit of 400:
// bodies of 1 and 5 bytes need 3 padding bytes, a body of 3 needs one, and bodies of 4 and 400
// need none.
INSTANTIATE_TEST_SUITE_P(credential_sizes, call_message_paths,
                         testing::Values(call_case{0, 0}, call_case{1, 3}, call_case{4, 4},
                                         call_case{5, 0}, call_case{400, 400}),
                         [](const testing::TestParamInfo<call_case> &info) {
                             // Gives names such as cred5_verf0. Parameter names may hold only
                             // letters, digits and underscores, so the parts are joined with an
                             // underscore.
                             return "cred" + std::to_string(info.param.cred_length) + "_verf" +
                                    std::to_string(info.param.verf_length);
                         });

TEST(call_message, oversized_body_fails_before_anything_is_written)
{
    // The third pair guards against wrapping arithmetic. In 32 bits, 40 + 0xFFFFFFF0 + 8 comes to
    // 32, a size that would seem to fit, so each length has to be checked before it is added up.
    for (call_case c : {call_case{401, 0}, call_case{0, 401}, call_case{0xFFFFFFF0u, 8}}) {
        for (bool aligned : {true, false}) {
            SCOPED_TRACE(std::to_string(c.cred_length) + "/" + std::to_string(c.verf_length) +
                         (aligned ? " aligned" : " unaligned"));
            // The bodies are never read: the lengths alone must refuse them.
            bytes body(402, 0x5A);
            rpc_msg message{};
            message.mtype = CALL;
            message.body.call.rpcvers = 2;
            message.body.call.cred = {AUTH_SYS, body.data(), c.cred_length};
            message.body.call.verf = {AUTH_NONE, body.data(), c.verf_length};
            // There is ample room for a body of 401 bytes, so a failure in those cases cannot come
            // from a lack of space.
            memory_buffer buffer(2048, aligned);
            xdr_stream stream{};
            norv::xdr_memory_create(&stream, buffer.start, 2048, XD_ENCODE);
            EXPECT_FALSE(norv::xdr_call_message(&stream, &message));
            // The position alone would not show bytes written and then taken back, so the filling
            // at the start of the buffer is checked too.
            EXPECT_EQ(stream.ops->get_position(&stream), 0u);
            EXPECT_EQ(buffer.storage[0], 0xAAAAAAAAu);
            EXPECT_EQ(buffer.storage[1], 0xAAAAAAAAu);
        }
    }
}

TEST(call_message, malformed_calls_fail_to_decode)
{
    bytes cred = pattern(8, 1);
    // The first 24 bytes of a call, with the message type and RPC version left to each case. The
    // chain yields a reference to a temporary, but the lambda returns by value, so the caller gets
    // a copy of its own.
    auto base = [&](uint32_t mtype, uint32_t rpcvers) {
        return wire{}.unit(7).unit(mtype).unit(rpcvers).unit(100000).unit(2).unit(3);
    };
    struct malformed {
        const char *name;
        bytes data;
    };
    // 24 bytes of fixed part, 16 for the credential with its body of 8, and 8 for the empty
    // verifier make 48. This whole message is used only to cut the truncated cases from.
    bytes good = base(0, 2).opaque(AUTH_SYS, cred).opaque(AUTH_NONE, {}).data;
    std::vector<malformed> cases = {
        {"reply type", base(1, 2).opaque(AUTH_SYS, cred).opaque(AUTH_NONE, {}).data},
        {"rpc version 3", base(0, 3).opaque(AUTH_SYS, cred).opaque(AUTH_NONE, {}).data},
        // Bodies of 401 bytes that are all there: only the limit refuses them.
        {"credential of 401", base(0, 2).opaque(AUTH_SYS, pattern(401, 2)).opaque(0, {}).data},
        {"verifier of 401", base(0, 2).opaque(AUTH_SYS, cred).opaque(0, pattern(401, 3)).data},
    };
    // Cuts inside the fixed part, the credential body and the verifier.
    for (size_t cut = 0; cut < good.size(); cut += 2) {
        cases.push_back({"truncated", bytes(good.begin(), good.begin() + cut)});
    }
    for (const malformed &c : cases) {
        for (bool aligned : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.data.size()) +
                         (aligned ? " aligned" : " unaligned"));
            memory_buffer buffer(c.data.size(), aligned);
            // An empty vector may give a null pointer, which memcpy must not receive even for a
            // count of 0.
            if (!c.data.empty()) {
                std::memcpy(buffer.start, c.data.data(), c.data.size());
            }
            xdr_stream stream{};
            // The stream ends at the data's true length, so the spare storage behind it cannot
            // make up for the bytes that were cut off.
            norv::xdr_memory_create(&stream, buffer.start, static_cast<uint32_t>(c.data.size()),
                                    XD_DECODE);
            rpc_msg decoded{};
            EXPECT_FALSE(norv::xdr_call_message(&stream, &decoded));
            // A decode may fail after the credential body has been supplied, for instance when the
            // cut lies in the verifier, and that body still has to be released. When the type or
            // version was refused, nothing is freed, and the checks below require both bodies to
            // be null already.
            if (decoded.mtype == CALL && decoded.body.call.rpcvers == 2) {
                EXPECT_TRUE(xdr_free(norv::xdr_call_message, &decoded));
            }
            EXPECT_EQ(decoded.body.call.cred.body, nullptr);
            EXPECT_EQ(decoded.body.call.verf.body, nullptr);
        }
    }
}

TEST(call_header, encodes_twenty_bytes_and_only_encodes)
{
    // The message type and RPC version are left at zero. The 2 expected in the third unit
    // therefore has to come from the header filter and not from the record.
    rpc_msg message{};
    message.xid = 0x01020304;
    message.body.call.prog = 100000;
    message.body.call.vers = 2;
    uint8_t buffer[24] = {};
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
    ASSERT_TRUE(norv::xdr_call_header(&stream, &message));
    EXPECT_EQ(stream.ops->get_position(&stream), 20u);
    bytes expected = wire{}.unit(0x01020304).unit(0).unit(2).unit(100000).unit(2).data;
    EXPECT_EQ(bytes(buffer, buffer + 20), expected);

    // Too small a stream fails at the first unit that does not fit.
    norv::xdr_memory_create(&stream, buffer, 16, XD_ENCODE);
    // 16 bytes hold four of the five header units, so the version number is the one that finds no
    // room.
    EXPECT_FALSE(norv::xdr_call_header(&stream, &message));

    rpc_msg other{};
    // Both values are wrong for a call, so the checks below can see them replaced. In the decode
    // direction the filter still sets type and version, but then fails without reading a byte,
    // which leaves xid at zero.
    other.mtype = REPLY;
    other.body.call.rpcvers = 9;
    norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_DECODE);
    EXPECT_FALSE(norv::xdr_call_header(&stream, &other));
    EXPECT_EQ(stream.ops->get_position(&stream), 0u);
    EXPECT_EQ(other.mtype, CALL);
    EXPECT_EQ(other.body.call.rpcvers, 2u);
    EXPECT_EQ(other.xid, 0u);
}

// The prefix written in place is the call the filters encode, header and
// procedure included, with or without a header to copy; where the stream
// grants no room inline (an unaligned buffer, too little room) it writes
// nothing and leaves the position alone.
TEST(call_prefix, null_auth_prefix_in_place_matches_the_filters)
{
    rpc_msg message = sample_call();
    message.body.call.cred = norv::empty_credential;
    message.body.call.verf = norv::empty_credential;
    alignas(4) uint8_t expected[64] = {};
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, expected, sizeof expected, XD_ENCODE);
    ASSERT_TRUE(norv::xdr_call_message(&stream, &message));
    // The tail is the procedure number and two empty authentication fields, 4 + 8 + 8 = 20 bytes,
    // so the whole prefix is 40.
    ASSERT_EQ(stream.ops->get_position(&stream), 20 + norv::null_auth_tail_bytes);

    for (uint32_t header_len : {0u, 20u}) {
        SCOPED_TRACE("header " + std::to_string(header_len));
        alignas(4) uint8_t buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        std::memcpy(buffer, expected, 20);
        norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
        // With no header to copy, writing starts at 20, behind the header that is already in the
        // buffer. With a header of 20 bytes it starts at 0. Both ways must end at 40.
        stream.ops->set_position(&stream, 20 - header_len);
        ASSERT_TRUE(
            norv::put_call_prefix_null_auth(&stream, expected, header_len, message.body.call.proc));
        EXPECT_EQ(stream.ops->get_position(&stream), 40u);
        EXPECT_EQ(bytes(buffer, buffer + 40), bytes(expected, expected + 40));
        // The first byte behind the prefix must keep its filling.
        EXPECT_EQ(buffer[40], 0xEE);
    }

    // 68 bytes leave room for the unaligned case, which uses 64 bytes from offset 1.
    alignas(4) uint8_t buffer[68];
    std::memset(buffer, 0xEE, sizeof buffer);
    struct refusal {
        const char *name;
        uint8_t *start;
        uint32_t size;
    };
    // The first case has enough room but the wrong alignment. The second is aligned but one byte
    // short of the 40 that the prefix needs.
    for (const refusal &r :
         {refusal{"unaligned", buffer + 1, 64}, refusal{"too small", buffer, 39}}) {
        SCOPED_TRACE(r.name);
        norv::xdr_memory_create(&stream, r.start, r.size, XD_ENCODE);
        EXPECT_FALSE(norv::put_call_prefix_null_auth(&stream, expected, 20, 7));
        EXPECT_EQ(stream.ops->get_position(&stream), 0u);
        // The whole buffer is compared, which also covers the byte before the unaligned start and
        // those past the end of the short stream.
        EXPECT_EQ(bytes(buffer, buffer + sizeof buffer), bytes(sizeof buffer, 0xEE));
    }
}

}  // namespace
