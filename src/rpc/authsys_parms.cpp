// The filter for the AUTH_SYS credential body.
#include "rpc/auth.h"
#include "xdr/xdr.h"

namespace norv {

// Returns 0 as soon as one field's filter fails, so fields handled before it may already be filled
// in when decoding.
norv_bool NORV_CALL xdr_authsys_parms(xdr_stream *stream, void *object)
{
    auto *parms = static_cast<authsys_parms *>(object);
    // The call order is the wire order, so it must not change; the two limits bound the name's
    // length and the group count.
    return xdr_u_long(stream, &parms->stamp) &&
                   xdr_string(stream, &parms->machinename, max_machine_name) &&
                   xdr_u_int(stream, &parms->uid) && xdr_u_int(stream, &parms->gid) &&
                   xdr_array(stream, &parms->gids, &parms->gid_count, max_groups,
                             sizeof(int32_t), xdr_int)
               ? 1
               : 0;
}

}  // namespace norv
