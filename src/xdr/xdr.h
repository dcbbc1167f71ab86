// Internal XDR interface: the memory stream, the filters that are not
// exported, and the record-marking stream. The exported filters and the
// stream records are declared in norv.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norv.h"

namespace norv {

// A stream over a caller's buffer; the word variant when buffer is 4-aligned.
void xdr_memory_create(xdr_stream *stream, void *buffer, uint32_t size, xdr_direction direction);

norv_bool NORV_CALL xdr_unsigned32(xdr_stream *stream, void *object);   // uint32_t
norv_bool NORV_CALL xdr_enumeration(xdr_stream *stream, void *object);  // 32-bit enum

norv_bool xdr_fixed_opaque(xdr_stream *stream, void *bytes, uint32_t length);
// buffer: address of a uint8_t* (or char*); length: address of a uint32_t.
norv_bool xdr_bytes(xdr_stream *stream, void *buffer, uint32_t *length, uint32_t maximum);
// text: address of a char*.
norv_bool xdr_string(xdr_stream *stream, void *text, uint32_t maximum);
norv_bool NORV_CALL xdr_unbounded_string(xdr_stream *stream, void *text);
// array: address of the array pointer; count: address of a uint32_t.
// element_size must be at least 1; encoding from a null array with a
// nonzero count fails.
norv_bool xdr_array(xdr_stream *stream, void *array, uint32_t *count, uint32_t maximum,
                    uint32_t element_size, xdr_filter element_filter);
// object: address of the object pointer; encoding through a null one fails.
// References, xdr_pointer and counted arrays nest at most
// reference_nesting_limit levels deep on one thread, and a level is refused
// while less than nesting_stack_margin bytes of the thread's stack are left;
// a deeper value fails in every direction, and a decode allocates nothing
// for it.
inline constexpr uint32_t reference_nesting_limit = 10000;
inline constexpr size_t nesting_stack_margin = 64 * 1024;
norv_bool xdr_reference(xdr_stream *stream, void *object, uint32_t object_size,
                        xdr_filter object_filter);

struct xdr_union_arm {
    int32_t value;
    xdr_filter filter;  // null ends the table
};
norv_bool xdr_discriminated_union(xdr_stream *stream, void *discriminant, void *body,
                                  const xdr_union_arm *arms, xdr_filter default_filter);

// The next count bytes of a decoding stream as 32-bit units in wire order,
// left in place, when the stream already holds them in memory: a memory
// stream over an aligned buffer, or a record stream whose buffer holds them
// within the current fragment. Null otherwise; the caller then decodes
// through the stream's operations. inline_buffer(count) takes them.
const int32_t *xdr_peek(const xdr_stream *stream, uint32_t count);

// Record-marking stream over a byte stream. Callbacks return the count
// moved; the read callback returns at least 1 or -1 on failure (any result
// outside 1..count fails the read), the write callback anything but the
// full count on failure.
using record_io = int32_t (*)(void *transport, void *buffer, int32_t count);
void xdrrec_create(xdr_stream *stream, uint32_t send_size, uint32_t receive_size, void *transport,
                   record_io read_callback, record_io write_callback);
norv_bool xdrrec_mark_end(xdr_stream *stream, norv_bool send_now);
// Discards the record being written. 1 when none of it had been handed to
// the write callback; 0 when a part had (or a write of it failed), so the
// receiver holds the beginning of a record that will never end.
norv_bool xdrrec_drop_record(xdr_stream *stream);
// Sends the records closed and kept in the buffer (xdrrec_mark_end without
// send_now), with no record open behind them: right after
// xdrrec_mark_end or xdrrec_drop_record. 0 when the write failed; the
// records stay buffered then.
norv_bool xdrrec_send_closed(xdr_stream *stream);
norv_bool xdrrec_next_record(xdr_stream *stream);
// Whether received bytes wait in the input buffer, so that reading on needs
// no wait for the connection.
bool xdrrec_input_buffered(const xdr_stream *stream);
// The buffer size a request becomes: below 100 gives 4000, then rounded up to 4.
uint32_t record_buffer_size(uint32_t requested);

}  // namespace norv
