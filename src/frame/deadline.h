// A moment on the monotonic clock by which a piece of work with a time-out
// must end, such as the creation of a client over one transport: each wait
// inside it gets only the time left.
#pragma once

#include <cstdint>

#include "frame/sys.h"
#include "norv.h"

namespace norv {

class deadline {
public:
    // Ends within the time-out from now; a negative one has already ended.
    explicit deadline(const norv_timeval &within)
        : at_ms_(sys::monotonic_ms() + int64_t{within.tv_sec} * 1000 + within.tv_usec / 1000)
    {
    }

    // The time left, (0, 0) once it has passed.
    norv_timeval left() const
    {
        int64_t ms = at_ms_ - sys::monotonic_ms();
        if (ms <= 0)
            return norv_timeval{0, 0};
        return norv_timeval{static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000)};
    }

private:
    int64_t at_ms_;
};

}  // namespace norv
