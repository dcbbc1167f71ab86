/* Memory streams: an XDR stream over a caller's buffer, in the record
 * layout the library's own memory stream uses (position in private_data,
 * buffer start in base, bytes left in remaining), and the position and
 * destroy calls that go through any stream's vector. Units are moved
 * byte by byte, so the buffer may start at any address. */
#include <string.h>

#include "kit_internal.h"

/* position + remaining is the end of the buffer at all times, and a failed
 * operation changes neither. */
static unsigned char *position_of(const xdr_stream *s) { return (unsigned char *)s->private_data; }

static void advance(xdr_stream *s, uint32_t count)
{
    s->private_data = position_of(s) + count;
    s->remaining -= count;
}

static norv_bool NORV_CALL memory_get_long(xdr_stream *s, int32_t *value)
{
    const unsigned char *p = position_of(s);
    uint32_t unit;
    if (s->remaining < 4)
        return 0;
    unit = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
    memcpy(value, &unit, sizeof unit);
    advance(s, 4);
    return 1;
}

static norv_bool NORV_CALL memory_put_long(xdr_stream *s, const int32_t *value)
{
    unsigned char *p = position_of(s);
    uint32_t unit;
    if (s->remaining < 4)
        return 0;
    memcpy(&unit, value, sizeof unit);
    p[0] = (unsigned char)(unit >> 24);
    p[1] = (unsigned char)(unit >> 16);
    p[2] = (unsigned char)(unit >> 8);
    p[3] = (unsigned char)unit;
    advance(s, 4);
    return 1;
}

static norv_bool NORV_CALL memory_get_bytes(xdr_stream *s, void *destination, uint32_t count)
{
    if (s->remaining < count)
        return 0;
    if (count != 0) {
        memmove(destination, position_of(s), count);
        advance(s, count);
    }
    return 1;
}

static norv_bool NORV_CALL memory_put_bytes(xdr_stream *s, const void *source, uint32_t count)
{
    if (s->remaining < count)
        return 0;
    if (count != 0) {
        memmove(position_of(s), source, count);
        advance(s, count);
    }
    return 1;
}

static uint32_t NORV_CALL memory_get_position(xdr_stream *s)
{
    return (uint32_t)(position_of(s) - (unsigned char *)s->base);
}

static norv_bool NORV_CALL memory_set_position(xdr_stream *s, uint32_t offset)
{
    uint32_t size = memory_get_position(s) + s->remaining;
    if (offset > size)
        return 0;
    s->private_data = s->base + offset;
    s->remaining = size - offset;
    return 1;
}

/* Inline access hands out a pointer to 32-bit units, which is granted only
 * where the position is aligned for one. */
static int32_t *NORV_CALL memory_inline_buffer(xdr_stream *s, uint32_t count)
{
    unsigned char *start = position_of(s);
    if (s->remaining < count || (uintptr_t)start % 4 != 0)
        return NULL;
    advance(s, count);
    return (int32_t *)(void *)start;
}

static void NORV_CALL memory_destroy(xdr_stream *s) { (void)s; }

static const xdr_stream_ops memory_ops = {
    memory_get_long,     memory_put_long,     memory_get_bytes,     memory_put_bytes,
    memory_get_position, memory_set_position, memory_inline_buffer, memory_destroy,
    NULL,
};

void NORV_CALL xdrmem_create(xdr_stream *s, void *buffer, uint32_t size, xdr_direction direction)
{
    s->direction = direction;
    s->ops = &memory_ops;
    s->base = (char *)buffer;
    s->private_data = buffer;
    s->remaining = size;
}

uint32_t NORV_CALL xdr_getpos(xdr_stream *s) { return s->ops->get_position(s); }

norv_bool NORV_CALL xdr_setpos(xdr_stream *s, uint32_t position)
{
    return s->ops->set_position(s, position);
}

void NORV_CALL xdr_destroy(xdr_stream *s)
{
    if (s->ops != NULL && s->ops->destroy != NULL)
        s->ops->destroy(s);
}
