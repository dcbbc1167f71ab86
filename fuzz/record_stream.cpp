// Fuzz target: the record-marking stream. Reading: a byte stream fed through
// the read callback in pieces of fuzzed sizes (with failed and empty reads
// among them), read either through a mix of stream operations and reply
// decodes, or byte by byte and compared with an independent parse of the
// same bytes. Writing: records of fuzzed sizes, batched or sent at once,
// whose output must parse back into exactly the records written.
//
// Input: send-size and receive-size selectors, a schedule of read (or
// write) piece sizes, a mode byte, a list of operations, then the bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "sample_results.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace {

using norv_fuzz::input_reader;
using bytes = std::vector<uint8_t>;

uint32_t buffer_size_for(uint8_t selector)
{
    static constexpr uint32_t sizes[] = {0, 50, 99, 100, 101, 104, 128, 4000};
    return selector < 8 ? sizes[selector] : 100 + selector * 3u;
}

// Piece sizes: 0 fails the call once, 255 returns 0 (which the stream must
// treat as a failure), anything else at most that many bytes.
struct transport {
    bytes data;
    size_t at = 0;
    bytes schedule;
    size_t next = 0;
    bytes written;
    int calls = 0;

    uint8_t piece()
    {
        if (schedule.empty())
            return 254;
        return schedule[next++ % schedule.size()];
    }
};

int32_t NORV_CALL fuzz_read(void *handle, void *buffer, int32_t count)
{
    auto *t = static_cast<transport *>(handle);
    FUZZ_CHECK(count > 0);
    // Bounded so that a stream that keeps asking after failures ends.
    if (++t->calls > 100000)
        return -1;
    uint8_t p = t->piece();
    if (p == 0)
        return -1;
    if (p == 255)
        return 0;
    if (t->at >= t->data.size())
        return -1;
    size_t n =
        std::min({static_cast<size_t>(count), static_cast<size_t>(p), t->data.size() - t->at});
    std::memcpy(buffer, t->data.data() + t->at, n);
    t->at += n;
    return static_cast<int32_t>(n);
}

int32_t NORV_CALL fuzz_write(void *handle, void *buffer, int32_t count)
{
    auto *t = static_cast<transport *>(handle);
    FUZZ_CHECK(count > 0);
    if (t->piece() == 0)
        return -1;
    auto *b = static_cast<uint8_t *>(buffer);
    t->written.insert(t->written.end(), b, b + count);
    return count;
}

// Records as RFC 5531 frames them, parsed independently of the library:
// complete records, then the payload of an unfinished one (framing broken
// or data ended) if any.
struct parsed_records {
    std::vector<bytes> complete;
    bytes unfinished;
    std::vector<uint32_t> fragment_lengths;
};

parsed_records parse_records(const bytes &data)
{
    parsed_records out;
    size_t at = 0;
    bytes current;
    while (at + 4 <= data.size()) {
        uint32_t header = norv::load_big32(data.data() + at);
        if (header == 0)
            break;
        at += 4;
        uint32_t length = header & 0x7FFFFFFFu;
        size_t n = std::min<size_t>(length, data.size() - at);
        current.insert(current.end(), data.begin() + at, data.begin() + at + n);
        at += n;
        out.fragment_lengths.push_back(length);
        if (n < length)
            break;
        if (header & 0x80000000u) {
            out.complete.push_back(current);
            current.clear();
        }
    }
    out.unfinished = current;
    return out;
}

// Reads every record byte by byte and compares with the independent parse.
void read_and_compare(xdr_stream &stream, const bytes &data)
{
    parsed_records expected = parse_records(data);
    for (size_t record = 0;; ++record) {
        if (!norv::xdrrec_next_record(&stream)) {
            // Only a record the data does not finish may stop the walk.
            FUZZ_CHECK(record >= expected.complete.size());
            return;
        }
        bytes got;
        uint8_t byte;
        while (stream.ops->get_bytes(&stream, &byte, 1))
            got.push_back(byte);
        if (record < expected.complete.size()) {
            // A record the data finishes cannot be cut short either: the
            // stream fails only once it is exhausted.
            FUZZ_CHECK(got == expected.complete[record]);
        } else {
            FUZZ_CHECK(got.size() <= expected.unfinished.size());
            FUZZ_CHECK(std::equal(got.begin(), got.end(), expected.unfinished.begin()));
            return;
        }
    }
}

void run_operations(xdr_stream &stream, input_reader &ops, size_t data_size)
{
    using namespace norv_fuzz;
    int count = ops.byte() % 32;
    for (int i = 0; i < count; ++i) {
        uint8_t op = ops.byte();
        uint32_t n = op >> 3;
        switch (op & 7) {
        case 0:
            norv::xdrrec_next_record(&stream);
            break;
        case 1: {
            set_sample_shape(n);
            sample_results results{};
            rpc_msg reply{};
            accepted_reply &accepted = reply.body.reply.u.accepted;
            accepted.verf = norv::empty_credential;
            accepted.u.results.results_address = &results;
            accepted.u.results.results_filter = xdr_sample_results;
            stream.direction = XD_DECODE;
            norv::xdr_reply_message(&stream, &reply);
            stream.direction = XD_FREE;
            if (norv::enum_word(reply.body.reply.stat) == MSG_ACCEPTED)
                norv::xdr_opaque_auth(&stream, &accepted.verf);
            xdr_sample_results(&stream, &results);
            check_released(results);
            stream.direction = XD_DECODE;
            break;
        }
        case 2: {
            int32_t value;
            stream.ops->get_long(&stream, &value);
            break;
        }
        case 3: {
            uint8_t buffer[32];
            stream.ops->get_bytes(&stream, buffer, n);
            break;
        }
        case 4: {
            // Whatever the stream grants inline must be readable in full.
            uint32_t want = n * 4;
            if (int32_t *at = stream.ops->inline_buffer(&stream, want)) {
                uint8_t copy[128];
                std::memcpy(copy, at, want);
            }
            break;
        }
        case 5:
            FUZZ_CHECK(stream.ops->get_position(&stream) == 0xFFFFFFFFu);
            FUZZ_CHECK(!stream.ops->set_position(&stream, n));
            break;
        default: {
            int32_t value;
            if (stream.ops->get_long(&stream, &value))
                FUZZ_CHECK(data_size >= 8);  // a header and the unit at least
            break;
        }
        }
    }
}

// Writes records of scheduled sizes, some batched, and checks that the
// output frames exactly those records in fragments that fit the buffer.
void write_and_compare(uint32_t send_size, transport &t, const bytes &payload, uint8_t mode)
{
    xdr_stream stream{};
    norv::xdrrec_create(&stream, send_size, 0, &t, fuzz_read, fuzz_write);
    FUZZ_CHECK(stream.ops != nullptr);
    stream.direction = XD_ENCODE;
    const uint32_t limit = norv::record_buffer_size(send_size) - 4;
    bool failed = false;
    std::vector<bytes> records;
    size_t at = 0;
    // Empty records are allowed too; their number is bounded.
    while (at < payload.size() && !failed && records.size() < 1000) {
        size_t n = std::min<size_t>(payload.size() - at, t.piece() * 7u);
        bytes record(payload.begin() + at, payload.begin() + at + n);
        at += n;
        // Whole units through put_long when the mode says so and the size
        // allows, bytes otherwise.
        size_t i = 0;
        if (mode & 8) {
            for (; i + 4 <= record.size() && !failed; i += 4) {
                auto unit = static_cast<int32_t>(norv::load_big32(record.data() + i));
                failed = !stream.ops->put_long(&stream, &unit);
            }
        }
        if (!failed && i < record.size())
            failed = !stream.ops->put_bytes(&stream, record.data() + i,
                                            static_cast<uint32_t>(record.size() - i));
        if (!failed)
            failed = !norv::xdrrec_mark_end(&stream, (t.piece() & 1) ? 1 : 0);
        records.push_back(record);
    }
    if (!failed)
        failed = !norv::xdrrec_mark_end(&stream, 1);  // flushes an empty record too
    stream.ops->destroy(&stream);
    if (failed)
        return;

    records.push_back({});
    parsed_records out = parse_records(t.written);
    FUZZ_CHECK(out.unfinished.empty());
    FUZZ_CHECK(out.complete == records);
    for (uint32_t length : out.fragment_lengths)
        FUZZ_CHECK(length <= limit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    norv_fuzz::host_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input_reader in(data, size);
    const uint32_t send_size = buffer_size_for(in.byte());
    const uint32_t receive_size = buffer_size_for(in.byte());
    transport t;
    t.schedule = in.take(in.byte() % 16);
    const uint8_t mode = in.byte();
    const bytes ops = in.take(in.byte() % 64);
    t.data = in.rest();

    if (mode & 4) {
        write_and_compare(send_size, t, t.data, mode);
        return 0;
    }
    xdr_stream stream{};
    norv::xdrrec_create(&stream, send_size, receive_size, &t, fuzz_read, fuzz_write);
    FUZZ_CHECK(stream.ops != nullptr);
    stream.direction = XD_DECODE;
    // A schedule without failed or empty reads delivers the bytes exactly,
    // so the records read must be the records the bytes frame.
    const bool clean = std::none_of(t.schedule.begin(), t.schedule.end(),
                                    [](uint8_t p) { return p == 0 || p == 255; });
    if ((mode & 1) && clean) {
        read_and_compare(stream, t.data);
    } else {
        input_reader op_reader(ops.data(), ops.size());
        run_operations(stream, op_reader, t.data.size());
    }
    stream.ops->destroy(&stream);
    return 0;
}
