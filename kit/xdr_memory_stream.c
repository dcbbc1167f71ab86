/* Memory streams: the XDR core's stream over a caller's buffer, in the
 * record layout the library's own memory stream uses (position in
 * private_data, buffer start in base, bytes left in remaining), and the
 * position and destroy calls that go through any stream's vector. */
#include "kit_internal.h"
#include "common/xdr_core.h"

void NORV_CALL xdrmem_create(xdr_stream *s, void *buffer, uint32_t size, xdr_direction direction)
{
    norv_kit_memory_create(s, buffer, size, direction);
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
