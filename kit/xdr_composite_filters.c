/* The filters built from other filters: counted arrays, references (always
 * present) and discriminated unions. Every block a decode takes is stored in
 * the caller's record before the element filters fill it, so the XD_FREE
 * pass after a failed decode finds and releases it. */
#include "kit_internal.h"

#define KIT_MAX_U32 0xFFFFFFFFu

norv_bool NORV_CALL xdr_array(xdr_stream *s, void *array_pointer, uint32_t *count, uint32_t max,
                              uint32_t element_size, xdr_filter element_filter)
{
    char *elements = (char *)kit_load_pointer(array_pointer);
    norv_bool result = 1;
    uint32_t n, i;
    /* A size of 0 describes no array; count x size must fit 32 bits. */
    if (element_size == 0 || element_filter == NULL)
        return 0;
    switch (s->direction) {
    case XD_ENCODE:
        n = *count;
        if (n > max || KIT_MAX_U32 / element_size < n || (elements == NULL && n != 0))
            return 0;
        if (!xdr_u_int(s, &n))
            return 0;
        break;
    case XD_DECODE:
        if (!xdr_u_int(s, &n) || n > max || KIT_MAX_U32 / element_size < n)
            return 0;
        *count = n;
        if (n == 0)
            return 1;
        if (elements == NULL) {
            elements = (char *)kit_calloc(n, element_size);
            if (elements == NULL)
                return 0;
            kit_store_pointer(array_pointer, elements);
        }
        break;
    case XD_FREE:
        if (elements == NULL)
            return 1;
        n = *count;
        break;
    default:
        return 0;
    }
    /* A free pass visits every element even after one failed, so that the
     * later ones' memory is released too. */
    for (i = 0; i < n && (result || s->direction == XD_FREE); ++i) {
        if (!element_filter(s, elements + (size_t)i * element_size))
            result = 0;
    }
    if (s->direction == XD_FREE) {
        kit_free(elements);
        kit_store_pointer(array_pointer, NULL);
    }
    return result;
}

norv_bool NORV_CALL xdr_reference(xdr_stream *s, void *object_pointer, uint32_t size,
                                  xdr_filter filter)
{
    void *target = kit_load_pointer(object_pointer);
    norv_bool result;
    if (filter == NULL)
        return 0;
    if (target == NULL) {
        switch (s->direction) {
        case XD_FREE:
            return 1;
        case XD_DECODE:
            if (size == 0 || (target = kit_calloc(1, size)) == NULL)
                return 0;
            kit_store_pointer(object_pointer, target);
            break;
        default:
            /* Encoding through a null reference has no object to send. */
            return 0;
        }
    }
    result = filter(s, target);
    if (s->direction == XD_FREE) {
        kit_free(target);
        kit_store_pointer(object_pointer, NULL);
    }
    return result;
}

norv_bool NORV_CALL xdr_union(xdr_stream *s, int32_t *discriminant, void *arm,
                              const xdr_discrim *arms, xdr_filter default_arm)
{
    const xdr_discrim *entry;
    if (!xdr_enum(s, discriminant))
        return 0;
    for (entry = arms; entry != NULL && entry->filter != NULL; ++entry) {
        if (entry->value == *discriminant)
            return entry->filter(s, arm);
    }
    return default_arm != NULL ? default_arm(s, arm) : 0;
}
