// Tests of the record-marking stream through in-memory callbacks that record
// every call: fragment headers and write counts on output, batching, short
// writes, and input delivered in pieces as small as one byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "support/hex_bytes.h"
#include "xdr/xdr.h"

namespace {

using norv_test::bytes;
using norv_test::hex;

bytes pattern(size_t count, unsigned char first = 0)
{
    bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(first + i);
    return out;
}

bytes unit(uint32_t value)
{
    return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The other end of the byte stream.
struct fake_peer {
    struct read_call {
        const unsigned char *where;
        int32_t asked;
        int32_t result;
    };
    std::vector<bytes> writes;  // every write call, failed ones included
    int short_write_at = -1;    // the write call (from 0) that reports one byte less
    bytes input;
    size_t consumed = 0;
    size_t chunk = 1 << 20;  // most bytes handed over per read call
    int32_t at_end = -1;     // result once the input is exhausted
    std::vector<read_call> reads;

    static int32_t write(void *self, void *buffer, int32_t count)
    {
        auto *peer = static_cast<fake_peer *>(self);
        auto *data = static_cast<unsigned char *>(buffer);
        peer->writes.emplace_back(data, data + count);
        if (static_cast<int>(peer->writes.size()) - 1 == peer->short_write_at)
            return count - 1;
        return count;
    }

    static int32_t read(void *self, void *buffer, int32_t count)
    {
        auto *peer = static_cast<fake_peer *>(self);
        size_t left = peer->input.size() - peer->consumed;
        int32_t result = peer->at_end;
        if (left > 0) {
            size_t n = std::min({left, peer->chunk, static_cast<size_t>(count)});
            std::memcpy(buffer, peer->input.data() + peer->consumed, n);
            peer->consumed += n;
            result = static_cast<int32_t>(n);
        }
        peer->reads.push_back({static_cast<unsigned char *>(buffer), count, result});
        return result;
    }

    bytes all_written() const
    {
        bytes out;
        for (const auto &w : writes)
            out.insert(out.end(), w.begin(), w.end());
        return out;
    }
};

struct record_stream {
    fake_peer peer;
    xdr_stream stream{};

    explicit record_stream(uint32_t send_size = 100, uint32_t receive_size = 100)
    {
        norv::xdrrec_create(&stream, send_size, receive_size, &peer, fake_peer::read,
                            fake_peer::write);
    }
    ~record_stream()
    {
        if (stream.ops != nullptr)
            stream.ops->destroy(&stream);
    }
    xdr_stream *get() { return &stream; }
    bool put(const bytes &data)
    {
        stream.direction = XD_ENCODE;
        return stream.ops->put_bytes(&stream, data.data(), static_cast<uint32_t>(data.size()));
    }
    bool put_long(int32_t value)
    {
        stream.direction = XD_ENCODE;
        return stream.ops->put_long(&stream, &value);
    }
    bool get(bytes &data, size_t count)
    {
        stream.direction = XD_DECODE;
        data.assign(count, 0);
        return stream.ops->get_bytes(&stream, data.data(), static_cast<uint32_t>(count));
    }
    bool mark_end(bool send_now) { return norv::xdrrec_mark_end(&stream, send_now ? 1 : 0); }
    bool next_record() { return norv::xdrrec_next_record(&stream); }
};

// ---- output --------------------------------------------------------------------

TEST(RecordOutput, BufferSizesSetTheFragmentLength)
{
    // A full buffer goes out at once as a fragment of its size minus the
    // header.
    struct {
        uint32_t requested;
        uint32_t fragment;
    } const cases[] = {{0, 3996}, {50, 3996}, {99, 3996}, {100, 96}, {101, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        record_stream rec(c.requested, c.requested);
        ASSERT_TRUE(rec.put(pattern(c.fragment - 1)));
        EXPECT_TRUE(rec.peer.writes.empty());
        ASSERT_TRUE(rec.put(pattern(1)));
        ASSERT_EQ(rec.peer.writes.size(), 1u);
        EXPECT_EQ(rec.peer.writes[0].size(), c.fragment + 4);
        EXPECT_EQ(bytes(rec.peer.writes[0].begin(), rec.peer.writes[0].begin() + 4),
                  unit(c.fragment));  // not the last fragment
    }
    EXPECT_EQ(norv::record_buffer_size(4000), 4000u);
    EXPECT_EQ(norv::record_buffer_size(0xFFFFFFFFu), 0x7FFFFFFCu);  // counts must fit an int32
}

TEST(RecordOutput, SendNowWritesOneLastFragment)
{
    record_stream rec;
    ASSERT_TRUE(rec.put(pattern(8, 0xA0)));
    ASSERT_TRUE(rec.mark_end(true));
    ASSERT_EQ(rec.peer.writes.size(), 1u);
    EXPECT_EQ(rec.peer.writes[0], concat({hex("80000008"), pattern(8, 0xA0)}));
}

TEST(RecordOutput, ShortRecordsAreBatchedUntilSentOrFull)
{
    record_stream rec;
    ASSERT_TRUE(rec.put(pattern(8, 1)));
    ASSERT_TRUE(rec.mark_end(false));
    EXPECT_TRUE(rec.peer.writes.empty());
    ASSERT_TRUE(rec.put_long(0x0A0B0C0D));
    ASSERT_TRUE(rec.mark_end(true));
    ASSERT_EQ(rec.peer.writes.size(), 1u);
    EXPECT_EQ(rec.peer.writes[0],
              concat({hex("80000008"), pattern(8, 1), hex("80000004 0A0B0C0D")}));

    // A record that leaves no room for another header is sent even when
    // the owner does not ask for it.
    ASSERT_TRUE(rec.put(pattern(92)));
    ASSERT_TRUE(rec.mark_end(false));
    ASSERT_EQ(rec.peer.writes.size(), 2u);
    EXPECT_EQ(rec.peer.writes[1], concat({hex("8000005C"), pattern(92)}));
}

TEST(RecordOutput, LongRecordsAreCutWhenTheBufferFills)
{
    record_stream rec;  // 100-byte buffer: 96 data bytes per fragment
    const bytes data = pattern(200);
    ASSERT_TRUE(rec.put(data));
    ASSERT_EQ(rec.peer.writes.size(), 2u);
    ASSERT_TRUE(rec.mark_end(false));  // part of the record is out: the rest follows
    ASSERT_EQ(rec.peer.writes.size(), 3u);
    EXPECT_EQ(rec.peer.writes[0],
              concat({hex("00000060"), bytes(data.begin(), data.begin() + 96)}));
    EXPECT_EQ(rec.peer.writes[1],
              concat({hex("00000060"), bytes(data.begin() + 96, data.begin() + 192)}));
    EXPECT_EQ(rec.peer.writes[2], concat({hex("80000008"), bytes(data.begin() + 192, data.end())}));

    // Units: 24 fill the buffer, the 25th sends it.
    record_stream units;
    for (int32_t i = 0; i < 24; ++i)
        ASSERT_TRUE(units.put_long(i));
    EXPECT_TRUE(units.peer.writes.empty());
    ASSERT_TRUE(units.put_long(24));
    ASSERT_EQ(units.peer.writes.size(), 1u);
    EXPECT_EQ(units.peer.writes[0].size(), 100u);
    ASSERT_TRUE(units.mark_end(false));
    ASSERT_EQ(units.peer.writes.size(), 2u);
    EXPECT_EQ(units.peer.writes[1], hex("80000004 00000018"));
}

// Dropping the record being written: a record still in the buffer goes
// without a trace, and records closed before it still go out; a record of
// which a fragment already went out is reported, and the buffer is left
// ready for a fresh record.
TEST(RecordOutput, DropRecordDiscardsTheRecordBeingWritten)
{
    record_stream rec;
    ASSERT_TRUE(rec.put(pattern(8, 1)));
    ASSERT_TRUE(rec.mark_end(false));
    ASSERT_TRUE(rec.put(pattern(20, 0x40)));
    EXPECT_TRUE(norv::xdrrec_drop_record(rec.get()));
    ASSERT_TRUE(rec.put_long(7));
    ASSERT_TRUE(rec.mark_end(true));
    ASSERT_EQ(rec.peer.writes.size(), 1u);
    EXPECT_EQ(rec.peer.writes[0],
              concat({hex("80000008"), pattern(8, 1), hex("80000004 00000007")}));

    record_stream long_record;  // 96 data bytes per fragment
    ASSERT_TRUE(long_record.put(pattern(8, 1)));
    ASSERT_TRUE(long_record.mark_end(false));
    ASSERT_TRUE(long_record.put(pattern(150)));
    ASSERT_EQ(long_record.peer.writes.size(), 1u);
    EXPECT_FALSE(norv::xdrrec_drop_record(long_record.get()));
    ASSERT_TRUE(long_record.put_long(9));
    ASSERT_TRUE(long_record.mark_end(true));
    ASSERT_EQ(long_record.peer.writes.size(), 2u);
    EXPECT_EQ(long_record.peer.writes[1], hex("80000004 00000009"));

    // A write that failed may have sent a part: that counts as sent.
    record_stream failed;
    failed.peer.short_write_at = 0;
    EXPECT_FALSE(failed.put(pattern(96)));
    EXPECT_FALSE(norv::xdrrec_drop_record(failed.get()));
}

// Whichever operation flushes, a write that reports less than the full
// count fails it and keeps the bytes, so a later flush sends them intact.
TEST(RecordOutput, ShortWriteFailsAndKeepsTheBuffer)
{
    bytes units;
    for (uint32_t i = 0; i < 24; ++i) {
        bytes u = unit(i);
        units.insert(units.end(), u.begin(), u.end());
    }
    struct {
        const char *name;
        bool (*fill_and_flush)(record_stream &);
        bool (*finish)(record_stream &);
        bytes expected;  // everything written after the failed call
    } const cases[] = {
        {"put_bytes", [](record_stream &r) { return r.put(pattern(96)); },
         [](record_stream &r) { return r.mark_end(true); }, concat({hex("80000060"), pattern(96)})},
        {"put_long",
         [](record_stream &r) {
             for (int32_t i = 0; i < 24; ++i)
                 r.put_long(i);
             return r.put_long(-1);
         },
         [](record_stream &r) { return r.put_long(-1) && r.mark_end(true); },
         concat({hex("00000060"), units, hex("80000004 FFFFFFFF")})},
        {"mark_end", [](record_stream &r) { return r.put(pattern(8)) && r.mark_end(true); },
         [](record_stream &r) { return r.mark_end(true); }, concat({hex("80000008"), pattern(8)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        record_stream rec;
        rec.peer.short_write_at = 0;
        EXPECT_FALSE(c.fill_and_flush(rec));
        ASSERT_EQ(rec.peer.writes.size(), 1u);
        ASSERT_TRUE(c.finish(rec));
        bytes sent;
        for (size_t i = 1; i < rec.peer.writes.size(); ++i)
            sent.insert(sent.end(), rec.peer.writes[i].begin(), rec.peer.writes[i].end());
        EXPECT_EQ(sent, c.expected);
    }
}

TEST(RecordOutput, DestroyDropsUnsentOutput)
{
    fake_peer peer;
    xdr_stream stream{};
    norv::xdrrec_create(&stream, 100, 100, &peer, fake_peer::read, fake_peer::write);
    stream.direction = XD_ENCODE;
    int32_t value = 1;
    ASSERT_TRUE(stream.ops->put_long(&stream, &value));
    ASSERT_TRUE(norv::xdrrec_mark_end(&stream, 0));
    stream.ops->destroy(&stream);
    EXPECT_TRUE(peer.writes.empty());
}

// ---- input ---------------------------------------------------------------------

class RecordInputInChunks : public ::testing::TestWithParam<size_t> {};

// Fragments join into one record whatever the read sizes; the record's end
// is a hard stop until the next record is asked for.
TEST_P(RecordInputInChunks, FragmentsFormRecords)
{
    record_stream rec;
    rec.peer.chunk = GetParam();
    rec.peer.input = hex("00000004 AABBCCDD 80000004 11223344  80000004 55667788"
                         "00000002 A1A2 80000002 A3A4");
    ASSERT_TRUE(rec.next_record());
    bytes got;
    ASSERT_TRUE(rec.get(got, 8));
    EXPECT_EQ(got, hex("AABBCCDD 11223344"));
    EXPECT_FALSE(rec.get(got, 1));

    ASSERT_TRUE(rec.next_record());
    int32_t value = 0;
    ASSERT_TRUE(rec.stream.ops->get_long(rec.get(), &value));
    EXPECT_EQ(static_cast<uint32_t>(value), 0x55667788u);
    value = 9;
    EXPECT_FALSE(rec.stream.ops->get_long(rec.get(), &value));
    EXPECT_EQ(value, 9);

    // A unit split across two fragments.
    ASSERT_TRUE(rec.next_record());
    ASSERT_TRUE(rec.stream.ops->get_long(rec.get(), &value));
    EXPECT_EQ(static_cast<uint32_t>(value), 0xA1A2A3A4u);
    EXPECT_EQ(rec.peer.consumed, rec.peer.input.size());
}

INSTANTIATE_TEST_SUITE_P(Chunks, RecordInputInChunks, ::testing::Values(1, 2, 3, 5, 4096));

TEST(RecordInput, ReadingStartsWithNextRecord)
{
    record_stream rec;
    rec.peer.input = hex("80000004 01020304");
    bytes got;
    EXPECT_FALSE(rec.get(got, 1));
    EXPECT_TRUE(rec.peer.reads.empty());
    ASSERT_TRUE(rec.next_record());
    EXPECT_TRUE(rec.peer.reads.empty());  // nothing to skip on a fresh stream
    ASSERT_TRUE(rec.get(got, 4));
    EXPECT_EQ(got, hex("01020304"));
}

TEST(RecordInput, HeaderEdgeCases)
{
    struct {
        const char *name;
        const char *input;
        size_t readable;  // bytes the first record yields
        bool header_fails;
    } const cases[] = {
        {"all-zero header", "00000000 80000004 01020304", 0, true},
        {"empty record", "80000000 80000004 01020304", 0, false},
        {"empty last fragment", "00000004 01020304 80000000 80000004 05060708", 4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        record_stream rec;
        rec.peer.input = hex(c.input);
        ASSERT_TRUE(rec.next_record());
        bytes got;
        if (c.header_fails) {
            EXPECT_FALSE(rec.get(got, 1));
            continue;
        }
        EXPECT_TRUE(rec.get(got, c.readable));
        EXPECT_FALSE(rec.get(got, 1));
        // The following record is intact.
        ASSERT_TRUE(rec.next_record());
        ASSERT_TRUE(rec.get(got, 4));
        EXPECT_EQ(got[3], c.readable == 0 ? 0x04 : 0x08);
    }
}

// A reply decoded only in part: the rest of it, spread over fragments and
// refills of a small buffer, is skipped, and the next record reads whole.
TEST(RecordInput, NextRecordDiscardsTheRestAcrossRefills)
{
    record_stream rec(100, 100);
    rec.peer.chunk = 7;
    const bytes body = pattern(300);
    rec.peer.input =
        concat({hex("00000064"), bytes(body.begin(), body.begin() + 100), hex("00000064"),
                bytes(body.begin() + 100, body.begin() + 200), hex("80000064"),
                bytes(body.begin() + 200, body.end()), hex("80000008"), pattern(8, 0xF0)});
    ASSERT_TRUE(rec.next_record());
    bytes got;
    ASSERT_TRUE(rec.get(got, 10));
    EXPECT_EQ(got, bytes(body.begin(), body.begin() + 10));
    ASSERT_TRUE(rec.next_record());
    ASSERT_TRUE(rec.get(got, 8));
    EXPECT_EQ(got, pattern(8, 0xF0));
    EXPECT_FALSE(rec.get(got, 1));
}

// Refills put new data at the offset that keeps units aligned: after a
// 5-byte read the next goes one byte into the buffer, asking one byte less.
TEST(RecordInput, RefillsPreserveAlignment)
{
    record_stream rec(100, 100);
    rec.peer.chunk = 5;
    rec.peer.input = concat({hex("80000010"), pattern(16)});
    ASSERT_TRUE(rec.next_record());
    bytes got;
    ASSERT_TRUE(rec.get(got, 16));
    EXPECT_EQ(got, pattern(16));
    ASSERT_GE(rec.peer.reads.size(), 4u);
    const unsigned char *start = rec.peer.reads[0].where;
    const struct {
        ptrdiff_t offset;
        int32_t asked;
    } expected[] = {{0, 100}, {1, 99}, {2, 98}, {3, 97}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.peer.reads[i].where - start, expected[i].offset);
        EXPECT_EQ(rec.peer.reads[i].asked, expected[i].asked);
    }
}

// A read of a buffer's worth or more with nothing buffered goes straight
// into the destination, within the fragment; the next refill still lands at
// the offset that keeps the stream's units aligned.
TEST(RecordInput, LargeReadsBypassTheBuffer)
{
    record_stream rec(100, 100);
    rec.peer.input = concat({hex("80000100"), pattern(250), hex("0102"), hex("03040506")});
    ASSERT_TRUE(rec.next_record());
    bytes got;
    ASSERT_TRUE(rec.get(got, 250));
    EXPECT_EQ(got, pattern(250));
    ASSERT_EQ(rec.peer.reads.size(), 2u);
    EXPECT_EQ(rec.peer.reads[1].where, got.data() + 96);
    EXPECT_EQ(rec.peer.reads[1].asked, 154);
    bytes tail;
    ASSERT_TRUE(rec.get(tail, 6));
    EXPECT_EQ(tail, hex("0102 03040506"));
    ASSERT_EQ(rec.peer.reads.size(), 3u);
    EXPECT_EQ(rec.peer.reads[2].where - rec.peer.reads[0].where, 2);
    EXPECT_FALSE(rec.get(tail, 1));
}

TEST(RecordInput, ReadCallbackFailures)
{
    // -1 is the failure the callbacks report; 0 and more than asked are
    // failures too rather than a reason to spin or overrun.
    for (int32_t result : {-1, 0}) {
        SCOPED_TRACE(result);
        record_stream rec;
        rec.peer.input = hex("80000008 0102");
        rec.peer.at_end = result;
        ASSERT_TRUE(rec.next_record());
        bytes got;
        EXPECT_FALSE(rec.get(got, 8));
        EXPECT_FALSE(rec.next_record());
    }
    fake_peer liar;
    xdr_stream stream{};
    norv::xdrrec_create(
        &stream, 100, 100, &liar,
        [](void *, void *, int32_t count) -> int32_t { return count + 1; }, fake_peer::write);
    ASSERT_TRUE(norv::xdrrec_next_record(&stream));
    stream.direction = XD_DECODE;
    int32_t value;
    EXPECT_FALSE(stream.ops->get_long(&stream, &value));
    stream.ops->destroy(&stream);
}

// A header may announce 2 GiB; the stream reads through its own buffer and
// takes no memory for it.
TEST(RecordInput, HugeFragmentLengthsAllocateNothing)
{
    record_stream rec;
    rec.peer.input = concat({hex("7FFFFFFF"), pattern(12)});
    uint64_t before = norv::mem_allocation_count();
    ASSERT_TRUE(rec.next_record());
    bytes got;
    ASSERT_TRUE(rec.get(got, 12));
    EXPECT_EQ(got, pattern(12));
    EXPECT_FALSE(rec.get(got, 1));
    EXPECT_FALSE(rec.next_record());
    EXPECT_EQ(norv::mem_allocation_count(), before);
}

// ---- inline access, positions, creation -----------------------------------------

TEST(RecordStream, InlineAccessWithinBufferAndFragment)
{
    record_stream out;
    out.stream.direction = XD_ENCODE;
    int32_t *words = out.stream.ops->inline_buffer(out.get(), 8);
    ASSERT_NE(words, nullptr);
    std::memcpy(words, "\x00\x00\x00\x01\x00\x00\x00\x02", 8);
    EXPECT_EQ(out.stream.ops->inline_buffer(out.get(), 89), nullptr);  // 88 bytes of room left
    ASSERT_TRUE(out.mark_end(true));
    EXPECT_EQ(out.peer.writes.at(0), hex("80000008 00000001 00000002"));

    record_stream in;
    in.peer.input = hex("80000008 00000001 00000002");
    ASSERT_TRUE(in.next_record());
    in.stream.direction = XD_DECODE;
    // Nothing is buffered before the first read; afterwards the fragment
    // bounds what may be handed out.
    EXPECT_EQ(in.stream.ops->inline_buffer(in.get(), 4), nullptr);
    int32_t value = 0;
    ASSERT_TRUE(in.stream.ops->get_long(in.get(), &value));
    EXPECT_EQ(in.stream.ops->inline_buffer(in.get(), 8), nullptr);
    words = in.stream.ops->inline_buffer(in.get(), 4);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(0, std::memcmp(words, "\x00\x00\x00\x02", 4));
    EXPECT_EQ(in.stream.ops->inline_buffer(in.get(), 4), nullptr);

    in.stream.direction = XD_FREE;
    EXPECT_EQ(in.stream.ops->inline_buffer(in.get(), 0), nullptr);
}

TEST(RecordStream, HasNoPosition)
{
    record_stream rec;
    EXPECT_EQ(rec.stream.ops->get_position(rec.get()), 0xFFFFFFFFu);
    EXPECT_FALSE(rec.stream.ops->set_position(rec.get(), 0));
    EXPECT_EQ(rec.stream.ops->reserved, nullptr);
}

TEST(RecordStream, CreationOutOfMemoryLeavesTheStreamAlone)
{
    // The state record, the output buffer and the input buffer, in turn.
    for (uint64_t failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        xdr_stream stream{};
        int marker = 0;
        stream.private_data = &marker;
        norv::mem_set_failure(failing, false);
        testing::internal::CaptureStdout();
        norv::xdrrec_create(&stream, 100, 100, nullptr, fake_peer::read, fake_peer::write);
        std::string printed = testing::internal::GetCapturedStdout();
        norv::mem_set_failure(0, false);
        EXPECT_EQ(printed, "xdrrec_create: out of memory");
        EXPECT_EQ(stream.ops, nullptr);
        EXPECT_EQ(stream.private_data, &marker);
    }
}

// ---- filters over the stream ---------------------------------------------------------

// Values written through the filters over a small output buffer, then read
// back byte by byte from what the peer received.
TEST(RecordStream, FiltersRoundTripThroughFragments)
{
    record_stream out(100, 100);
    out.stream.direction = XD_ENCODE;
    std::vector<int32_t> numbers(60);
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<int32_t>(i * 2654435761u);
    char text[] = "a string longer than one unit";
    char *text_pointer = text;
    ASSERT_TRUE(norv::xdr_unbounded_string(out.get(), &text_pointer));
    ASSERT_TRUE(xdr_vector(out.get(), numbers.data(), 60, sizeof(int32_t), xdr_int));
    ASSERT_TRUE(out.mark_end(true));
    EXPECT_GE(out.peer.writes.size(), 3u);

    for (size_t chunk : {size_t{1}, size_t{13}}) {
        SCOPED_TRACE(chunk);
        record_stream in(100, 100);
        in.peer.input = out.peer.all_written();
        in.peer.chunk = chunk;
        ASSERT_TRUE(in.next_record());
        in.stream.direction = XD_DECODE;
        char *decoded = nullptr;
        std::vector<int32_t> back(60);
        ASSERT_TRUE(norv::xdr_unbounded_string(in.get(), &decoded));
        EXPECT_STREQ(decoded, text);
        xdr_free(norv::xdr_unbounded_string, &decoded);
        ASSERT_TRUE(xdr_vector(in.get(), back.data(), 60, sizeof(int32_t), xdr_int));
        EXPECT_EQ(back, numbers);
        int32_t extra;
        EXPECT_FALSE(xdr_int(in.get(), &extra));
    }
}

}  // namespace
