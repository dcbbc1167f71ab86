// The server's record reassembly and its duplicate-request cache, without
// a network.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "svc/record_reader.h"
#include "svc/reply_cache.h"

namespace {

using norv::svc::record_reader;
using norv::svc::reply_cache;

// Builds record-marked byte streams and cache keys by hand, then drives the reader and the cache
// straight through their public calls. The stream helpers compose: a four-byte big-endian mark,
// whose top bit flags the last fragment and whose other bits give its length, is joined with
// counted filler bytes. The reader tests loop over add, next, record and clear_record, in that
// order for each record. The cache tests pass the time in as a plain number, so begin and finish
// can be placed exactly around a lifetime without sleeping.
std::vector<uint8_t> mark(uint32_t word)
{
    return {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Values count up from first and wrap at 256. Consecutive runs therefore join into one: bytes(4,
// 1) followed by bytes(4, 5) equals bytes(8, 1), which is how the three-fragment case states its
// expected record.
std::vector<uint8_t> bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(first + i);
    return out;
}

struct reader_case {
    const char *name;
    std::vector<uint8_t> stream;
    // Largest record accepted, in payload bytes; a record of exactly this size still passes.
    uint32_t bound;
    std::vector<std::vector<uint8_t>> records;  // whole records expected, in order
    bool refused;                               // the stream ends with a record over the bound
};

void PrintTo(const reader_case &c, std::ostream *os) { *os << c.name; }

class RecordReader : public testing::TestWithParam<reader_case> {};

// Each stream is fed whole, then byte by byte: the records must not depend
// on how the bytes arrive.
TEST_P(RecordReader, ReassemblesWhateverTheChunking)
{
    const reader_case &c = GetParam();
    // A step of 1 splits every mark, and a step of 3 also lets one add end a mark and begin the
    // body behind it.
    for (size_t chunk : {c.stream.size(), size_t{1}, size_t{3}}) {
        SCOPED_TRACE(chunk);
        record_reader r;
        std::vector<std::vector<uint8_t>> got;
        bool refused = false;
        for (size_t at = 0; at < c.stream.size() && !refused; at += chunk) {
            size_t n = std::min(chunk, c.stream.size() - at);
            r.add(c.stream.data() + at, n);
            // One add can complete several records, so next is asked until it wants more. Fed
            // whole, the pipelined stream yields both of its records from a single add.
            for (;;) {
                auto result = r.next(c.bound);
                if (result == record_reader::too_large) {
                    refused = true;
                    break;
                }
                if (result == record_reader::need_more)
                    break;
                got.push_back(r.record());
                // Clearing lets the next record start; it has to come after the copy into got.
                r.clear_record();
            }
        }
        EXPECT_EQ(got, c.records);
        EXPECT_EQ(refused, c.refused);
    }
}

// In fragments_over_the_bound neither fragment alone exceeds 16, but 12 + 8 = 20 does. In
// huge_mark the claimed length is 0x7FFFFFFF, refused although only 3 body bytes follow. The
// unfinished stream has 9 of 16 bytes, which is neither a record nor a refusal.
INSTANTIATE_TEST_SUITE_P(
    Streams, RecordReader,
    testing::Values(
        reader_case{
            "one_fragment", join({mark(0x80000008), bytes(8, 1)}), 64, {bytes(8, 1)}, false},
        reader_case{"three_fragments",
                    join({mark(4), bytes(4, 1), mark(0), mark(0x80000004), bytes(4, 5)}),
                    64,
                    {bytes(8, 1)},
                    false},
        reader_case{"pipelined",
                    join({mark(0x80000004), bytes(4, 1), mark(0x80000004), bytes(4, 9)}),
                    64,
                    {bytes(4, 1), bytes(4, 9)},
                    false},
        reader_case{"empty_record",
                    join({mark(0x80000000), mark(0x80000004), bytes(4, 2)}),
                    64,
                    {{}, bytes(4, 2)},
                    false},
        reader_case{
            "exactly_the_bound", join({mark(0x80000010), bytes(16, 0)}), 16, {bytes(16, 0)}, false},
        // The bound holds for the record, not the fragment: the second
        // fragment takes it over.
        reader_case{"fragments_over_the_bound",
                    join({mark(12), bytes(12, 0), mark(0x80000008), bytes(8, 0)}),
                    16,
                    {},
                    true},
        reader_case{"huge_mark", join({mark(0xFFFFFFFF), bytes(3, 0)}), 1u << 20, {}, true},
        reader_case{"unfinished", join({mark(0x80000010), bytes(9, 0)}), 64, {}, false}),
    [](const testing::TestParamInfo<reader_case> &info) { return std::string(info.param.name); });

TEST(RecordReader, AllocatesOnlyForBytesThatArrived)
{
    // A mark may claim up to the bound; the record grows with what came.
    record_reader r;
    // The claim of 1 MiB equals the bound given to next, so the mark is accepted and the reader
    // waits for the body.
    auto m = mark(0x80000000 | (1u << 20));
    r.add(m.data(), m.size());
    auto b = bytes(10, 0);
    r.add(b.data(), b.size());
    EXPECT_EQ(r.next(1u << 20), record_reader::need_more);
    EXPECT_LT(r.record().capacity(), size_t{4096});
    EXPECT_TRUE(r.in_record());
}

TEST(RecordReader, InRecordFollowsTheRecordBoundaries)
{
    record_reader r;
    EXPECT_FALSE(r.in_record());
    auto head = mark(0x80000004);
    r.add(head.data(), 2);
    EXPECT_EQ(r.next(64), record_reader::need_more);
    EXPECT_TRUE(r.in_record());  // half a mark is a started record
    r.add(head.data() + 2, 2);
    auto body = bytes(4, 0);
    r.add(body.data(), body.size());
    EXPECT_EQ(r.next(64), record_reader::complete);
    r.clear_record();
    EXPECT_FALSE(r.in_record());
}

std::string key_of(uint32_t xid, uint8_t port_low = 1)
{
    uint8_t address[16] = {2, 0, 0, port_low, 127, 0, 0, 1};
    return reply_cache::key(xid, 100, 1, 7, address, sizeof address);
}

TEST(ReplyCache, ReplaysAnsweredRequestsAndDropsOnesInProgress)
{
    reply_cache cache;
    cache.configure(8, 1000);
    std::vector<uint8_t> reply;
    ASSERT_EQ(cache.begin(key_of(1), 0, &reply), reply_cache::fresh);
    EXPECT_EQ(cache.begin(key_of(1), 10, &reply), reply_cache::in_progress);
    // Until this call the entry has no reply to give, which is why the repeat at time 10 is
    // reported as in progress rather than replayed.
    cache.finish(key_of(1), 20, {1, 2, 3});
    EXPECT_EQ(cache.begin(key_of(1), 30, &reply), reply_cache::replay);
    EXPECT_EQ(reply, (std::vector<uint8_t>{1, 2, 3}));
    // Another caller port, or another XID, is another request.
    EXPECT_EQ(cache.begin(key_of(1, 2), 30, &reply), reply_cache::fresh);
    EXPECT_EQ(cache.begin(key_of(2), 30, &reply), reply_cache::fresh);
}

TEST(ReplyCache, KeyCoversProgramVersionAndProcedure)
{
    uint8_t address[16] = {2, 0, 0, 1, 127, 0, 0, 1};
    std::string base = reply_cache::key(5, 100, 1, 7, address, sizeof address);
    EXPECT_NE(base, reply_cache::key(5, 101, 1, 7, address, sizeof address));
    EXPECT_NE(base, reply_cache::key(5, 100, 2, 7, address, sizeof address));
    EXPECT_NE(base, reply_cache::key(5, 100, 1, 8, address, sizeof address));
}

TEST(ReplyCache, EntriesExpireAfterTheirLifetime)
{
    reply_cache cache;
    cache.configure(8, 1000);
    std::vector<uint8_t> reply;
    cache.begin(key_of(1), 0, &reply);
    cache.finish(key_of(1), 0, {9});
    // The lifetime is exclusive at its end: with 1000 configured, age 999 still replays and age
    // 1000 runs afresh. Begin and finish share time 0, so the test does not settle which of them
    // starts the clock.
    EXPECT_EQ(cache.begin(key_of(1), 999, &reply), reply_cache::replay);
    EXPECT_EQ(cache.begin(key_of(1), 1000, &reply), reply_cache::fresh);
}

TEST(ReplyCache, FullCacheEvictsTheOldestAnsweredNeverOneInProgress)
{
    reply_cache cache;
    // The long lifetime keeps expiry out of the picture; only the limit of 2 can remove an entry
    // here.
    cache.configure(2, 100000);
    std::vector<uint8_t> reply;
    cache.begin(key_of(1), 0, &reply);  // stays in progress
    cache.begin(key_of(2), 1, &reply);
    cache.finish(key_of(2), 1, {2});
    cache.begin(key_of(3), 2, &reply);  // evicts 2, the only answered one
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.begin(key_of(1), 3, &reply), reply_cache::in_progress);
    EXPECT_EQ(cache.begin(key_of(3), 3, &reply), reply_cache::in_progress);
    // With every entry in progress a new request goes uncached.
    EXPECT_EQ(cache.begin(key_of(4), 4, &reply), reply_cache::fresh);
    EXPECT_EQ(cache.size(), 2u);
    // Were this reply stored, the next begin would replay it instead of answering fresh.
    cache.finish(key_of(4), 5, {4});  // unknown: ignored
    EXPECT_EQ(cache.begin(key_of(4), 6, &reply), reply_cache::fresh);
}

TEST(ReplyCache, OneWayRequestsAreNotRunAgain)
{
    reply_cache cache;
    cache.configure(4, 1000);
    std::vector<uint8_t> reply;
    cache.begin(key_of(1), 0, &reply);
    // An empty reply leaves the entry in progress, so a repeat is dropped until the entry expires,
    // not run a second time.
    cache.finish(key_of(1), 0, {});  // the dispatch sent nothing
    EXPECT_EQ(cache.begin(key_of(1), 10, &reply), reply_cache::in_progress);
}

TEST(ReplyCache, SizeZeroTurnsItOff)
{
    reply_cache cache;
    cache.configure(0, 1000);
    std::vector<uint8_t> reply;
    EXPECT_EQ(cache.begin(key_of(1), 0, &reply), reply_cache::fresh);
    // The second begin is fresh as well, since nothing was remembered from the first.
    EXPECT_EQ(cache.begin(key_of(1), 0, &reply), reply_cache::fresh);
    EXPECT_FALSE(cache.enabled());
}

}  // namespace
