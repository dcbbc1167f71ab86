// The growing reply stream's operations. Decoding operations fail: the
// stream only ever encodes.
#include "svc/reply_stream.h"

#include <cstring>
#include <new>

namespace norv::svc {
namespace {

// Implements the XDR operation table over a caller's byte vector. reply_stream_open sets the table
// and offsets, and each write then goes through reserve, which checks the bound and grows the
// vector before bytes are stored. Offsets are kept absolute in the vector, while callers see
// positions counted from start.
reply_stream *of(xdr_stream *stream) { return reinterpret_cast<reply_stream *>(stream); }

// Makes room for count bytes at the position; false past the limit or
// when memory runs out.
bool reserve(reply_stream *r, size_t count)
{
    // Subtracting cannot wrap, because position never passes limit; adding count first could.
    if (count > r->limit - r->position)
        return false;
    size_t end = r->position + count;
    // After a move back, end may lie within bytes already written, which are then overwritten
    // without growing the vector.
    if (end > r->out->size()) {
        try {
            // Doubling keeps reallocations few: an end of 100 reserves 4096, and an end of 5000
            // reserves 10000, or 8000 if that is the limit.
            if (end > r->out->capacity())
                r->out->reserve(end < 4096 ? 4096 : end * 2 < r->limit ? end * 2 : r->limit);
            r->out->resize(end);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    return true;
}

norv_bool NORV_CALL get_long(xdr_stream *, int32_t *) { return 0; }
norv_bool NORV_CALL get_bytes(xdr_stream *, void *, uint32_t) { return 0; }

norv_bool NORV_CALL put_long(xdr_stream *stream, const int32_t *value)
{
    reply_stream *r = of(stream);
    if (!reserve(r, 4))
        return 0;
    // Stored high byte first whatever the host's order: -2 becomes FF FF FF FE.
    uint32_t v = static_cast<uint32_t>(*value);
    uint8_t *p = r->out->data() + r->position;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    r->position += 4;
    return 1;
}

norv_bool NORV_CALL put_bytes(xdr_stream *stream, const void *source, uint32_t count)
{
    reply_stream *r = of(stream);
    if (!reserve(r, count))
        return 0;
    // An empty item may come with a null source, which memcpy must not be given.
    if (count != 0)
        std::memcpy(r->out->data() + r->position, source, count);
    r->position += count;
    return 1;
}

uint32_t NORV_CALL get_position(xdr_stream *stream)
{
    reply_stream *r = of(stream);
    return static_cast<uint32_t>(r->position - r->start);
}

norv_bool NORV_CALL set_position(xdr_stream *stream, uint32_t offset)
{
    reply_stream *r = of(stream);
    // Moves only within bytes already written, so no gap can arise; moving back discards nothing.
    if (offset > r->out->size() - r->start)
        return 0;
    r->position = r->start + offset;
    return 1;
}

// Inline areas must be word-aligned in memory; the vector's storage is,
// and positions of this stream stay multiples of four when the start is.
int32_t *NORV_CALL inline_buffer(xdr_stream *stream, uint32_t count)
{
    reply_stream *r = of(stream);
    // reserve is tested last, so a misaligned request leaves the vector unchanged. The returned
    // area is good only until the vector next reallocates.
    if (count % 4 != 0 || r->position % 4 != 0 || !reserve(r, count))
        return nullptr;
    auto *area = reinterpret_cast<int32_t *>(r->out->data() + r->position);
    r->position += count;
    return area;
}

void NORV_CALL destroy(xdr_stream *) {}

constexpr xdr_stream_ops reply_ops = {
    get_long,     put_long,      get_bytes, put_bytes, get_position,
    set_position, inline_buffer, destroy,   nullptr,
};

}  // namespace

void reply_stream_open(reply_stream *r, std::vector<uint8_t> *out, uint32_t bound)
{
    std::memset(&r->stream, 0, sizeof r->stream);
    r->stream.direction = XD_ENCODE;
    r->stream.ops = &reply_ops;
    r->stream.private_data = r;
    r->out = out;
    // Bytes already in the vector stay in front: with 4 there and a bound of 100, limit is 104.
    r->start = out->size();
    r->position = r->start;
    r->limit = r->start + bound;
}

// Taken from the vector's size, not position, so moving back to patch a field does not shorten the
// result.
size_t reply_stream_length(const reply_stream *r) { return r->out->size() - r->start; }

}  // namespace norv::svc
