// The memory stream: an XDR stream over a caller's buffer, used for every
// datagram, pre-encoded header and credential. Two operation vectors share
// all slots but the unit moves and inline access: the word variant for
// buffers that start on a 4-byte boundary, the byte variant for the rest.
#include <cstdint>
#include <cstring>

#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

// The current position lives in private_data; position + remaining is the
// end of the buffer at all times, and a failed operation changes neither.
char *position(const xdr_stream *stream) { return static_cast<char *>(stream->private_data); }

void advance(xdr_stream *stream, uint32_t count)
{
    stream->private_data = position(stream) + count;
    stream->remaining -= count;
}

uint32_t buffer_size(const xdr_stream *stream)
{
    return static_cast<uint32_t>(position(stream) - stream->base) + stream->remaining;
}

norv_bool NORV_CALL word_get_long(xdr_stream *stream, int32_t *value)
{
    if (stream->remaining < 4)
        return 0;
    *value = static_cast<int32_t>(load_big32(position(stream)));
    advance(stream, 4);
    return 1;
}

norv_bool NORV_CALL word_put_long(xdr_stream *stream, const int32_t *value)
{
    if (stream->remaining < 4)
        return 0;
    store_big32(position(stream), static_cast<uint32_t>(*value));
    advance(stream, 4);
    return 1;
}

norv_bool NORV_CALL byte_get_long(xdr_stream *stream, int32_t *value)
{
    if (stream->remaining < 4)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(position(stream));
    uint32_t unit = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                    uint32_t{p[3]};
    *value = static_cast<int32_t>(unit);
    advance(stream, 4);
    return 1;
}

norv_bool NORV_CALL byte_put_long(xdr_stream *stream, const int32_t *value)
{
    if (stream->remaining < 4)
        return 0;
    auto unit = static_cast<uint32_t>(*value);
    auto *p = reinterpret_cast<unsigned char *>(position(stream));
    p[0] = static_cast<unsigned char>(unit >> 24);
    p[1] = static_cast<unsigned char>(unit >> 16);
    p[2] = static_cast<unsigned char>(unit >> 8);
    p[3] = static_cast<unsigned char>(unit);
    advance(stream, 4);
    return 1;
}

norv_bool NORV_CALL memory_get_bytes(xdr_stream *stream, void *destination, uint32_t count)
{
    if (stream->remaining < count)
        return 0;
    if (count != 0) {
        std::memmove(destination, position(stream), count);
        advance(stream, count);
    }
    return 1;
}

norv_bool NORV_CALL memory_put_bytes(xdr_stream *stream, const void *source, uint32_t count)
{
    if (stream->remaining < count)
        return 0;
    if (count != 0) {
        std::memmove(position(stream), source, count);
        advance(stream, count);
    }
    return 1;
}

uint32_t NORV_CALL memory_get_position(xdr_stream *stream)
{
    return static_cast<uint32_t>(position(stream) - stream->base);
}

norv_bool NORV_CALL memory_set_position(xdr_stream *stream, uint32_t offset)
{
    uint32_t size = buffer_size(stream);
    if (offset > size)
        return 0;
    stream->private_data = stream->base + offset;
    stream->remaining = size - offset;
    return 1;
}

// Inline access hands out the position as a pointer to 32-bit units, so it
// is granted only where such a pointer is properly aligned: the buffer start
// is, and the position stays so unless a caller moved an odd byte count.
int32_t *NORV_CALL word_inline_buffer(xdr_stream *stream, uint32_t count)
{
    char *start = position(stream);
    if (stream->remaining < count || reinterpret_cast<uintptr_t>(start) % 4 != 0)
        return nullptr;
    advance(stream, count);
    return reinterpret_cast<int32_t *>(start);
}

int32_t *NORV_CALL byte_inline_buffer(xdr_stream *, uint32_t) { return nullptr; }

void NORV_CALL memory_destroy(xdr_stream *) {}

constexpr xdr_stream_ops word_ops = {
    word_get_long,       word_put_long,       memory_get_bytes,   memory_put_bytes,
    memory_get_position, memory_set_position, word_inline_buffer, memory_destroy,
    nullptr,
};

constexpr xdr_stream_ops byte_ops = {
    byte_get_long,       byte_put_long,       memory_get_bytes,   memory_put_bytes,
    memory_get_position, memory_set_position, byte_inline_buffer, memory_destroy,
    nullptr,
};

}  // namespace

void xdr_memory_create(xdr_stream *stream, void *buffer, uint32_t size, xdr_direction direction)
{
    stream->direction = direction;
    stream->ops = reinterpret_cast<uintptr_t>(buffer) % 4 == 0 ? &word_ops : &byte_ops;
    stream->base = static_cast<char *>(buffer);
    stream->private_data = buffer;
    stream->remaining = size;
}

}  // namespace norv
