/* The kit's filters of byte data: fixed-length opaque data, counted opaque
 * data and strings, from the XDR core it shares with the library. */
#include "kit_internal.h"
#include "common/xdr_core.h"

norv_bool NORV_CALL xdr_opaque(xdr_stream *s, void *bytes, uint32_t count)
{
    return norv_kit_fixed_opaque(s, bytes, count);
}

norv_bool NORV_CALL xdr_bytes(xdr_stream *s, void *bytes_pointer, uint32_t *count, uint32_t max)
{
    return norv_kit_bytes(s, bytes_pointer, count, max);
}

norv_bool NORV_CALL xdr_string(xdr_stream *s, char **text, uint32_t max)
{
    return norv_kit_string(s, text, max);
}

norv_bool NORV_CALL xdr_wrapstring(xdr_stream *s, void *object)
{
    return norv_kit_string(s, object, 0xFFFFFFFFu);
}
