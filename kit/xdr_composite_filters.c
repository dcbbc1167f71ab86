/* The kit's filters built from other filters: counted arrays, references
 * (always present) and discriminated unions, from the XDR core it shares
 * with the library. */
#include <stddef.h>

#include "kit_internal.h"
#include "common/xdr_core.h"

/* The kit's arm table is read by the core in its own layout. */
typedef char kit_arms_share_the_core_layout[sizeof(xdr_discrim) == sizeof(xdr_core_arm) &&
                                                    offsetof(xdr_discrim, filter) ==
                                                        offsetof(xdr_core_arm, filter)
                                                ? 1
                                                : -1];

norv_bool NORV_CALL xdr_array(xdr_stream *s, void *array_pointer, uint32_t *count, uint32_t max,
                              uint32_t element_size, xdr_filter element_filter)
{
    return norv_kit_array(s, array_pointer, count, max, element_size, element_filter);
}

norv_bool NORV_CALL xdr_reference(xdr_stream *s, void *object_pointer, uint32_t size,
                                  xdr_filter filter)
{
    return norv_kit_reference(s, object_pointer, size, filter);
}

norv_bool NORV_CALL xdr_union(xdr_stream *s, int32_t *discriminant, void *arm,
                              const xdr_discrim *arms, xdr_filter default_arm)
{
    return norv_kit_discriminated_union(s, discriminant, arm, arms, default_arm);
}
