// The memory stream of the library: the XDR core's stream over a caller's
// buffer, used for every datagram, pre-encoded header and credential.
#include "xdr/xdr.h"
#include "common/xdr_core.h"

namespace norv {

void xdr_memory_create(xdr_stream *stream, void *buffer, uint32_t size, xdr_direction direction)
{
    norv_lib_memory_create(stream, buffer, size, direction);
}

}  // namespace norv
