/*
 * Messages over the core channel: a write split to the instrument's
 * maximum size with END on its last piece, and a read gathered from as many
 * device_read calls as it takes to reach END or the termination character.
 */
#include <stdlib.h>
#include <string.h>

#include "norv_kit.h"

#include "vxi11_internal.h"

/* The most bytes one device_read asks for. */
#define READ_PIECE (64u * 1024u)

int32_t vxi11_write(vxi11_link *link, const void *data, size_t length)
{
    const uint8_t *bytes = (const uint8_t *)data;
    size_t sent = 0;
    /* An empty message is still one call: it carries the END indicator. */
    do {
        Device_WriteParms parms;
        Device_WriteResp resp = {0};
        size_t piece = length - sent;
        if (piece > link->max_recv_size)
            piece = link->max_recv_size;
        parms.lid = link->lid;
        parms.io_timeout = link->timeout_ms;
        parms.lock_timeout = link->timeout_ms;
        parms.flags = VXI11_FLAG_WAITLOCK | (sent + piece == length ? VXI11_FLAG_END : 0);
        parms.data.data_len = (uint32_t)piece;
        parms.data.data_val = (uint8_t *)(bytes + sent);
        if (clnt_call(link->core, device_write, xdr_Device_WriteParms, &parms, xdr_Device_WriteResp,
                      &resp, vxi11_call_time(link->timeout_ms, link->timeout_ms)) != RS_SUCCESS)
            return vxi11_fail_call(link->core, "device_write");
        if (resp.error != VXI11_NO_ERROR)
            return vxi11_fail_device("device_write", resp.error);
        /* A device may take less than it was given; the rest goes again.
         * One that takes nothing of a piece would loop for ever. */
        if (resp.size > piece || (resp.size == 0 && piece != 0))
            return vxi11_fail(VXI11_E_LOCAL, "device_write: the device took %lu of %lu bytes",
                              (unsigned long)resp.size, (unsigned long)piece);
        sent += resp.size;
    } while (sent < length);
    return VXI11_OK;
}

int32_t vxi11_read(vxi11_link *link, char **data, size_t *length)
{
    char *buffer = NULL;
    size_t used = 0, capacity = 0;
    *data = NULL;
    *length = 0;
    for (;;) {
        Device_ReadParms parms;
        Device_ReadResp resp;
        int32_t reason;
        uint32_t got;
        memset(&resp, 0, sizeof resp);
        parms.lid = link->lid;
        parms.requestSize = READ_PIECE;
        parms.io_timeout = link->timeout_ms;
        parms.lock_timeout = link->timeout_ms;
        parms.flags = VXI11_FLAG_WAITLOCK;
        parms.termChar = 0;
        if (link->termchar >= 0) {
            parms.flags |= VXI11_FLAG_TERMCHRSET;
            parms.termChar = link->termchar;
        }
        if (clnt_call(link->core, device_read, xdr_Device_ReadParms, &parms, xdr_Device_ReadResp,
                      &resp, vxi11_call_time(link->timeout_ms, link->timeout_ms)) != RS_SUCCESS) {
            free(buffer);
            return vxi11_fail_call(link->core, "device_read");
        }
        if (resp.error != VXI11_NO_ERROR) {
            int32_t code = resp.error;
            xdr_free(xdr_Device_ReadResp, &resp);
            free(buffer);
            return vxi11_fail_device("device_read", code);
        }
        if (resp.data.data_len > VXI11_MAX_ANSWER - used) {
            xdr_free(xdr_Device_ReadResp, &resp);
            free(buffer);
            return vxi11_fail(VXI11_E_LOCAL, "device_read: the answer is longer than %lu bytes",
                              (unsigned long)VXI11_MAX_ANSWER);
        }
        if (used + resp.data.data_len + 1 > capacity) {
            size_t wanted = capacity != 0 ? capacity : 256;
            char *grown;
            while (wanted < used + resp.data.data_len + 1)
                wanted *= 2;
            grown = (char *)realloc(buffer, wanted);
            if (grown == NULL) {
                xdr_free(xdr_Device_ReadResp, &resp);
                free(buffer);
                return vxi11_fail(VXI11_E_LOCAL, "device_read: out of memory");
            }
            buffer = grown;
            capacity = wanted;
        }
        if (resp.data.data_len != 0)
            memcpy(buffer + used, resp.data.data_val, resp.data.data_len);
        got = resp.data.data_len;
        used += got;
        reason = resp.reason;
        xdr_free(xdr_Device_ReadResp, &resp);
        if (reason & (VXI11_REASON_END | VXI11_REASON_CHR))
            break;
        /* Nothing came and nothing ended the read: asking again would loop. */
        if (got == 0) {
            free(buffer);
            return vxi11_fail(VXI11_E_LOCAL, "device_read: the device sent no data and no end");
        }
    }
    /* The buffer comes from the C runtime's heap, which the caller frees
     * with free; the loop always left room for the zero byte. */
    buffer[used] = '\0';
    *data = buffer;
    *length = used;
    return VXI11_OK;
}

int32_t vxi11_query(vxi11_link *link, const char *command, char **answer, size_t *length)
{
    int32_t result = vxi11_write(link, command, strlen(command));
    *answer = NULL;
    *length = 0;
    if (result != VXI11_OK)
        return result;
    return vxi11_read(link, answer, length);
}
