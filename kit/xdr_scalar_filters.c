/* The filters of single values beyond the exported 32-bit ones: enums,
 * hypers (two units, the high one first) and IEEE 754 floating-point values,
 * moved as the bit patterns of their 32- or 64-bit representations. */
#include <string.h>

#include "kit_internal.h"

/* The floating-point filters copy the representation as it is, so they
 * need float and double of 4 and 8 bytes (IEEE 754 single and double on
 * every platform the kit is built for). */
typedef char kit_float_is_32_bits[sizeof(float) == 4 ? 1 : -1];
typedef char kit_double_is_64_bits[sizeof(double) == 8 ? 1 : -1];

norv_bool NORV_CALL xdr_enum(xdr_stream *s, void *object) { return xdr_int(s, object); }

/* The high unit first; a decode stores only once both units have arrived,
 * and a free pass moves nothing (the integer filters see to both). */
static norv_bool move_64(xdr_stream *s, uint64_t *value)
{
    uint32_t high = (uint32_t)(*value >> 32), low = (uint32_t)*value;
    if (!xdr_u_int(s, &high) || !xdr_u_int(s, &low))
        return 0;
    if (s->direction == XD_DECODE)
        *value = ((uint64_t)high << 32) | low;
    return 1;
}

/* Signed, unsigned and double values share one 8-byte pattern; the object
 * is copied to and from it as bytes, so no conversion is involved. */
static norv_bool move_8_bytes(xdr_stream *s, void *object)
{
    uint64_t pattern = 0;
    if (s->direction == XD_ENCODE)
        memcpy(&pattern, object, sizeof pattern);
    if (!move_64(s, &pattern))
        return 0;
    if (s->direction == XD_DECODE)
        memcpy(object, &pattern, sizeof pattern);
    return 1;
}

norv_bool NORV_CALL xdr_hyper(xdr_stream *s, void *object) { return move_8_bytes(s, object); }

norv_bool NORV_CALL xdr_u_hyper(xdr_stream *s, void *object) { return move_8_bytes(s, object); }

norv_bool NORV_CALL xdr_double(xdr_stream *s, void *object) { return move_8_bytes(s, object); }

norv_bool NORV_CALL xdr_float(xdr_stream *s, void *object)
{
    uint32_t pattern = 0;
    if (s->direction == XD_ENCODE)
        memcpy(&pattern, object, sizeof pattern);
    if (!xdr_u_int(s, &pattern))
        return 0;
    if (s->direction == XD_DECODE)
        memcpy(object, &pattern, sizeof pattern);
    return 1;
}
