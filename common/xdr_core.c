/*
 * The XDR core shared by the library and the host kit (see xdr_core.h):
 * the memory stream and the composite filters, built on the exported
 * integer filters and on the face record of whichever side compiles it.
 */
#include "xdr_core.h"

#include <stddef.h>
#include <string.h>

#define CORE_MAX_U32 0xFFFFFFFFu
/* The first block of a byte string, string or array that grows as its
 * data arrives, in bytes. */
#define CORE_GROW_FIRST 4096u

#define FACE XDR_CORE(face)

/* ---- Memory stream ------------------------------------------------------- */

/* The current position lives in private_data; position + remaining is the
 * end of the buffer at all times, and a failed operation changes neither. */
static unsigned char *position_of(const xdr_stream *s) { return (unsigned char *)s->private_data; }

static void advance(xdr_stream *s, uint32_t count)
{
    s->private_data = position_of(s) + count;
    s->remaining -= count;
}

static uint32_t load_unit(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static void store_unit(unsigned char *p, uint32_t unit)
{
    p[0] = (unsigned char)(unit >> 24);
    p[1] = (unsigned char)(unit >> 16);
    p[2] = (unsigned char)(unit >> 8);
    p[3] = (unsigned char)unit;
}

static norv_bool NORV_CALL memory_get_long(xdr_stream *s, int32_t *value)
{
    uint32_t unit;
    if (s->remaining < 4)
        return 0;
    unit = load_unit(position_of(s));
    memcpy(value, &unit, sizeof unit);
    advance(s, 4);
    return 1;
}

static norv_bool NORV_CALL memory_put_long(xdr_stream *s, const int32_t *value)
{
    uint32_t unit;
    if (s->remaining < 4)
        return 0;
    memcpy(&unit, value, sizeof unit);
    store_unit(position_of(s), unit);
    advance(s, 4);
    return 1;
}

static norv_bool NORV_CALL memory_get_bytes(xdr_stream *s, void *destination, uint32_t count)
{
    if (s->remaining < count)
        return 0;
    if (count != 0) {
        memmove(destination, position_of(s), count);
        advance(s, count);
    }
    return 1;
}

static norv_bool NORV_CALL memory_put_bytes(xdr_stream *s, const void *source, uint32_t count)
{
    if (s->remaining < count)
        return 0;
    if (count != 0) {
        memmove(position_of(s), source, count);
        advance(s, count);
    }
    return 1;
}

static uint32_t NORV_CALL memory_get_position(xdr_stream *s)
{
    return (uint32_t)(position_of(s) - (unsigned char *)s->base);
}

static norv_bool NORV_CALL memory_set_position(xdr_stream *s, uint32_t offset)
{
    uint32_t size = memory_get_position(s) + s->remaining;
    if (offset > size)
        return 0;
    s->private_data = s->base + offset;
    s->remaining = size - offset;
    return 1;
}

/* Inline access hands out the position as a pointer to 32-bit units, so it
 * is granted only where such a pointer is aligned: the buffer start is, and
 * the position stays so unless a caller moved an odd byte count. */
static int32_t *NORV_CALL word_inline_buffer(xdr_stream *s, uint32_t count)
{
    unsigned char *start = position_of(s);
    if (s->remaining < count || (uintptr_t)start % 4 != 0)
        return NULL;
    advance(s, count);
    return (int32_t *)(void *)start;
}

static int32_t *NORV_CALL byte_inline_buffer(xdr_stream *s, uint32_t count)
{
    (void)s;
    (void)count;
    return NULL;
}

static void NORV_CALL memory_destroy(xdr_stream *s) { (void)s; }

/* The unit moves are the same shifts in both variants; on an aligned
 * buffer the compiler reduces them to one load or store and a swap. */
static const xdr_stream_ops word_ops = {
    memory_get_long,    memory_put_long,     memory_get_bytes,
    memory_put_bytes,   memory_get_position, memory_set_position,
    word_inline_buffer, memory_destroy,      NULL,
};

static const xdr_stream_ops byte_ops = {
    memory_get_long,    memory_put_long,     memory_get_bytes,
    memory_put_bytes,   memory_get_position, memory_set_position,
    byte_inline_buffer, memory_destroy,      NULL,
};

void XDR_CORE(memory_create)(xdr_stream *s, void *buffer, uint32_t size, xdr_direction direction)
{
    s->direction = direction;
    s->ops = (uintptr_t)buffer % 4 == 0 ? &word_ops : &byte_ops;
    s->base = (char *)buffer;
    s->private_data = buffer;
    s->remaining = size;
}

const int32_t *XDR_CORE(memory_peek)(const xdr_stream *s, uint32_t count)
{
    const unsigned char *start = position_of(s);
    if (s->ops != &word_ops || s->direction != XD_DECODE || s->remaining < count ||
        (uintptr_t)start % 4 != 0)
        return NULL;
    return (const int32_t *)(const void *)start;
}

/* The bytes a stream is known to hold still: only a memory stream of this
 * core knows; 0 for every other stream. */
static int known_room(const xdr_stream *s, uint32_t *room)
{
    if (s->ops != &word_ops && s->ops != &byte_ops)
        return 0;
    *room = s->remaining;
    return 1;
}

/* ---- Helpers ------------------------------------------------------------- */

/* The caller's pointers are of its own types (a struct node ** arrives as
 * void *), so they are read and written as bytes. */
static void *load_pointer(const void *address)
{
    void *pointer;
    memcpy(&pointer, address, sizeof pointer);
    return pointer;
}

static void store_pointer(void *address, void *pointer)
{
    memcpy(address, &pointer, sizeof pointer);
}

static void *allocate(size_t size, const char *filter_name)
{
    void *block = FACE.allocate(size, 1);
    if (block == NULL && FACE.out_of_memory != NULL)
        FACE.out_of_memory(filter_name);
    return block;
}

static uint32_t padding_of(uint32_t length) { return (4 - length % 4) % 4; }

norv_bool XDR_CORE(fixed_opaque)(xdr_stream *s, void *bytes, uint32_t length)
{
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    unsigned char scratch[4];
    uint32_t padding = padding_of(length);
    if (length == 0)
        return 1;
    switch (s->direction) {
    case XD_DECODE:
        if (bytes == NULL || !s->ops->get_bytes(s, bytes, length))
            return 0;
        /* The padding is read and not looked at. */
        return padding == 0 || s->ops->get_bytes(s, scratch, padding);
    case XD_ENCODE:
        if (bytes == NULL || !s->ops->put_bytes(s, bytes, length))
            return 0;
        return padding == 0 || s->ops->put_bytes(s, zeros, padding);
    case XD_FREE:
        return 1;
    default:
        return 0;
    }
}

/* Decodes length bytes (and their padding) into a new block of length +
 * extra bytes stored at pointer_address. A memory stream that holds fewer
 * bytes than the claim is refused before anything is taken; on any other
 * stream the block starts at CORE_GROW_FIRST bytes and doubles as the bytes
 * arrive, so it never holds more than twice what came. held, when not
 * null, always says how many bytes the block holds. */
static norv_bool read_growing(xdr_stream *s, void *pointer_address, uint32_t length, uint32_t extra,
                              const char *filter_name, uint32_t *held_field)
{
    unsigned char scratch[4];
    unsigned char *block;
    uint32_t room, capacity, held = 0, padding = padding_of(length);
    if (held_field != NULL)
        *held_field = 0;
    if (known_room(s, &room)) {
        if (room < length || room - length < padding)
            return 0;
        capacity = length;
    } else {
        capacity = length < CORE_GROW_FIRST ? length : CORE_GROW_FIRST;
    }
    block = (unsigned char *)allocate((size_t)capacity + extra, filter_name);
    if (block == NULL)
        return 0;
    store_pointer(pointer_address, block);
    while (held < length) {
        if (held == capacity) {
            uint32_t larger = capacity > length - capacity ? length : capacity * 2;
            unsigned char *bigger = (unsigned char *)allocate((size_t)larger + extra, filter_name);
            if (bigger == NULL)
                return 0;
            memcpy(bigger, block, held);
            FACE.release(block);
            block = bigger;
            store_pointer(pointer_address, block);
            capacity = larger;
        }
        if (!s->ops->get_bytes(s, block + held, capacity - held))
            return 0;
        held = capacity;
        if (held_field != NULL)
            *held_field = held;
    }
    return padding == 0 || s->ops->get_bytes(s, scratch, padding);
}

static norv_bool release_pointer(void *pointer_address)
{
    void *block = load_pointer(pointer_address);
    if (block != NULL) {
        FACE.release(block);
        store_pointer(pointer_address, NULL);
    }
    return 1;
}

/* ---- Byte strings and strings ------------------------------------------- */

/* A decoded length lands in the caller's field only once it passed the
 * maximum, and then says how many bytes the buffer holds. */
norv_bool XDR_CORE(bytes)(xdr_stream *s, void *buffer, uint32_t *length, uint32_t maximum)
{
    void *bytes = load_pointer(buffer);
    uint32_t n;
    switch (s->direction) {
    case XD_ENCODE:
        n = *length;
        if (n > maximum || (bytes == NULL && n != 0))
            return 0;
        return xdr_u_int(s, &n) && XDR_CORE(fixed_opaque)(s, bytes, n);
    case XD_DECODE:
        if (!xdr_u_int(s, &n) || n > maximum)
            return 0;
        if (n == 0 || bytes != NULL) {
            /* A caller's buffer holds up to the maximum. */
            *length = n;
            return XDR_CORE(fixed_opaque)(s, bytes, n);
        }
        return read_growing(s, buffer, n, 0, "xdr_bytes", length);
    case XD_FREE:
        return release_pointer(buffer);
    default:
        return 0;
    }
}

/* The free pass releases any string, whatever its length: it neither
 * measures nor checks it. */
norv_bool XDR_CORE(string)(xdr_stream *s, void *text, uint32_t maximum)
{
    char *string = (char *)load_pointer(text);
    size_t measured;
    uint32_t n;
    switch (s->direction) {
    case XD_ENCODE:
        if (string == NULL)
            return 0;
        measured = strlen(string);
        if (measured > maximum || measured >= CORE_MAX_U32)
            return 0;
        n = (uint32_t)measured;
        return xdr_u_int(s, &n) && XDR_CORE(fixed_opaque)(s, string, n);
    case XD_DECODE:
        /* With its terminating zero the string takes n + 1 bytes, so a
         * length of 0xFFFFFFFF could not be held. */
        if (!xdr_u_int(s, &n) || n > maximum || n == CORE_MAX_U32)
            return 0;
        if (string == NULL)
            return read_growing(s, text, n, 1, "xdr_string", NULL);
        string[n] = '\0';
        return XDR_CORE(fixed_opaque)(s, string, n);
    case XD_FREE:
        return release_pointer(text);
    default:
        return 0;
    }
}

/* ---- Counted arrays ------------------------------------------------------ */

/* Decodes n elements. Into a null pointer the block starts near
 * CORE_GROW_FIRST bytes and doubles as elements arrive. Before each
 * element the caller's count takes it in, so after a failure the count
 * covers the elements decoded and the one that failed (zero-filled beyond
 * what it got), and the free pass visits those alone. */
static norv_bool decode_elements(xdr_stream *s, void *array, uint32_t *count, uint32_t n,
                                 uint32_t element_size, xdr_filter element_filter)
{
    char *elements = (char *)load_pointer(array);
    uint32_t capacity = n, i;
    if (elements == NULL) {
        capacity = CORE_GROW_FIRST / element_size;
        if (capacity == 0)
            capacity = 1;
        if (capacity > n)
            capacity = n;
        elements = (char *)allocate((size_t)capacity * element_size, "xdr_array");
        if (elements == NULL)
            return 0;
        store_pointer(array, elements);
    }
    *count = 0;
    for (i = 0; i < n; ++i) {
        if (i == capacity) {
            uint32_t larger = capacity > n - capacity ? n : capacity * 2;
            char *bigger = (char *)allocate((size_t)larger * element_size, "xdr_array");
            if (bigger == NULL)
                return 0;
            memcpy(bigger, elements, (size_t)i * element_size);
            FACE.release(elements);
            elements = bigger;
            store_pointer(array, elements);
            capacity = larger;
        }
        *count = i + 1;
        if (!element_filter(s, elements + (size_t)i * element_size))
            return 0;
    }
    return 1;
}

norv_bool XDR_CORE(array)(xdr_stream *s, void *array, uint32_t *count, uint32_t maximum,
                          uint32_t element_size, xdr_filter element_filter)
{
    char *elements = (char *)load_pointer(array);
    norv_bool result = 1;
    xdr_direction direction = s->direction;
    uint32_t n = 0, i;
    /* A size of 0 describes no array; count x size must fit 32 bits. */
    if (element_size == 0 || element_filter == NULL)
        return 0;
    switch (direction) {
    case XD_ENCODE:
        n = *count;
        if (n > maximum || CORE_MAX_U32 / element_size < n || (elements == NULL && n != 0))
            return 0;
        if (!xdr_u_int(s, &n))
            return 0;
        break;
    case XD_DECODE:
        if (!xdr_u_int(s, &n) || n > maximum || CORE_MAX_U32 / element_size < n)
            return 0;
        if (n == 0) {
            *count = 0;
            return 1;
        }
        break;
    case XD_FREE:
        if (elements == NULL)
            return 1;
        n = *count;
        break;
    default:
        return 0;
    }
    if (n == 0 && direction != XD_FREE)
        return 1;
    if (!FACE.enter_level(s->direction))
        return 0;
    if (direction == XD_DECODE) {
        result = decode_elements(s, array, count, n, element_size, element_filter);
    } else {
        /* A free pass visits every element even after one failed, so that
         * the later ones' memory is released too. */
        for (i = 0; i < n && (result || direction == XD_FREE); ++i) {
            if (!element_filter(s, elements + (size_t)i * element_size))
                result = 0;
        }
    }
    FACE.leave_level();
    if (direction == XD_FREE)
        release_pointer(array);
    return result;
}

/* ---- References and optional objects -------------------------------------- */

/* A value nests once per level through the caller's filter, so each level
 * costs the stack one frame of the caller's and one of xdr_reference's. The
 * work before and after the object filter runs in helpers that return
 * before it is called, so that only what the level needs after the call
 * stays live in that frame. */
#if defined(_MSC_VER)
#define CORE_NOINLINE __declspec(noinline)
#elif defined(__GNUC__)
#define CORE_NOINLINE __attribute__((noinline))
#else
#define CORE_NOINLINE
#endif

static char level_done_mark;
#define LEVEL_DONE ((void *)&level_done_mark) /* the level succeeded without an object */

/* The object to run the filter on, LEVEL_DONE, or null when the level
 * fails. Too deep a value fails before anything is allocated for it, so
 * that what was decoded above it can still be freed; encoding through a
 * null reference has no object to send. */
static CORE_NOINLINE void *enter_reference(xdr_stream *s, void *object, uint32_t object_size,
                                           xdr_filter object_filter)
{
    void *target = load_pointer(object);
    if (object_filter == NULL)
        return NULL;
    if (target == NULL && s->direction == XD_FREE)
        return LEVEL_DONE;
    if (!FACE.enter_level(s->direction))
        return NULL;
    if (target == NULL) {
        if (s->direction != XD_DECODE || object_size == 0 ||
            (target = allocate(object_size, "xdr_reference")) == NULL) {
            FACE.leave_level();
            return NULL;
        }
        store_pointer(object, target);
    }
    return target;
}

static CORE_NOINLINE norv_bool leave_reference(xdr_stream *s, void *object, norv_bool result)
{
    FACE.leave_level();
    if (s->direction == XD_FREE)
        release_pointer(object);
    return result;
}

/* Both public faces of a level tail-call this one function, so that the
 * level's frame is the same small one whichever way it is reached. */
static CORE_NOINLINE norv_bool nested_level(xdr_stream *s, void *object, uint32_t object_size,
                                            xdr_filter object_filter)
{
    void *target = enter_reference(s, object, object_size, object_filter);
    if (target == NULL || target == LEVEL_DONE)
        return target != NULL;
    return leave_reference(s, object, object_filter(s, target));
}

norv_bool XDR_CORE(reference)(xdr_stream *s, void *object, uint32_t object_size,
                              xdr_filter object_filter)
{
    return nested_level(s, object, object_size, object_filter);
}

/* 1 when the object is present, 0 when absent (on decode the caller's
 * pointer is then dropped, not freed), -1 when the flag did not move. */
static CORE_NOINLINE int presence(xdr_stream *s, void *object)
{
    int32_t present = load_pointer(object) != NULL ? 1 : 0;
    if (!xdr_bool(s, &present))
        return -1;
    if (present == 0)
        store_pointer(object, NULL);
    return present != 0;
}

norv_bool XDR_CORE(optional)(xdr_stream *s, void *object, uint32_t object_size,
                             xdr_filter object_filter)
{
    int present = presence(s, object);
    if (present <= 0)
        return present == 0;
    return nested_level(s, object, object_size, object_filter);
}

/* ---- Discriminated unions ------------------------------------------------- */

/* The arm tables are the caller's records of the xdr_core_arm layout,
 * read field by field. */
norv_bool XDR_CORE(discriminated_union)(xdr_stream *s, void *discriminant, void *body,
                                        const void *arms, xdr_filter default_filter)
{
    const unsigned char *entry = (const unsigned char *)arms;
    int32_t value, arm_value;
    xdr_filter filter;
    if (!xdr_int(s, discriminant))
        return 0;
    memcpy(&value, discriminant, sizeof value);
    for (; entry != NULL; entry += sizeof(xdr_core_arm)) {
        memcpy(&filter, entry + offsetof(xdr_core_arm, filter), sizeof filter);
        if (filter == NULL)
            break;
        memcpy(&arm_value, entry + offsetof(xdr_core_arm, value), sizeof arm_value);
        if (arm_value == value)
            return filter(s, body);
    }
    return default_filter != NULL ? default_filter(s, body) : 0;
}
