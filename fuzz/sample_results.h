// A result record built from every composite filter an application combines
// (a bounded string, a byte string, a counted array, an array of strings, an
// optional linked list, a fixed vector and integer fields), with its filter,
// so that the fuzz targets decode untrusted results the way a stub would.
#pragma once

#include <cstdint>
#include <vector>

#include "norv.h"

namespace norv_fuzz {

inline constexpr uint32_t sample_text_max = 64;
inline constexpr uint32_t sample_blob_max = 512;
inline constexpr uint32_t sample_numbers_max = 100;
inline constexpr uint32_t sample_names_max = 16;
inline constexpr uint32_t sample_name_max = 255;  // each name and label
inline constexpr int sample_list_max = 64;        // longest list the filter follows

struct sample_node {
    int32_t value;
    char *label;        // string<255>
    sample_node *next;  // optional
};

struct sample_results {
    char *text;  // string<64>; may be a caller's buffer of sample_text_max + 1 bytes
    uint8_t *blob;
    uint32_t blob_length;  // opaque<512>
    int32_t *numbers;
    uint32_t number_count;  // int<100>
    char **names;
    uint32_t name_count;  // string<255> names<16>
    sample_node *list;    // optional list
    int16_t fixed[3];     // short[3]
    int32_t flag;         // bool
    uint8_t ch;           // unsigned char
};

// Which fields travel: one bit per field in the order above (text, blob,
// numbers, names, list); the fixed vector and the integers always do.
void set_sample_shape(uint32_t shape);

norv_bool NORV_CALL xdr_sample_results(xdr_stream *stream, void *object);

// Encodes decoded results (which must fit in the consumed bytes they were
// decoded from), decodes that encoding into a fresh record and encodes it
// again: both encodings must be equal. Checks the bounds of every decoded
// field on the way.
void check_round_trip(const sample_results &decoded, size_t consumed);

// After an XD_FREE pass every pointer the decode may have set is null.
void check_released(const sample_results &results);

}  // namespace norv_fuzz
