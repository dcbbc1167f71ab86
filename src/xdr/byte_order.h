// Conversion of 32-bit units between host order and the big-endian order of
// XDR. Written with shifts so that the compiler reduces each to one byte-swap
// instruction (or to nothing on a big-endian host).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace norv {

constexpr uint32_t swap_bytes32(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

constexpr uint32_t host_to_big(uint32_t value)
{
    if constexpr (std::endian::native == std::endian::big)
        return value;
    else
        return swap_bytes32(value);
}

constexpr uint32_t big_to_host(uint32_t value) { return host_to_big(value); }

// Unaligned-safe load and store of one big-endian unit; memcpy of a constant
// 4 bytes compiles to a single move.
inline uint32_t load_big32(const void *where)
{
    uint32_t unit;
    std::memcpy(&unit, where, sizeof unit);
    return big_to_host(unit);
}

inline void store_big32(void *where, uint32_t value)
{
    uint32_t unit = host_to_big(value);
    std::memcpy(where, &unit, sizeof unit);
}

}  // namespace norv
