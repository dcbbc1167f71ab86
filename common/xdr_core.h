/*
 * The XDR core that the library and the host kit both compile: the memory
 * stream and the filters of byte data, strings, counted arrays, references,
 * optional objects and discriminated unions. Plain C99 on top of norv.h.
 *
 * Each face compiles xdr_core.c once under its own prefix (XDR_CORE_PREFIX:
 * norv_lib_ in the library, norv_kit_ in the kit, the default) and defines
 * the one face record below under the same prefix, which gives the core its
 * allocator, its out-of-memory notice and its nesting bound. The filters
 * here keep the exported filters' argument lists, so that a face's exported
 * filter passes its arguments straight on.
 *
 * Counted data costs no more than the bytes that arrived: a length or count
 * is checked against its maximum before anything is taken; on a memory
 * stream a byte string or string that claims more bytes than are left is
 * refused before allocating; on any other stream the block grows (doubling,
 * from 4 KiB) as the bytes or elements arrive. A failed decode leaves the
 * caller's length or count at what the block really holds, so the XD_FREE
 * pass visits only that.
 */
#ifndef NORV_XDR_CORE_H
#define NORV_XDR_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "norv.h"

#ifndef XDR_CORE_PREFIX
#define XDR_CORE_PREFIX norv_kit_
#endif
#define XDR_CORE_JOIN2(prefix, name) prefix##name
#define XDR_CORE_JOIN(prefix, name) XDR_CORE_JOIN2(prefix, name)
#define XDR_CORE(name) XDR_CORE_JOIN(XDR_CORE_PREFIX, name)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xdr_core_face {
    /* Zero-filled blocks, as calloc gives them; release takes them back. */
    void *(*allocate)(size_t count, size_t size);
    void (*release)(void *block);
    /* Told the filter's name when a block cannot be had; null says nothing. */
    void (*out_of_memory)(const char *filter_name);
    /* Called before each level of nesting (a reference, an optional object,
     * the elements of a counted array), before anything is allocated for
     * it; 0 refuses the level, which fails the filter. leave_level follows
     * every level that was entered. A free pass needs less room below a
     * level than a decode (no stream work), so that it reaches every level
     * a decode built even when it starts a little deeper in the stack. */
    int (*enter_level)(xdr_direction direction);
    void (*leave_level)(void);
} xdr_core_face;

/* Defined by each face. */
extern const xdr_core_face XDR_CORE(face);

/* One entry of a discriminated union's arm table: the layout of the kit's
 * xdr_discrim and the library's arm tables. A null filter ends the table. */
typedef struct xdr_core_arm {
    int32_t value;
    xdr_filter filter;
} xdr_core_arm;

/* A memory stream over a caller's buffer: the word variant (direct unit
 * moves and inline access) when buffer is 4-aligned, the byte variant
 * otherwise; both produce the same bytes. */
void XDR_CORE(memory_create)(xdr_stream *stream, void *buffer, uint32_t size,
                             xdr_direction direction);

/* The next count bytes of a decoding word memory stream of this core, left
 * in place; NULL for any other stream or when fewer are left. */
const int32_t *XDR_CORE(memory_peek)(const xdr_stream *stream, uint32_t count);

norv_bool XDR_CORE(fixed_opaque)(xdr_stream *stream, void *bytes, uint32_t length);
/* buffer: address of the caller's byte pointer; length: its length field. */
norv_bool XDR_CORE(bytes)(xdr_stream *stream, void *buffer, uint32_t *length, uint32_t maximum);
/* text: address of the caller's char pointer. */
norv_bool XDR_CORE(string)(xdr_stream *stream, void *text, uint32_t maximum);
/* array: address of the caller's array pointer; count: its count field. */
norv_bool XDR_CORE(array)(xdr_stream *stream, void *array, uint32_t *count, uint32_t maximum,
                          uint32_t element_size, xdr_filter element_filter);
/* object: address of the caller's object pointer. */
norv_bool XDR_CORE(reference)(xdr_stream *stream, void *object, uint32_t object_size,
                              xdr_filter object_filter);
norv_bool XDR_CORE(optional)(xdr_stream *stream, void *object, uint32_t object_size,
                             xdr_filter object_filter);
/* discriminant: a 32-bit enumeration; arms: a table of xdr_core_arm layout. */
norv_bool XDR_CORE(discriminated_union)(xdr_stream *stream, void *discriminant, void *body,
                                        const void *arms, xdr_filter default_filter);

#ifdef __cplusplus
}
#endif

#endif /* NORV_XDR_CORE_H */
