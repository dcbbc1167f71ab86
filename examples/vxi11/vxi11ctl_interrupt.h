/*
 * Ctrl+C for vxi11ctl: SIGINT on POSIX, the console control handler on
 * Windows. An interrupt aborts the read in progress through the abort
 * channel and wakes a wait for a service request; the main thread then
 * sees vxi11ctl_interrupted() and ends.
 */
#ifndef VXI11CTL_INTERRUPT_H
#define VXI11CTL_INTERRUPT_H

#include "vxi11_controller.h"
#include "vxi11_platform.h"

/* Before any other thread starts. 0 on success. */
int vxi11ctl_catch_interrupts(void);
/* The link whose operations an interrupt aborts and the event it sets;
 * either may be null. vxi11ctl_watch(NULL, NULL) before the link is closed. */
void vxi11ctl_watch(vxi11_link *link, vxi11_event *wake);
int vxi11ctl_interrupted(void);

#endif /* VXI11CTL_INTERRUPT_H */
