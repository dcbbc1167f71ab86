/*
 * What the controller's files share: the link record, the per-thread
 * failure text and the few platform services (a thread, a lock, an event)
 * that the interrupt channel and vxi11ctl need.
 */
#ifndef VXI11_INTERNAL_H
#define VXI11_INTERNAL_H

#include "vxi11_controller.h"
#include "vxi11_platform.h"

struct vxi11_srq; /* the interrupt channel, vxi11_srq.c */

struct vxi11_link {
    client_handle *core;          /* the core channel */
    client_handle *abort_channel; /* null when the instrument gave no abort port */
    Device_Link lid;
    uint32_t max_recv_size; /* most data bytes of one device_write */
    uint32_t timeout_ms;    /* I/O and lock time-out of each operation */
    int termchar;           /* -1: none */
    struct vxi11_srq *srq;  /* null while service requests are off */
};

/* Sets the calling thread's failure text (printf format) and returns code. */
int32_t vxi11_fail(int32_t code, const char *format, ...);
/* Records a failed call of the procedure on the client: VXI11_E_CALL. */
int32_t vxi11_fail_call(client_handle *client, const char *procedure);
/* Records a device error of the procedure: the code itself. */
int32_t vxi11_fail_device(const char *procedure, int32_t code);

/* The time a call waits for a reply: the instrument's own waits and a margin. */
norv_timeval vxi11_call_time(uint32_t io_ms, uint32_t lock_ms);

/* Interrupt channel of a link: start, and stop (which frees it). */
int32_t vxi11_srq_start(vxi11_link *link, vxi11_srq_callback callback, void *context);
void vxi11_srq_stop(vxi11_link *link);

#endif /* VXI11_INTERNAL_H */
