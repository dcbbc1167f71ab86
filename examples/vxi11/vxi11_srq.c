/*
 * Service requests: the controller's side of the interrupt channel. A
 * norv_svc server on a port of its own (known to the instrument through
 * create_intr_chan, never registered with a binding service) runs on a
 * thread of the link and hands each device_intr_srq to the callback. The
 * instrument expects no reply to it, so none is sent.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norv_kit.h"
#include "norv_svc.h"

#include "vxi11_internal.h"

struct vxi11_srq {
    vxi11_link *link;
    norv_svc *svc;
    vxi11_thread *thread; /* runs norv_svc_run until vxi11_srq_stop */
    vxi11_srq_callback callback;
    void *context;
    char handle[40]; /* what the instrument gives back with each request */
    uint32_t handle_length;
};

static void NORV_CALL serve_interrupt(norv_svc_call *call, void *context)
{
    struct vxi11_srq *srq = (struct vxi11_srq *)context;
    Device_SrqParms parms;
    if (norv_svc_procedure(call) == 0) {
        norv_svc_reply(call, xdr_void, NULL);
        return;
    }
    if (norv_svc_procedure(call) != device_intr_srq) {
        norv_svc_error(call, PROC_UNAVAIL);
        return;
    }
    memset(&parms, 0, sizeof parms);
    if (!norv_svc_get_args(call, xdr_Device_SrqParms, &parms))
        return;
    /* Another link's handle is not this link's request. */
    if (parms.handle.handle_len == srq->handle_length &&
        memcmp(parms.handle.handle_val, srq->handle, srq->handle_length) == 0)
        srq->callback(srq->link, srq->context);
    norv_svc_free_args(call, xdr_Device_SrqParms, &parms);
}

static void run_server(void *argument)
{
    norv_svc_run((norv_svc *)argument);
    /* The callbacks may have called libnorv on this thread. */
    thread_end_tls_release();
}

static int32_t core_error_call(vxi11_link *link, uint32_t procedure, const char *name,
                               xdr_filter args_filter, void *args)
{
    Device_Error resp = {0};
    if (clnt_call(link->core, procedure, args_filter, args, xdr_Device_Error, &resp,
                  vxi11_call_time(0, 0)) != RS_SUCCESS)
        return vxi11_fail_call(link->core, name);
    if (resp.error != VXI11_NO_ERROR)
        return vxi11_fail_device(name, resp.error);
    return VXI11_OK;
}

static int32_t enable_call(vxi11_link *link, struct vxi11_srq *srq, norv_bool enable)
{
    Device_EnableSrqParms parms;
    parms.lid = link->lid;
    parms.enable = enable;
    parms.handle.handle_len = srq->handle_length;
    parms.handle.handle_val = (uint8_t *)srq->handle;
    return core_error_call(link, device_enable_srq, "device_enable_srq", xdr_Device_EnableSrqParms,
                           &parms);
}

static void release(struct vxi11_srq *srq)
{
    if (srq->thread != NULL) {
        norv_svc_stop(srq->svc);
        vxi11_thread_join(srq->thread);
    }
    if (srq->svc != NULL)
        norv_svc_destroy(srq->svc);
    free(srq);
}

int32_t vxi11_srq_start(vxi11_link *link, vxi11_srq_callback callback, void *context)
{
    struct vxi11_srq *srq;
    Device_RemoteFunc channel;
    norv_socket socket = NORV_INVALID_SOCKET;
    uint32_t address;
    char address_text[16];
    int32_t port, result;

    if (!clnt_control(link->core, CTL_GET_FD, &socket))
        return vxi11_fail(VXI11_E_LOCAL, "device_enable_srq: no socket on the core channel");
    address = vxi11_local_ipv4(socket);
    if (address == 0)
        return vxi11_fail(VXI11_E_LOCAL,
                          "device_enable_srq: service requests need a link over IPv4");
    srq = (struct vxi11_srq *)calloc(1, sizeof *srq);
    if (srq == NULL)
        return vxi11_fail(VXI11_E_LOCAL, "device_enable_srq: out of memory");
    srq->link = link;
    srq->callback = callback;
    srq->context = context;
    srq->handle_length =
        (uint32_t)snprintf(srq->handle, sizeof srq->handle, "norv-vxi11 link %ld", (long)link->lid);
    /* Only the address the instrument reaches us on listens. */
    snprintf(address_text, sizeof address_text, "%u.%u.%u.%u", (unsigned)(address >> 24),
             (unsigned)((address >> 16) & 255u), (unsigned)((address >> 8) & 255u),
             (unsigned)(address & 255u));
    srq->svc = norv_svc_create();
    if (srq->svc == NULL) {
        release(srq);
        return vxi11_fail(VXI11_E_LOCAL, "interrupt channel: %s", norv_svc_last_error());
    }
    /* An instrument keeps its interrupt connection for the life of the
     * channel, and requests may come hours apart: the server's idle limit
     * must not end it. */
    norv_svc_set_limit(srq->svc, NORV_SVC_IDLE_MS, 0xffffffffu);
    port = norv_svc_listen(srq->svc, "tcp", address_text, 0);
    if (port <= 0 || norv_svc_register(srq->svc, DEVICE_INTR, DEVICE_INTR_VERSION, serve_interrupt,
                                       srq, 0) != 0) {
        result = vxi11_fail(VXI11_E_LOCAL, "interrupt channel: %s", norv_svc_last_error());
        release(srq);
        return result;
    }
    srq->thread = vxi11_thread_start(run_server, srq->svc);
    if (srq->thread == NULL) {
        release(srq);
        return vxi11_fail(VXI11_E_LOCAL, "interrupt channel: no thread");
    }
    channel.hostAddr = address;
    channel.hostPort = (uint32_t)port;
    channel.progNum = DEVICE_INTR;
    channel.progVers = DEVICE_INTR_VERSION;
    channel.progFamily = DEVICE_TCP;
    result = core_error_call(link, create_intr_chan, "create_intr_chan", xdr_Device_RemoteFunc,
                             &channel);
    if (result == VXI11_CHANNEL_ALREADY_ESTABLISHED) {
        /* A channel of an earlier controller on this connection: ours
         * replaces it. */
        core_error_call(link, destroy_intr_chan, "destroy_intr_chan", xdr_void, NULL);
        result = core_error_call(link, create_intr_chan, "create_intr_chan", xdr_Device_RemoteFunc,
                                 &channel);
    }
    if (result == VXI11_OK) {
        result = enable_call(link, srq, 1);
        if (result != VXI11_OK)
            core_error_call(link, destroy_intr_chan, "destroy_intr_chan", xdr_void, NULL);
    }
    if (result != VXI11_OK) {
        release(srq);
        return result;
    }
    link->srq = srq;
    return VXI11_OK;
}

void vxi11_srq_stop(vxi11_link *link)
{
    struct vxi11_srq *srq = link->srq;
    if (srq == NULL)
        return;
    link->srq = NULL;
    /* The link may be gone on the instrument's side already; the server is
     * ended whatever these calls answer. */
    enable_call(link, srq, 0);
    core_error_call(link, destroy_intr_chan, "destroy_intr_chan", xdr_void, NULL);
    release(srq);
}

int32_t vxi11_enable_srq(vxi11_link *link, vxi11_srq_callback callback, void *context)
{
    vxi11_srq_stop(link);
    if (callback == NULL)
        return VXI11_OK;
    return vxi11_srq_start(link, callback, context);
}
