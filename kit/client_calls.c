/* Calls through a client handle's operation vector, under the names host
 * code and generated stubs use. */
#include "kit_internal.h"

/* Forwards each call, arguments unchanged, to the operation the handle's vector supplies, and
   keeps no state here. Every function except clnt_destroy dereferences the handle unchecked, so it
   must not be null. */
rpc_status NORV_CALL clnt_call(client_handle *c, uint32_t procedure, xdr_filter args_filter,
                               void *args, xdr_filter results_filter, void *results,
                               norv_timeval timeout)
{
    return c->ops->call(c, procedure, args_filter, args, results_filter, results, timeout);
}

norv_bool NORV_CALL clnt_freeres(client_handle *c, xdr_filter results_filter, void *results)
{
    return c->ops->free_results(c, results_filter, results);
}

void NORV_CALL clnt_geterr(client_handle *c, rpc_error *error) { c->ops->get_error(c, error); }

norv_bool NORV_CALL clnt_control(client_handle *c, uint32_t request, void *argument)
{
    return c->ops->control(c, request, argument);
}

void NORV_CALL clnt_destroy(client_handle *c)
{
    /* A null handle is a no-op, so cleanup can run even when creation gave no client. */
    if (c != NULL)
        c->ops->destroy(c);
}
