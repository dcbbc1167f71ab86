/*
 * Failure texts: the device error codes of the protocol, and the calling
 * thread's last failure, which each operation of the controller sets when
 * it returns anything but VXI11_OK.
 */
#include <stdarg.h>
#include <stdio.h>

#include "norv_kit.h"

#include "vxi11_internal.h"

static const struct {
    int32_t code;
    const char *text;
} device_errors[] = {
    {VXI11_NO_ERROR, "no error"},
    {VXI11_SYNTAX_ERROR, "syntax error"},
    {VXI11_DEVICE_NOT_ACCESSIBLE, "device not accessible"},
    {VXI11_INVALID_LINK, "invalid link identifier"},
    {VXI11_PARAMETER_ERROR, "parameter error"},
    {VXI11_CHANNEL_NOT_ESTABLISHED, "channel not established"},
    {VXI11_OPERATION_NOT_SUPPORTED, "operation not supported"},
    {VXI11_OUT_OF_RESOURCES, "out of resources"},
    {VXI11_DEVICE_LOCKED, "device locked by another link"},
    {VXI11_NO_LOCK_HELD, "no lock held by this link"},
    {VXI11_IO_TIMEOUT, "I/O timeout"},
    {VXI11_IO_ERROR, "I/O error"},
    {VXI11_INVALID_ADDRESS, "invalid address"},
    {VXI11_ABORT, "abort"},
    {VXI11_CHANNEL_ALREADY_ESTABLISHED, "channel already established"},
};

/* Per thread, so that an abort from another thread keeps its own text. */
static _Thread_local char last_failure[320];

const char *vxi11_device_error_text(int32_t code)
{
    size_t i;
    for (i = 0; i < sizeof device_errors / sizeof device_errors[0]; ++i)
        if (device_errors[i].code == code)
            return device_errors[i].text;
    return "unknown device error";
}

const char *vxi11_last_failure(void) { return last_failure; }

int32_t vxi11_fail(int32_t code, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(last_failure, sizeof last_failure, format, arguments);
    va_end(arguments);
    return code;
}

int32_t vxi11_fail_call(client_handle *client, const char *procedure)
{
    /* clnt_sperror's text names the status and its details ("RPC: Timed
     * out", "RPC: Unable to receive; errno = ..."). */
    return vxi11_fail(VXI11_E_CALL, "%s", clnt_sperror(client, procedure));
}

int32_t vxi11_fail_device(const char *procedure, int32_t code)
{
    return vxi11_fail(code, "%s: device error %ld: %s", procedure, (long)code,
                      vxi11_device_error_text(code));
}
