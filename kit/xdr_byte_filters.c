/* The filters of byte data: fixed-length opaque data, counted opaque data
 * and strings. A decoded length is checked against the maximum before any
 * memory is taken, and lands in the caller's record only once it passed. */
#include <string.h>

#include "kit_internal.h"

#define KIT_MAX_U32 0xFFFFFFFFu

norv_bool NORV_CALL xdr_opaque(xdr_stream *s, void *bytes, uint32_t count)
{
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    unsigned char scratch[4];
    uint32_t padding = (4 - count % 4) % 4;
    switch (s->direction) {
    case XD_DECODE:
        if (count == 0)
            return 1;
        if (bytes == NULL || !s->ops->get_bytes(s, bytes, count))
            return 0;
        /* The padding is read and not looked at. */
        return padding == 0 || s->ops->get_bytes(s, scratch, padding);
    case XD_ENCODE:
        if (count == 0)
            return 1;
        if (bytes == NULL || !s->ops->put_bytes(s, bytes, count))
            return 0;
        return padding == 0 || s->ops->put_bytes(s, zeros, padding);
    case XD_FREE:
        return 1;
    default:
        return 0;
    }
}

norv_bool NORV_CALL xdr_bytes(xdr_stream *s, void *bytes_pointer, uint32_t *count, uint32_t max)
{
    void *bytes = kit_load_pointer(bytes_pointer);
    uint32_t length;
    switch (s->direction) {
    case XD_ENCODE:
        length = *count;
        if (length > max || (bytes == NULL && length != 0))
            return 0;
        return xdr_u_int(s, &length) && xdr_opaque(s, bytes, length);
    case XD_DECODE:
        if (!xdr_u_int(s, &length) || length > max)
            return 0;
        *count = length;
        if (length == 0)
            return 1;
        if (bytes == NULL) {
            if ((bytes = kit_calloc(length, 1)) == NULL)
                return 0;
            kit_store_pointer(bytes_pointer, bytes);
        }
        return xdr_opaque(s, bytes, length);
    case XD_FREE:
        kit_free(bytes);
        kit_store_pointer(bytes_pointer, NULL);
        return 1;
    default:
        return 0;
    }
}

norv_bool NORV_CALL xdr_string(xdr_stream *s, char **text, uint32_t max)
{
    char *string = *text;
    size_t measured;
    uint32_t length;
    switch (s->direction) {
    case XD_ENCODE:
        if (string == NULL)
            return 0;
        measured = strlen(string);
        if (measured > max || measured >= KIT_MAX_U32)
            return 0;
        length = (uint32_t)measured;
        return xdr_u_int(s, &length) && xdr_opaque(s, string, length);
    case XD_DECODE:
        /* With its terminating zero the string takes length + 1 bytes, so
         * a length of 0xFFFFFFFF could not be held. */
        if (!xdr_u_int(s, &length) || length > max || length == KIT_MAX_U32)
            return 0;
        if (string == NULL) {
            if ((string = (char *)kit_calloc((size_t)length + 1, 1)) == NULL)
                return 0;
            *text = string;
        }
        string[length] = '\0';
        return xdr_opaque(s, string, length);
    case XD_FREE:
        kit_free(string);
        *text = NULL;
        return 1;
    default:
        return 0;
    }
}

norv_bool NORV_CALL xdr_wrapstring(xdr_stream *s, void *object)
{
    return xdr_string(s, (char **)object, KIT_MAX_U32);
}
