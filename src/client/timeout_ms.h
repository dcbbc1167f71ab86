// Conversion of a call's timeval into the milliseconds a wait is given. The
// sum is formed in 64 bits and clamped to the signed 32-bit range, so that
// long time-outs wait long instead of wrapping into short or negative ones.
#pragma once

#include <cstdint>
#include <limits>

#include "norv.h"

namespace norv {

inline int32_t timeout_ms(const norv_timeval &tv)
{
    int64_t ms = int64_t{tv.tv_sec} * 1000 + int64_t{tv.tv_usec} / 1000;
    if (ms > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (ms < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(ms);
}

}  // namespace norv
