/*
 * A link to one device: its creation over the core channel with the abort
 * channel beside it, the operations that carry no data, and its end.
 */
#include <stdatomic.h>
#include <stdlib.h>

#include "norv_kit.h"

#include "vxi11_internal.h"

/* Beyond the time the instrument itself may wait (for I/O, for a lock), a
 * reply may take this long on the network before the call gives up. */
#define CALL_MARGIN_MS 5000u

/* Adds both waits and the margin, then splits the sum into seconds and microseconds. With 10000 ms
   for I/O and 10000 ms for a lock, the call waits 25 s. Callers whose procedure waits for neither
   pass 0 and 0 and get the 5 s margin alone. */
norv_timeval vxi11_call_time(uint32_t io_ms, uint32_t lock_ms)
{
    /* The cast makes the sum 64 bits wide. In 32 bits, two large time-outs would wrap around to a
       short wait. */
    uint64_t total = (uint64_t)io_ms + lock_ms + CALL_MARGIN_MS;
    norv_timeval time;
    /* The longest wait is therefore 2147483 s and 647000 microseconds. */
    if (total > 0x7fffffffull)
        total = 0x7fffffffull;
    time.tv_sec = (int32_t)(total / 1000u);
    /* The remainder is below 1000, so the product stays below one second: 2500 ms gives 2 s and
       500000 microseconds. */
    time.tv_usec = (int32_t)(total % 1000u) * 1000;
    return time;
}

/* A plain conversion with no margin. Even the largest uint32_t gives 4294967 s, which fits tv_sec. */
static norv_timeval milliseconds(uint32_t ms)
{
    norv_timeval time;
    time.tv_sec = (int32_t)(ms / 1000u);
    time.tv_usec = (int32_t)(ms % 1000u) * 1000;
    return time;
}

vxi11_link *vxi11_open(const char *host, const char *device, uint32_t timeout_ms)
{
    /* Shared by every call in the process, and atomic so that threads opening links at the same
       time draw different numbers. */
    static atomic_int next_client_id = 1;
    norv_timeval connect_time = milliseconds(timeout_ms + CALL_MARGIN_MS);
    Create_LinkParms parms;
    Create_LinkResp resp = {0};
    client_handle *core;
    vxi11_link *link;
    rpc_status status;

    if (host == NULL || *host == '\0') {
        vxi11_fail(VXI11_E_LOCAL, "no host given");
        return NULL;
    }
    core = clnt_create_timed(host, DEVICE_CORE, DEVICE_CORE_VERSION, "tcp", &connect_time);
    if (core == NULL) {
        /* Without a client there is no handle to ask for the reason, so the text comes from the
           library's creation status instead of vxi11_fail_call. */
        vxi11_fail(VXI11_E_CALL, "%s: %s", host, clnt_sperrno(norv_clnt_rpcerrstatus()));
        return NULL;
    }
    parms.clientId = (int32_t)atomic_fetch_add(&next_client_id, 1);
    /* The link is made without taking the device's lock, so this call has no lock to wait for and
       gets the margin alone. vxi11_lock takes the lock later. */
    parms.lockDevice = 0;
    parms.lock_timeout = timeout_ms;
    parms.device = (char *)(device != NULL ? device : "inst0");
    status = clnt_call(core, create_link, xdr_Create_LinkParms, &parms, xdr_Create_LinkResp, &resp,
                       vxi11_call_time(0, 0));
    if (status != RS_SUCCESS) {
        /* The text is read from the handle, so it has to be recorded before the handle is
           destroyed. */
        vxi11_fail_call(core, "create_link");
        clnt_destroy(core);
        return NULL;
    }
    if (resp.error != VXI11_NO_ERROR) {
        vxi11_fail_device("create_link", resp.error);
        clnt_destroy(core);
        return NULL;
    }
    /* Zeroed memory leaves abort_channel and srq null, which vxi11_close and vxi11_abort test for. */
    link = (vxi11_link *)calloc(1, sizeof *link);
    if (link == NULL) {
        /* The instrument already holds a link by now, so it is given back before the connection
           closes. The outcome is ignored because the failure to report is the lack of memory. */
        Device_Error ignored = {0};
        clnt_call(core, destroy_link, xdr_Device_Link, &resp.lid, xdr_Device_Error, &ignored,
                  vxi11_call_time(0, 0));
        clnt_destroy(core);
        vxi11_fail(VXI11_E_LOCAL, "out of memory");
        return NULL;
    }
    link->core = core;
    link->lid = resp.lid;
    /* The protocol promises at least 1024 bytes; an instrument that answers
     * less still gets whole messages, in smaller pieces. */
    link->max_recv_size = resp.maxRecvSize != 0 ? resp.maxRecvSize : 1024u;
    link->timeout_ms = timeout_ms;
    link->termchar = -1;
    /* The abort channel is a client for the port the instrument named, with
     * no binding service asked. Without one the link still works; only
     * vxi11_abort fails. */
    if (resp.abortPort != 0 && resp.abortPort <= 0xffffu)
        link->abort_channel = norv_clnt_create_addr(host, (uint16_t)resp.abortPort, DEVICE_ASYNC,
                                                    DEVICE_ASYNC_VERSION, "tcp", &connect_time);
    return link;
}

int32_t vxi11_close(vxi11_link *link)
{
    Device_Error resp = {0};
    int32_t result = VXI11_OK;
    rpc_status status;
    if (link == NULL)
        return VXI11_OK;
    /* The interrupt channel's thread hands this link to the callback, so it has to end before the
       link is freed. */
    if (link->srq != NULL)
        vxi11_srq_stop(link);
    /* A failure here only sets the result. Both channels and the record are still released, so the
       pointer is invalid after the call whatever it returns. */
    status = clnt_call(link->core, destroy_link, xdr_Device_Link, &link->lid, xdr_Device_Error,
                       &resp, vxi11_call_time(0, 0));
    if (status != RS_SUCCESS)
        result = vxi11_fail_call(link->core, "destroy_link");
    else if (resp.error != VXI11_NO_ERROR)
        result = vxi11_fail_device("destroy_link", resp.error);
    if (link->abort_channel != NULL)
        clnt_destroy(link->abort_channel);
    clnt_destroy(link->core);
    free(link);
    return result;
}

void vxi11_set_timeout(vxi11_link *link, uint32_t timeout_ms) { link->timeout_ms = timeout_ms; }

void vxi11_set_termchar(vxi11_link *link, int termchar)
{
    /* Zero is a valid character, which is why "none" is -1. 10 is kept, while 256 or -5 turns the
       termination character off. */
    link->termchar = termchar >= 0 && termchar <= 255 ? termchar : -1;
}

int32_t vxi11_link_id(const vxi11_link *link) { return link->lid; }

/* A core procedure whose result is a plain Device_Error. */
static int32_t error_call(vxi11_link *link, uint32_t procedure, const char *name,
                          xdr_filter args_filter, void *args, norv_timeval time)
{
    Device_Error resp = {0};
    /* The call's own status is checked first, because resp holds the instrument's answer only
       after RS_SUCCESS. */
    if (clnt_call(link->core, procedure, args_filter, args, xdr_Device_Error, &resp, time) !=
        RS_SUCCESS)
        return vxi11_fail_call(link->core, name);
    if (resp.error != VXI11_NO_ERROR)
        return vxi11_fail_device(name, resp.error);
    return VXI11_OK;
}

/* The operations on Device_GenericParms wait for a lock held elsewhere up
 * to the link's time-out, as its I/O does. */
static int32_t generic_call(vxi11_link *link, uint32_t procedure, const char *name)
{
    Device_GenericParms parms;
    parms.lid = link->lid;
    parms.flags = VXI11_FLAG_WAITLOCK;
    parms.lock_timeout = link->timeout_ms;
    parms.io_timeout = link->timeout_ms;
    /* The instrument may use up the lock wait and then the I/O wait, so the reply time covers
       both. */
    return error_call(link, procedure, name, xdr_Device_GenericParms, &parms,
                      vxi11_call_time(link->timeout_ms, link->timeout_ms));
}

int32_t vxi11_trigger(vxi11_link *link)
{
    return generic_call(link, device_trigger, "device_trigger");
}

int32_t vxi11_clear(vxi11_link *link) { return generic_call(link, device_clear, "device_clear"); }

int32_t vxi11_remote(vxi11_link *link)
{
    return generic_call(link, device_remote, "device_remote");
}

int32_t vxi11_local(vxi11_link *link) { return generic_call(link, device_local, "device_local"); }

int32_t vxi11_readstb(vxi11_link *link, uint8_t *status_byte)
{
    /* This does not go through generic_call, because the reply carries the status byte beside the
       error code. The caller's byte is written only on success. */
    Device_GenericParms parms;
    Device_ReadStbResp resp = {0};
    parms.lid = link->lid;
    parms.flags = VXI11_FLAG_WAITLOCK;
    parms.lock_timeout = link->timeout_ms;
    parms.io_timeout = link->timeout_ms;
    if (clnt_call(link->core, device_readstb, xdr_Device_GenericParms, &parms,
                  xdr_Device_ReadStbResp, &resp,
                  vxi11_call_time(link->timeout_ms, link->timeout_ms)) != RS_SUCCESS)
        return vxi11_fail_call(link->core, "device_readstb");
    if (resp.error != VXI11_NO_ERROR)
        return vxi11_fail_device("device_readstb", resp.error);
    *status_byte = (uint8_t)resp.stb;
    return VXI11_OK;
}

int32_t vxi11_lock(vxi11_link *link, uint32_t timeout_ms)
{
    Device_LockParms parms;
    parms.lid = link->lid;
    parms.flags = VXI11_FLAG_WAITLOCK;
    parms.lock_timeout = timeout_ms;
    /* The wait is the caller's, not the link's time-out, and there is no I/O to add: 30000 ms
       gives a reply time of 35 s. */
    return error_call(link, device_lock, "device_lock", xdr_Device_LockParms, &parms,
                      vxi11_call_time(0, timeout_ms));
}

int32_t vxi11_unlock(vxi11_link *link)
{
    return error_call(link, device_unlock, "device_unlock", xdr_Device_Link, &link->lid,
                      vxi11_call_time(0, 0));
}

int32_t vxi11_abort(vxi11_link *link)
{
    Device_Error resp = {0};
    if (link->abort_channel == NULL)
        return vxi11_fail(VXI11_E_LOCAL, "device_abort: the link has no abort channel");
    /* This goes over its own connection because the core channel is busy with the call being
       aborted. VXI11_OK says only that the instrument accepted the abort; the interrupted
       operation returns its own result on its own thread. */
    if (device_abort_1(link->abort_channel, &link->lid, &resp) != RS_SUCCESS)
        return vxi11_fail_call(link->abort_channel, "device_abort");
    if (resp.error != VXI11_NO_ERROR)
        return vxi11_fail_device("device_abort", resp.error);
    return VXI11_OK;
}
