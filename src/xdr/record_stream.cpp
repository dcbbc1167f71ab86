// The record-marking stream: XDR over a byte stream such as TCP, where each
// record travels as fragments behind 4-byte headers (bit 31: last fragment,
// bits 0-30: length). Output is batched in a fixed buffer and cut into
// fragments only when the buffer fills; input is read through a fixed
// buffer whatever lengths the headers announce.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/xdr_core.h"
#include "frame/alloc.h"
#include "frame/diag.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

constexpr uint32_t last_fragment_bit = 0x80000000u;
constexpr uint32_t fragment_length_mask = 0x7FFFFFFFu;
// Counts cross the callbacks as signed 32-bit values, so no buffer may be
// larger than the largest such count.
constexpr uint32_t largest_buffer = 0x7FFFFFFCu;

struct record_stream_state {
    void *transport;  // passed back as the callbacks' first argument
    record_io write_callback;
    char *out_buffer;
    char *out_position;     // next byte to write
    char *out_limit;        // end of the output buffer
    char *fragment_header;  // where the current fragment's header goes
    bool fragment_sent;     // part of the current record has gone out
    record_io read_callback;
    uint32_t in_size;
    char *in_buffer;
    char *in_position;           // next byte to consume
    char *in_limit;              // end of the valid input
    int32_t fragment_remaining;  // bytes of the current input fragment left
    bool last_fragment;          // the current input fragment ends its record
    uint32_t send_size;
    uint32_t receive_size;
};

record_stream_state *state_of(xdr_stream *stream)
{
    return static_cast<record_stream_state *>(stream->private_data);
}

size_t out_room(const record_stream_state *state)
{
    return static_cast<size_t>(state->out_limit - state->out_position);
}

size_t in_buffered(const record_stream_state *state)
{
    return static_cast<size_t>(state->in_limit - state->in_position);
}

// Writes the whole used part of the buffer: closed records batched earlier
// and the current fragment behind its header. On a short write nothing is
// reset, so the caller's operation fails with the bytes still buffered.
bool record_flush(record_stream_state *state, bool last)
{
    auto length = static_cast<uint32_t>(state->out_position - state->fragment_header - 4);
    store_big32(state->fragment_header, length | (last ? last_fragment_bit : 0));
    auto count = static_cast<int32_t>(state->out_position - state->out_buffer);
    if (state->write_callback(state->transport, state->out_buffer, count) != count)
        return false;
    state->fragment_header = state->out_buffer;
    state->out_position = state->out_buffer + 4;
    return true;
}

// New data goes at the buffer start plus the old limit's address modulo 4,
// so that units keep their 4-byte alignment across refills. A callback must
// place at least one byte and no more than asked: anything else (a zero
// count included, which would spin the readers) is a failure.
bool record_fill(record_stream_state *state)
{
    auto skew = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state->in_limit) % 4);
    char *start = state->in_buffer + skew;
    auto wanted = static_cast<int32_t>(state->in_size - skew);
    int32_t got = state->read_callback(state->transport, start, wanted);
    if (got < 1 || got > wanted)
        return false;
    state->in_position = start;
    state->in_limit = start + got;
    return true;
}

// Copies input bytes regardless of fragment boundaries.
bool record_take_bytes(record_stream_state *state, void *address, uint32_t count)
{
    auto *target = static_cast<char *>(address);
    while (count > 0) {
        if (in_buffered(state) == 0 && !record_fill(state))
            return false;
        auto n = static_cast<uint32_t>(std::min<size_t>(count, in_buffered(state)));
        std::memmove(target, state->in_position, n);
        state->in_position += n;
        target += n;
        count -= n;
    }
    return true;
}

// Discards the rest of the current fragment. The remaining count shrinks as
// bytes go, so a failed read leaves the stream where it really stands.
bool record_drop_bytes(record_stream_state *state)
{
    while (state->fragment_remaining > 0) {
        if (in_buffered(state) == 0 && !record_fill(state))
            return false;
        auto n =
            std::min<size_t>(static_cast<uint32_t>(state->fragment_remaining), in_buffered(state));
        state->in_position += n;
        state->fragment_remaining -= static_cast<int32_t>(n);
    }
    return true;
}

bool record_read_header(record_stream_state *state)
{
    unsigned char bytes[4];
    if (!record_take_bytes(state, bytes, 4))
        return false;
    uint32_t header = load_big32(bytes);
    // A zero header would announce an empty fragment that is not the last:
    // nothing a sender has reason to write, and a way to stall a reader.
    if (header == 0)
        return false;
    state->last_fragment = (header & last_fragment_bit) != 0;
    state->fragment_remaining = static_cast<int32_t>(header & fragment_length_mask);
    return true;
}

norv_bool NORV_CALL record_get_bytes(xdr_stream *stream, void *destination, uint32_t count)
{
    record_stream_state *state = state_of(stream);
    auto *target = static_cast<char *>(destination);
    while (count > 0) {
        if (state->fragment_remaining == 0) {
            if (state->last_fragment || !record_read_header(state))
                return 0;
            continue;
        }
        if (in_buffered(state) == 0) {
            // With nothing buffered, a read of at least a buffer's worth goes
            // straight into the caller's memory: one copy fewer, and receives
            // as large as the request. The buffer's alignment bookkeeping
            // moves on by the bytes that bypassed it.
            uint32_t direct = std::min(count, static_cast<uint32_t>(state->fragment_remaining));
            if (direct >= state->in_size) {
                int32_t got =
                    state->read_callback(state->transport, target, static_cast<int32_t>(direct));
                if (got < 1 || static_cast<uint32_t>(got) > direct)
                    return 0;
                auto skew =
                    (reinterpret_cast<uintptr_t>(state->in_limit) + static_cast<uint32_t>(got)) % 4;
                state->in_position = state->in_limit = state->in_buffer + skew;
                state->fragment_remaining -= got;
                target += got;
                count -= static_cast<uint32_t>(got);
                continue;
            }
            if (!record_fill(state))
                return 0;
        }
        auto n = static_cast<uint32_t>(std::min<size_t>(
            {count, static_cast<uint32_t>(state->fragment_remaining), in_buffered(state)}));
        std::memmove(target, state->in_position, n);
        state->in_position += n;
        state->fragment_remaining -= static_cast<int32_t>(n);
        target += n;
        count -= n;
    }
    return 1;
}

norv_bool NORV_CALL record_get_long(xdr_stream *stream, int32_t *value)
{
    record_stream_state *state = state_of(stream);
    if (state->fragment_remaining >= 4 && in_buffered(state) >= 4) {
        *value = static_cast<int32_t>(load_big32(state->in_position));
        state->in_position += 4;
        state->fragment_remaining -= 4;
        return 1;
    }
    // The first unit of a fragment whose header is buffered with it, as the
    // first unit of every reply is: the header is taken in place. The fill
    // is the one the long way would make first.
    if (state->fragment_remaining == 0 && !state->last_fragment) {
        if (in_buffered(state) == 0 && !record_fill(state))
            return 0;
        if (in_buffered(state) >= 8) {
            uint32_t header = load_big32(state->in_position);
            if ((header & fragment_length_mask) >= 4) {
                state->last_fragment = (header & last_fragment_bit) != 0;
                state->fragment_remaining = static_cast<int32_t>(header & fragment_length_mask) - 4;
                *value = static_cast<int32_t>(load_big32(state->in_position + 4));
                state->in_position += 8;
                return 1;
            }
        }
    }
    // A unit split across fragments or refills goes the long way.
    unsigned char bytes[4];
    if (!record_get_bytes(stream, bytes, 4))
        return 0;
    *value = static_cast<int32_t>(load_big32(bytes));
    return 1;
}

norv_bool NORV_CALL record_put_bytes(xdr_stream *stream, const void *source, uint32_t count);

norv_bool NORV_CALL record_put_long(xdr_stream *stream, const int32_t *value)
{
    record_stream_state *state = state_of(stream);
    if (out_room(state) < 4) {
        // A fragment with no data yet would go out behind an all-zero
        // header, which readers refuse; the unit is split at the buffer's
        // end instead.
        if (state->out_position == state->fragment_header + 4) {
            unsigned char bytes[4];
            store_big32(bytes, static_cast<uint32_t>(*value));
            return record_put_bytes(stream, bytes, 4);
        }
        // Set before the write: a write that fails may have sent a part.
        state->fragment_sent = true;
        if (!record_flush(state, false))
            return 0;
    }
    store_big32(state->out_position, static_cast<uint32_t>(*value));
    state->out_position += 4;
    return 1;
}

// A buffer that becomes exactly full is sent at once, even with no byte
// left to write, so the fragment is cut at the buffer's end.
norv_bool NORV_CALL record_put_bytes(xdr_stream *stream, const void *source, uint32_t count)
{
    record_stream_state *state = state_of(stream);
    const auto *from = static_cast<const char *>(source);
    if (count != 0 && count < out_room(state)) {
        std::memcpy(state->out_position, from, count);
        state->out_position += count;
        return 1;
    }
    while (count > 0) {
        auto n = static_cast<uint32_t>(std::min<size_t>(count, out_room(state)));
        std::memmove(state->out_position, from, n);
        state->out_position += n;
        from += n;
        count -= n;
        if (state->out_position == state->out_limit) {
            state->fragment_sent = true;
            if (!record_flush(state, false))
                return 0;
        }
    }
    return 1;
}

// A record stream has no position to report or restore.
uint32_t NORV_CALL record_get_position(xdr_stream *) { return 0xFFFFFFFFu; }

norv_bool NORV_CALL record_set_position(xdr_stream *, uint32_t) { return 0; }

// As with the memory stream, inline access is granted only at positions
// that are aligned for 32-bit units.
int32_t *NORV_CALL record_inline_buffer(xdr_stream *stream, uint32_t count)
{
    record_stream_state *state = state_of(stream);
    char *start = nullptr;
    if (stream->direction == XD_ENCODE) {
        if (out_room(state) < count || reinterpret_cast<uintptr_t>(state->out_position) % 4 != 0)
            return nullptr;
        start = state->out_position;
        state->out_position += count;
    } else if (stream->direction == XD_DECODE) {
        if (static_cast<uint32_t>(state->fragment_remaining) < count ||
            in_buffered(state) < count || reinterpret_cast<uintptr_t>(state->in_position) % 4 != 0)
            return nullptr;
        start = state->in_position;
        state->in_position += count;
        state->fragment_remaining -= static_cast<int32_t>(count);
    }
    return reinterpret_cast<int32_t *>(start);
}

// Output still in the buffer is dropped, not sent.
void NORV_CALL record_destroy(xdr_stream *stream)
{
    record_stream_state *state = state_of(stream);
    if (state == nullptr)
        return;
    mem_free(state->out_buffer);
    mem_free(state->in_buffer);
    mem_free(state);
    stream->private_data = nullptr;
}

constexpr xdr_stream_ops record_ops = {
    record_get_long,      record_put_long,     record_get_bytes,
    record_put_bytes,     record_get_position, record_set_position,
    record_inline_buffer, record_destroy,      nullptr,
};

}  // namespace

uint32_t record_buffer_size(uint32_t requested)
{
    if (requested < 100)
        return 4000;
    if (requested > largest_buffer)
        return largest_buffer;
    return (requested + 3) & ~3u;
}

void xdrrec_create(xdr_stream *stream, uint32_t send_size, uint32_t receive_size, void *transport,
                   record_io read_callback, record_io write_callback)
{
    auto *state = static_cast<record_stream_state *>(mem_calloc(1, sizeof(record_stream_state)));
    send_size = record_buffer_size(send_size);
    receive_size = record_buffer_size(receive_size);
    char *out = state != nullptr ? static_cast<char *>(mem_calloc(send_size, 1)) : nullptr;
    char *in = out != nullptr ? static_cast<char *>(mem_calloc(receive_size, 1)) : nullptr;
    if (in == nullptr) {
        print_to_stdout("xdrrec_create: out of memory");
        mem_free(out);
        mem_free(state);
        return;
    }
    state->transport = transport;
    state->write_callback = write_callback;
    state->out_buffer = out;
    state->fragment_header = out;
    state->out_position = out + 4;
    state->out_limit = out + send_size;
    state->fragment_sent = false;
    state->read_callback = read_callback;
    state->in_size = receive_size;
    state->in_buffer = in;
    // Nothing buffered, at the end of an empty record: reading starts with
    // xdrrec_next_record.
    state->in_position = in + receive_size;
    state->in_limit = in + receive_size;
    state->fragment_remaining = 0;
    state->last_fragment = true;
    state->send_size = send_size;
    state->receive_size = receive_size;
    stream->ops = &record_ops;
    stream->private_data = state;
}

norv_bool xdrrec_mark_end(xdr_stream *stream, norv_bool send_now)
{
    record_stream_state *state = state_of(stream);
    if (send_now != 0 || state->fragment_sent || out_room(state) <= 4) {
        if (!record_flush(state, true))
            return 0;
        state->fragment_sent = false;
        return 1;
    }
    // The record stays batched: close its fragment in place and open the
    // next header behind it.
    auto length = static_cast<uint32_t>(state->out_position - state->fragment_header - 4);
    store_big32(state->fragment_header, length | last_fragment_bit);
    state->fragment_header = state->out_position;
    state->out_position += 4;
    return 1;
}

norv_bool xdrrec_drop_record(xdr_stream *stream)
{
    record_stream_state *state = state_of(stream);
    if (state->fragment_sent) {
        // What is buffered continues a record that has begun on the wire;
        // records closed before it went out with that beginning.
        state->fragment_header = state->out_buffer;
        state->out_position = state->out_buffer + 4;
        state->fragment_sent = false;
        return 0;
    }
    // The record is the buffer's last fragment; closed records before it
    // stay batched.
    state->out_position = state->fragment_header + 4;
    return 1;
}

norv_bool xdrrec_send_closed(xdr_stream *stream)
{
    record_stream_state *state = state_of(stream);
    auto count = static_cast<int32_t>(state->fragment_header - state->out_buffer);
    if (count == 0)
        return 1;
    if (state->write_callback(state->transport, state->out_buffer, count) != count)
        return 0;
    state->fragment_header = state->out_buffer;
    state->out_position = state->out_buffer + 4;
    return 1;
}

norv_bool xdrrec_next_record(xdr_stream *stream)
{
    record_stream_state *state = state_of(stream);
    while (state->fragment_remaining > 0 || !state->last_fragment) {
        if (!record_drop_bytes(state))
            return 0;
        if (!state->last_fragment && !record_read_header(state))
            return 0;
    }
    state->last_fragment = false;
    return 1;
}

const int32_t *xdr_peek(const xdr_stream *stream, uint32_t count)
{
    if (stream->ops != &record_ops)
        return norv_lib_memory_peek(stream, count);
    const auto *state = static_cast<const record_stream_state *>(stream->private_data);
    if (stream->direction != XD_DECODE ||
        static_cast<uint32_t>(state->fragment_remaining) < count || in_buffered(state) < count ||
        reinterpret_cast<uintptr_t>(state->in_position) % 4 != 0)
        return nullptr;
    return reinterpret_cast<const int32_t *>(state->in_position);
}

bool xdrrec_input_buffered(const xdr_stream *stream)
{
    const auto *state = static_cast<const record_stream_state *>(stream->private_data);
    return in_buffered(state) > 0;
}

}  // namespace norv
