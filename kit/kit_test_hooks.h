/* The kit's allocation hook, compiled in only for the kit's own tests
 * (NORV_KIT_TEST_HOOKS): it counts the kit's allocations and the blocks
 * still live, notes the largest request and fails chosen allocations.
 * Not part of the installed interface. */
#ifndef NORV_KIT_TEST_HOOKS_H
#define NORV_KIT_TEST_HOOKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kit_alloc_watch {
    uint64_t requests; /* kit_calloc calls since the last reset */
    uint64_t fail_at;  /* request number that fails (from 1); 0 for none */
    int fail_rest;     /* nonzero: every request after fail_at fails too */
    size_t largest;    /* largest request in bytes (count x size) */
    long live;         /* blocks handed out and not yet freed */
} kit_alloc_watch;

/* Starts a new count (live stays: blocks taken before remain live). */
void kit_watch_reset(uint64_t fail_at, int fail_rest);
const kit_alloc_watch *kit_watch(void);

#ifdef __cplusplus
}
#endif

#endif /* NORV_KIT_TEST_HOOKS_H */
