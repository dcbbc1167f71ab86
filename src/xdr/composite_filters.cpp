// The composite filters: fixed opaque data, counted byte strings, strings,
// fixed and counted arrays, references, optional objects and discriminated
// unions. Decoding into a null pointer allocates zero-filled memory with
// mem_calloc; the XD_FREE pass of the same filter releases it with mem_free.
#include <cstdint>
#include <cstring>

#include "frame/alloc.h"
#include "frame/diag.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

constexpr uint32_t max_u32 = 0xFFFFFFFFu;

// The caller's pointers are of its own types (a struct node ** reaches us
// as void *), so they are read and written as bytes rather than through a
// pointer of another type.
void *load_pointer(const void *address)
{
    void *pointer;
    std::memcpy(&pointer, address, sizeof pointer);
    return pointer;
}

void store_pointer(void *address, void *pointer) { std::memcpy(address, &pointer, sizeof pointer); }

// Every pointer a decode allocates is stored in the caller's record before
// the filter that fills it runs, so a free pass after a failed decode finds
// and releases it.
void *allocate_into(void *address, size_t size, const char *filter_name)
{
    void *block = mem_calloc(size, 1);
    if (block == nullptr) {
        print_to_stdout("%s: out of memory", filter_name);
        return nullptr;
    }
    store_pointer(address, block);
    return block;
}

void release_from(void *address)
{
    mem_free(load_pointer(address));
    store_pointer(address, nullptr);
}

// A null array with elements in it cannot be encoded, decoded in place or
// freed element by element; the filters refuse it instead of handing the
// element filter an address near zero.
bool null_with_elements(const void *array, uint32_t count) { return array == nullptr && count != 0; }

// References and optional data nest once per level through the caller's
// filter, which calls back into them for the next level: a value from the
// wire may nest as deep as its bytes allow, and each level takes stack.
// Each thread counts the levels it is inside, so that a value deeper than
// reference_nesting_limit fails instead of running the stack out.
thread_local uint32_t reference_depth = 0;

// One level of a reference costs one small frame of the library besides
// the caller's filter, so that the bound fits a 1 MiB stack: the work
// before and after the object filter runs in helpers that return before it
// is called, and only what the level needs after the call stays live.
struct level {
    void *target;   // the object to run the filter on; null or level_done: none
    void *release;  // the caller's pointer to free after an XD_FREE pass, or null
};
char level_done_mark;
void *const level_done = &level_done_mark;  // the level succeeded without an object

[[gnu::noinline]] level enter_level(xdr_stream *stream, void *object, uint32_t object_size)
{
    void *target = load_pointer(object);
    xdr_direction direction = stream->direction;
    if (target == nullptr && direction == XD_FREE)
        return {level_done, nullptr};
    // Too deep a value fails here, before anything is allocated for it, so
    // that what was decoded above it can still be freed.
    if (reference_depth >= reference_nesting_limit)
        return {nullptr, nullptr};
    if (target == nullptr) {
        // Encoding through a null reference has no object to send.
        if (direction != XD_DECODE)
            return {nullptr, nullptr};
        if ((target = allocate_into(object, object_size, "xdr_reference")) == nullptr)
            return {nullptr, nullptr};
    }
    ++reference_depth;
    return {target, direction == XD_FREE ? object : nullptr};
}

// The optional object's flag first: absent ends the level (on decode the
// caller's pointer is dropped unfreed).
[[gnu::noinline]] level enter_optional(xdr_stream *stream, void *object_pointer, uint32_t object_size)
{
    int32_t present = load_pointer(object_pointer) != nullptr ? 1 : 0;
    if (!xdr_bool(stream, &present))
        return {nullptr, nullptr};
    if (present == 0) {
        store_pointer(object_pointer, nullptr);
        return {level_done, nullptr};
    }
    return enter_level(stream, object_pointer, object_size);
}

[[gnu::noinline]] void leave_level(void *release)
{
    --reference_depth;
    if (release != nullptr)
        release_from(release);
}

inline norv_bool run_level(xdr_stream *stream, level entered, xdr_filter object_filter)
{
    if (entered.target == nullptr || entered.target == level_done)
        return entered.target != nullptr;
    norv_bool result = object_filter(stream, entered.target);
    leave_level(entered.release);
    return result;
}

}  // namespace

norv_bool xdr_fixed_opaque(xdr_stream *stream, void *bytes, uint32_t length)
{
    static constexpr unsigned char zeros[4] = {0, 0, 0, 0};
    if (length == 0)
        return 1;
    uint32_t padding = (4 - length % 4) % 4;
    switch (stream->direction) {
    case XD_DECODE: {
        // Padding is read into a local scratch area and never looked at.
        unsigned char scratch[4];
        if (bytes == nullptr || !stream->ops->get_bytes(stream, bytes, length))
            return 0;
        return padding == 0 || stream->ops->get_bytes(stream, scratch, padding);
    }
    case XD_ENCODE:
        if (bytes == nullptr || !stream->ops->put_bytes(stream, bytes, length))
            return 0;
        return padding == 0 || stream->ops->put_bytes(stream, zeros, padding);
    case XD_FREE:
        return 1;
    default:
        return 0;
    }
}

norv_bool xdr_bytes(xdr_stream *stream, void *buffer, uint32_t *length, uint32_t maximum)
{
    // A decoded length lands in the caller's field before it is checked.
    if (!xdr_u_int(stream, length))
        return 0;
    uint32_t count = *length;
    xdr_direction direction = stream->direction;
    if (count > maximum && direction != XD_FREE)
        return 0;
    void *bytes = load_pointer(buffer);
    switch (direction) {
    case XD_DECODE:
        if (count == 0)
            return 1;
        if (bytes == nullptr && (bytes = allocate_into(buffer, count, "xdr_bytes")) == nullptr)
            return 0;
        return xdr_fixed_opaque(stream, bytes, count);
    case XD_ENCODE:
        return xdr_fixed_opaque(stream, bytes, count);
    default:  // XD_FREE; any other direction failed in xdr_u_int
        if (bytes != nullptr)
            release_from(buffer);
        return 1;
    }
}

norv_bool xdr_string(xdr_stream *stream, void *text, uint32_t maximum)
{
    auto *string = static_cast<char *>(load_pointer(text));
    xdr_direction direction = stream->direction;
    uint32_t length = 0;
    if (direction == XD_FREE || direction == XD_ENCODE) {
        if (string == nullptr)
            return direction == XD_FREE;
        size_t measured = std::strlen(string);
        if (measured >= max_u32)
            return 0;
        length = static_cast<uint32_t>(measured);
    }
    if (!xdr_u_int(stream, &length))
        return 0;
    // The maximum holds in every direction: a free pass with a smaller
    // maximum than the string's length leaves the string alone.
    if (length > maximum || length == max_u32)
        return 0;
    switch (direction) {
    case XD_DECODE:
        if (string == nullptr &&
            (string = static_cast<char *>(allocate_into(text, size_t{length} + 1, "xdr_string"))) ==
                nullptr)
            return 0;
        string[length] = '\0';
        return xdr_fixed_opaque(stream, string, length);
    case XD_ENCODE:
        return xdr_fixed_opaque(stream, string, length);
    default:  // XD_FREE
        release_from(text);
        return 1;
    }
}

norv_bool NORV_CALL xdr_unbounded_string(xdr_stream *stream, void *text)
{
    return xdr_string(stream, text, max_u32);
}

norv_bool xdr_array(xdr_stream *stream, void *array, uint32_t *count, uint32_t maximum,
                    uint32_t element_size, xdr_filter element_filter)
{
    if (!xdr_u_int(stream, count))
        return 0;
    uint32_t n = *count;
    xdr_direction direction = stream->direction;
    // An element size of 0 describes no array at all and is refused in
    // every direction (it would also divide by zero below).
    if (element_size == 0)
        return 0;
    if (direction != XD_FREE && (n > maximum || max_u32 / element_size < n))
        return 0;
    auto *elements = static_cast<char *>(load_pointer(array));
    if (elements == nullptr) {
        // Nothing to free, or no elements to move; a decode of 0 elements
        // leaves the pointer null.
        if (direction == XD_FREE || n == 0)
            return 1;
        if (direction == XD_ENCODE)
            return 0;
        elements = static_cast<char *>(allocate_into(array, size_t{n} * element_size, "xdr_array"));
        if (elements == nullptr)
            return 0;
    }
    norv_bool result = 1;
    for (uint32_t i = 0; i < n && result; ++i)
        result = element_filter(stream, elements + size_t{i} * element_size);
    if (direction == XD_FREE)
        release_from(array);
    return result;
}

norv_bool xdr_reference(xdr_stream *stream, void *object, uint32_t object_size,
                        xdr_filter object_filter)
{
    return run_level(stream, enter_level(stream, object, object_size), object_filter);
}

norv_bool xdr_discriminated_union(xdr_stream *stream, void *discriminant, void *body,
                                  const xdr_union_arm *arms, xdr_filter default_filter)
{
    if (!xdr_enumeration(stream, discriminant))
        return 0;
    int32_t value;
    std::memcpy(&value, discriminant, sizeof value);
    for (const xdr_union_arm *arm = arms; arm != nullptr && arm->filter != nullptr; ++arm) {
        if (arm->value == value)
            return arm->filter(stream, body);
    }
    if (default_filter != nullptr)
        return default_filter(stream, body);
    return 0;
}

}  // namespace norv

norv_bool NORV_CALL xdr_vector(xdr_stream *stream, void *array, uint32_t count, uint32_t element_size,
                               xdr_filter element_filter)
{
    if (norv::null_with_elements(array, count))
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
    return norv::run_level(stream, norv::enter_optional(stream, object_pointer, object_size), object_filter);
}
