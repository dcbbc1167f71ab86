/* What the kit's sources share and host programs never see: the kit's
 * allocator (the host's own calloc and free, with a counting and failing
 * hook in the kit's test build), pointer moves through void *, the
 * opaque_auth filter and the thread's creation record. */
#ifndef NORV_KIT_INTERNAL_H
#define NORV_KIT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "norv_kit.h"

/* Every block the kit hands out comes from here and goes back through
 * kit_free: the calloc and free of the C runtime the host was built with. */
void *kit_calloc(size_t count, size_t size);
void kit_free(void *block);

/* The nesting bound of the XDR core (kit_stack.c): 0 refuses a level. */
int kit_enter_level(xdr_direction direction);
void kit_leave_level(void);

/* The caller's pointers are of its own types (a struct node ** arrives as
 * void *), so they are read and written as bytes. */
void *kit_load_pointer(const void *address);
void kit_store_pointer(void *address, void *pointer);

/* A credential or verifier: flavour, then at most 400 body bytes (the
 * AUTH_SYS core's filter). */
norv_bool NORV_CALL kit_xdr_opaque_auth(xdr_stream *s, void *object);

/* Marks the calling thread's creation record as failed. */
void kit_record_create_failure(void);

#endif /* NORV_KIT_INTERNAL_H */
