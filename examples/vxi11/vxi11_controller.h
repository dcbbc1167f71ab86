/*
 * A VXI-11 controller on libnorv: links to instrument devices over the core
 * channel, aborts over the abort channel and service requests through an
 * interrupt channel that the controller serves. Built on the code norvgen
 * generates from vxi11.x, the kit and, for service requests, norv_svc.
 *
 * The host starts the socket layer and libnorv's lock table first
 * (mt_init_mutexes), as for any libnorv client.
 *
 * Results: every operation returns VXI11_OK (0), the instrument's device
 * error code (VXI11_SYNTAX_ERROR and the others of vxi11.h, all positive),
 * VXI11_E_CALL when the RPC call itself failed, or VXI11_E_LOCAL when
 * something on this side failed (memory, a socket, a thread). In each case
 * but VXI11_OK, vxi11_last_failure() then holds one line saying why.
 *
 * A link serves one thread at a time, except vxi11_abort, which another
 * thread calls while an operation of the link waits (never while the link
 * is being closed).
 */
#ifndef VXI11_CONTROLLER_H
#define VXI11_CONTROLLER_H

#include <stddef.h>
#include <stdint.h>

#include "vxi11.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXI11_OK 0
#define VXI11_E_CALL (-1)
#define VXI11_E_LOCAL (-2)

/* Answers longer than this are refused (VXI11_E_LOCAL). */
#define VXI11_MAX_ANSWER (16u * 1024u * 1024u)

typedef struct vxi11_link vxi11_link;

/* Called on the interrupt channel's thread for each service request of the
 * link. It must not call vxi11_enable_srq or vxi11_close of its link, which
 * wait for that thread. */
typedef void (*vxi11_srq_callback)(vxi11_link *link, void *context);

/* The text of a device error code; codes the protocol does not define get
 * "unknown device error". */
const char *vxi11_device_error_text(int32_t code);
/* The calling thread's last failure, one line without a line end. */
const char *vxi11_last_failure(void);

/* Finds the core channel through the host's binding service, makes a link
 * to the device ("inst0" when null) and connects its abort channel.
 * timeout_ms is the I/O and lock time-out of the link's operations. Null on
 * failure. */
vxi11_link *vxi11_open(const char *host, const char *device, uint32_t timeout_ms);
/* Ends service requests, destroys the link and frees it; null is allowed. */
int32_t vxi11_close(vxi11_link *link);

void vxi11_set_timeout(vxi11_link *link, uint32_t timeout_ms);
/* A character (0 to 255) that also ends a read, or -1 for none (the default). */
void vxi11_set_termchar(vxi11_link *link, int termchar);
/* The link identifier the instrument gave. */
int32_t vxi11_link_id(const vxi11_link *link);

/* Writes one message, in as many calls as the instrument's maximum size
 * takes, the last with the END indicator. */
int32_t vxi11_write(vxi11_link *link, const void *data, size_t length);
/* Reads until END or the termination character; *data (from calloc, freed
 * with free) holds *length bytes and a zero byte after them. */
int32_t vxi11_read(vxi11_link *link, char **data, size_t *length);
/* Writes the command and reads the answer. */
int32_t vxi11_query(vxi11_link *link, const char *command, char **answer, size_t *length);

int32_t vxi11_readstb(vxi11_link *link, uint8_t *status_byte);
int32_t vxi11_trigger(vxi11_link *link);
int32_t vxi11_clear(vxi11_link *link);
int32_t vxi11_remote(vxi11_link *link);
int32_t vxi11_local(vxi11_link *link);
/* Waits up to timeout_ms for the device's lock. */
int32_t vxi11_lock(vxi11_link *link, uint32_t timeout_ms);
int32_t vxi11_unlock(vxi11_link *link);

/* From any thread: the instrument ends the link's operation in progress,
 * which returns VXI11_ABORT. The link stays usable. */
int32_t vxi11_abort(vxi11_link *link);

/* Serves the interrupt channel (on a port of its own, never registered with
 * a binding service), has the instrument connect to it and enables service
 * requests, each of which reaches the callback. A null callback disables
 * them and ends the channel. Needs a link over IPv4: the protocol carries
 * the controller's address as a 32-bit IPv4 address. */
int32_t vxi11_enable_srq(vxi11_link *link, vxi11_srq_callback callback, void *context);

#ifdef __cplusplus
}
#endif

#endif /* VXI11_CONTROLLER_H */
