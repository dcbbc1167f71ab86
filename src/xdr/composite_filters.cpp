// The library's face of the XDR core (xdr_core.c): its allocator, its
// out-of-memory notice and its nesting bound, and the composite filters of
// the library's own messages on top of the core. Decoding into a null
// pointer allocates zero-filled memory with mem_calloc; the XD_FREE pass of
// the same filter releases it with mem_free.
#include <cstddef>
#include <cstdint>

#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/sys.h"
#include "xdr/xdr.h"
#include "common/xdr_core.h"

namespace norv {
namespace {

static_assert(sizeof(xdr_union_arm) == sizeof(xdr_core_arm) &&
                  offsetof(xdr_union_arm, filter) == offsetof(xdr_core_arm, filter),
              "the arm tables share the core's layout");

// References, optional data and counted arrays nest once per level through
// the caller's filter, which calls back into them for the next level: a
// value from the wire may nest as deep as its bytes allow, and each level
// takes stack. Each thread counts the levels it is inside, and a level is
// refused when the count reaches reference_nesting_limit or when less than
// nesting_stack_margin bytes of the thread's stack are left, whichever
// comes first: the margin holds the deepest level's own filter and the
// stream work below it (a record stream's refill reaches the socket layer).
thread_local uint32_t nesting_depth = 0;

int enter_level(xdr_direction direction)
{
    size_t margin = direction == XD_FREE ? nesting_stack_margin / 4 : nesting_stack_margin;
    if (nesting_depth >= reference_nesting_limit || sys::stack_room() < margin)
        return 0;
    ++nesting_depth;
    return 1;
}

void leave_level() { --nesting_depth; }

void out_of_memory(const char *filter_name) { print_to_stdout("%s: out of memory", filter_name); }

}  // namespace
}  // namespace norv

extern "C" const xdr_core_face norv_lib_face = {
    norv::mem_calloc, norv::mem_free, norv::out_of_memory, norv::enter_level, norv::leave_level,
};

namespace norv {

norv_bool xdr_fixed_opaque(xdr_stream *stream, void *bytes, uint32_t length)
{
    return norv_lib_fixed_opaque(stream, bytes, length);
}

norv_bool xdr_bytes(xdr_stream *stream, void *buffer, uint32_t *length, uint32_t maximum)
{
    return norv_lib_bytes(stream, buffer, length, maximum);
}

norv_bool xdr_string(xdr_stream *stream, void *text, uint32_t maximum)
{
    return norv_lib_string(stream, text, maximum);
}

norv_bool NORV_CALL xdr_unbounded_string(xdr_stream *stream, void *text)
{
    return norv_lib_string(stream, text, 0xFFFFFFFFu);
}

norv_bool xdr_array(xdr_stream *stream, void *array, uint32_t *count, uint32_t maximum,
                    uint32_t element_size, xdr_filter element_filter)
{
    return norv_lib_array(stream, array, count, maximum, element_size, element_filter);
}

norv_bool xdr_reference(xdr_stream *stream, void *object, uint32_t object_size,
                        xdr_filter object_filter)
{
    return norv_lib_reference(stream, object, object_size, object_filter);
}

norv_bool xdr_discriminated_union(xdr_stream *stream, void *discriminant, void *body,
                                  const xdr_union_arm *arms, xdr_filter default_filter)
{
    return norv_lib_discriminated_union(stream, discriminant, body, arms, default_filter);
}

}  // namespace norv

// A null array with elements in it cannot be encoded, decoded in place or
// freed element by element; the filter refuses it instead of handing the
// element filter an address near zero.
norv_bool NORV_CALL xdr_vector(xdr_stream *stream, void *array, uint32_t count,
                               uint32_t element_size, xdr_filter element_filter)
{
    if (array == nullptr && count != 0)
        return 0;
    auto *element = static_cast<char *>(array);
    for (uint32_t i = 0; i < count; ++i, element += element_size) {
        if (!element_filter(stream, element))
            return 0;
    }
    return 1;
}

norv_bool NORV_CALL xdr_pointer(xdr_stream *stream, void *object_pointer, uint32_t object_size,
                                xdr_filter object_filter)
{
    return norv_lib_optional(stream, object_pointer, object_size, object_filter);
}
