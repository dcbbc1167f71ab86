/*
 * The platform services of the controller and vxi11ctl: a thread, an event
 * with a timed wait, and the local IPv4 address of a connected socket.
 * vxi11_platform.c holds one form for Windows and one for POSIX.
 */
#ifndef VXI11_PLATFORM_H
#define VXI11_PLATFORM_H

#include <stdint.h>

#include "norv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vxi11_thread vxi11_thread;
typedef void (*vxi11_thread_main)(void *argument);

/* Null when no thread could be started. */
vxi11_thread *vxi11_thread_start(vxi11_thread_main run, void *argument);
/* Waits for the thread's end and frees its record. */
void vxi11_thread_join(vxi11_thread *thread);

/* A manual-reset event: set once, it stays set. */
typedef struct vxi11_event vxi11_event;
vxi11_event *vxi11_event_create(void);
void vxi11_event_set(vxi11_event *event);
/* 1 when the event is set, 0 when timeout_ms passed first. */
int vxi11_event_wait(vxi11_event *event, uint32_t timeout_ms);
void vxi11_event_destroy(vxi11_event *event);

/* The IPv4 address (host byte order) the connected socket is bound to,
 * also when it is an IPv4-mapped IPv6 address; 0 when it has none. */
uint32_t vxi11_local_ipv4(norv_socket socket);

#ifdef __cplusplus
}
#endif

#endif /* VXI11_PLATFORM_H */
