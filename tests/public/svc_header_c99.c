/* The server library's header compiles as plain C99 with every warning on;
 * this file uses its types, constants and a dispatch's signature. */
#include "norv_svc.h"

int norv_svc_header_c99_probe(void);

static void NORV_CALL probe_dispatch(norv_svc_call *call, void *context)
{
    (void)context;
    if (norv_svc_unix_credential(call) == NULL)
        norv_svc_auth_error(call, AUTH_TOOWEAK);
}

int norv_svc_header_c99_probe(void)
{
    norv_unix_credential credential;
    norv_svc_dispatch dispatch = probe_dispatch;
    credential.group_count = NORV_SVC_MAX_GROUPS;
    credential.machine_name[NORV_SVC_MAX_MACHINE_NAME] = '\0';
    return (int)credential.group_count + (dispatch != NULL) + (int)NORV_SVC_RPCBIND +
           NORV_SVC_MAX_RECORD + NORV_SVC_MAX_CONNECTIONS + NORV_SVC_IDLE_MS + NORV_SVC_RECORD_MS +
           NORV_SVC_MAX_OUTPUT;
}
