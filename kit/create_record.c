/* The calling thread's creation record. The library keeps it and exports no
 * call that writes it, only creations that fail; a creation asked for a
 * transport class whose name is longer than any class fails at once, with
 * no lookup and no network, and records RS_UNKNOWN_PROTO. The kit's failed
 * creations leave the record so, for clnt_pcreateerror and
 * norv_clnt_rpcerrstatus to report. */
#include "kit_internal.h"

void kit_record_create_failure(void)
{
    static const char no_class[] = "no-such-transport-class-name-of-this-length";
    client_handle *client = clnt_create_timed(NULL, 0, 0, no_class, NULL);
    /* Not reached with a name that long; a client is given back regardless. */
    if (client != NULL)
        client->ops->destroy(client);
}
