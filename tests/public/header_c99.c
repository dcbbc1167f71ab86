/* The public headers (the library's and the host kit's) must compile as
 * plain C99 with every warning on; this file includes them and touches each
 * record, so a C++-only construct or a missing declaration breaks the build. */
#include "norv.h"
#include "norv_kit.h"

int norv_header_c99_probe(void);

int norv_header_c99_probe(void)
{
    xdr_stream stream;
    rpc_msg message;
    auth_handle auth;
    client_handle client;
    create_error error;
    net_address address;
    norv_timeval timeout;
    xdr_filter filter = xdr_void;
    xdr_discrim arms[2] = {{1, xdr_hyper}, {0, 0}};

    stream.direction = XD_FREE;
    message.mtype = REPLY;
    message.body.reply.u.accepted.u.results.results_filter = xdr_int;
    auth.cred.flavor = AUTH_SYS;
    client.netid = 0;
    error.status = RS_SYSTEM_ERROR;
    error.detail.u1.error_number = 10061;
    address.len = 0;
    timeout.tv_sec = 25;
    (void)stream;
    (void)auth;
    (void)client;
    (void)address;
    (void)timeout;
    (void)arms;
    return filter(0, 0) + (int)message.mtype + (int)error.status;
}
