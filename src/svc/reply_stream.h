// An encoding XDR stream that appends to a byte vector, growing it up to a
// bound, so that a reply of any size up to the bound is encoded in one pass
// without knowing its size first.
#pragma once

#include <cstdint>
#include <vector>

#include "norv.h"

namespace norv::svc {

struct reply_stream {
    xdr_stream stream;  // first, so the stream's address is the record's
    std::vector<uint8_t> *out;
    size_t start;     // offset in out where this stream's position 0 lies
    size_t position;  // absolute offset of the next byte
    size_t limit;     // absolute offset the stream may not pass
};

// Starts a stream appending to out; at most bound bytes.
void reply_stream_open(reply_stream *r, std::vector<uint8_t> *out, uint32_t bound);
// Bytes written through the stream.
size_t reply_stream_length(const reply_stream *r);

}  // namespace norv::svc
