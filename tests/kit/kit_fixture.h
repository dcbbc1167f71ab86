// What the kit's tests share: memory streams over byte vectors written as
// hexadecimal text, and the kit's allocation watch (the kit's test build
// counts its allocations, the blocks still live and the largest request).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kit_test_hooks.h"
#include "norv_kit.h"
#include "support/hex_bytes.h"

namespace kit_test {

using norv_test::bytes;
using norv_test::hex;

// A memory stream over a copy of some bytes (decode) or over a buffer of a
// given size (encode). The buffer starts one byte past an aligned address
// when odd is set, since the kit's stream takes any address.
struct wire {
    alignas(8) unsigned char storage[1024 + 1];
    unsigned char *buffer;
    xdr_stream stream;

    explicit wire(const bytes &input, bool odd = false) : buffer(storage + (odd ? 1 : 0))
    {
        if (!input.empty())
            std::memcpy(buffer, input.data(), input.size());
        xdrmem_create(&stream, buffer, static_cast<uint32_t>(input.size()), XD_DECODE);
    }
    explicit wire(uint32_t size = 1024, bool odd = false) : buffer(storage + (odd ? 1 : 0))
    {
        std::memset(storage, 0xEE, sizeof storage);
        xdrmem_create(&stream, buffer, size, XD_ENCODE);
    }
    xdr_stream *get() { return &stream; }
    bytes written() { return bytes(buffer, buffer + xdr_getpos(&stream)); }
};

// Blocks of the kit still live: a test notes the count before and checks
// that it is back after its free passes.
inline long live_blocks() { return kit_watch()->live; }

// Watches the kit's allocations for a scope, failing none unless asked.
struct watch_scope {
    explicit watch_scope(uint64_t fail_at = 0, bool fail_rest = false)
    {
        kit_watch_reset(fail_at, fail_rest ? 1 : 0);
    }
    ~watch_scope() { kit_watch_reset(0, 0); }
    uint64_t requests() const { return kit_watch()->requests; }
    size_t largest() const { return kit_watch()->largest; }
};

}  // namespace kit_test
