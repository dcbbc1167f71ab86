// The integer filters, each moving one 4-byte unit in the stream's
// direction, with xdr_void and xdr_free. The exported ones are C functions
// that application filters are built on; xdr_unsigned32 and xdr_enumeration
// serve the message code.
#include <cstdint>

#include "xdr/xdr.h"

namespace norv {
namespace {

// Moves one unit between the stream and a value of type T. Encoding widens
// the value to 32 bits (sign- or zero-extending by T's signedness); decoding
// stores the unit truncated to T's width, without a range check.
template <typename T>
norv_bool move_unit(xdr_stream *stream, void *object)
{
    T *value = static_cast<T *>(object);
    switch (stream->direction) {
    case XD_ENCODE: {
        auto unit = static_cast<int32_t>(*value);
        return stream->ops->put_long(stream, &unit);
    }
    case XD_DECODE: {
        int32_t unit;
        if (!stream->ops->get_long(stream, &unit))
            return 0;
        *value = static_cast<T>(unit);
        return 1;
    }
    case XD_FREE:
        return 1;
    default:
        return 0;
    }
}

// The 32-bit filters hand the object itself to the stream instead of a copy.
norv_bool move_word(xdr_stream *stream, void *object)
{
    auto *value = static_cast<int32_t *>(object);
    switch (stream->direction) {
    case XD_ENCODE:
        return stream->ops->put_long(stream, value);
    case XD_DECODE:
        return stream->ops->get_long(stream, value);
    case XD_FREE:
        return 1;
    default:
        return 0;
    }
}

}  // namespace

norv_bool NORV_CALL xdr_unsigned32(xdr_stream *stream, void *object)
{
    return move_word(stream, object);
}

norv_bool NORV_CALL xdr_enumeration(xdr_stream *stream, void *object)
{
    return move_word(stream, object);
}

}  // namespace norv

// A failed decode leaves the object as it was: the stream operations store
// only on success.

norv_bool NORV_CALL xdr_int(xdr_stream *stream, void *object)
{
    return norv::move_word(stream, object);
}

norv_bool NORV_CALL xdr_u_int(xdr_stream *stream, void *object)
{
    return norv::move_word(stream, object);
}

norv_bool NORV_CALL xdr_long(xdr_stream *stream, void *object)
{
    return norv::move_word(stream, object);
}

norv_bool NORV_CALL xdr_u_long(xdr_stream *stream, void *object)
{
    return norv::move_word(stream, object);
}

norv_bool NORV_CALL xdr_short(xdr_stream *stream, void *object)
{
    return norv::move_unit<int16_t>(stream, object);
}

norv_bool NORV_CALL xdr_u_short(xdr_stream *stream, void *object)
{
    return norv::move_unit<uint16_t>(stream, object);
}

norv_bool NORV_CALL xdr_char(xdr_stream *stream, void *object)
{
    return norv::move_unit<signed char>(stream, object);
}

norv_bool NORV_CALL xdr_u_char(xdr_stream *stream, void *object)
{
    return norv::move_unit<unsigned char>(stream, object);
}

norv_bool NORV_CALL xdr_bool(xdr_stream *stream, void *object)
{
    auto *value = static_cast<int32_t *>(object);
    switch (stream->direction) {
    case XD_ENCODE: {
        int32_t unit = *value != 0 ? 1 : 0;
        return stream->ops->put_long(stream, &unit);
    }
    case XD_DECODE: {
        int32_t unit;
        if (!stream->ops->get_long(stream, &unit))
            return 0;
        *value = unit != 0 ? 1 : 0;
        return 1;
    }
    case XD_FREE:
        return 1;
    default:
        return 0;
    }
}

norv_bool NORV_CALL xdr_void(xdr_stream *, void *) { return 1; }

// Filters honour XD_FREE without touching the stream's operations, so the
// stream needs nothing but its direction; the rest is zeroed all the same.
norv_bool NORV_CALL xdr_free(xdr_filter filter, void *object)
{
    xdr_stream stream{};
    stream.direction = XD_FREE;
    return filter(&stream, object);
}
