// A moment on the monotonic clock by which a piece of work with a time-out
// must end: the creation of a client over one transport, a bounded connect,
// a stream call and its sends, a call in flight. Each wait inside it gets
// only the time left.
#pragma once

#include <cstdint>
#include <limits>

#include "frame/sys.h"
#include "norv.h"

namespace norv {

class deadline {
public:
    // Ends within the time-out from now; a negative one has already ended.
    explicit deadline(const norv_timeval &within)
        : at_ms_(sys::monotonic_ms() + int64_t{within.tv_sec} * 1000 + within.tv_usec / 1000)
    {}

    // Ends milliseconds from now.
    static deadline after_ms(int64_t milliseconds)
    {
        return deadline(sys::monotonic_ms() + milliseconds);
    }
    // Never ends: the work waits as long as its peer takes.
    static constexpr deadline never() { return deadline(std::numeric_limits<int64_t>::max()); }

    bool is_never() const { return at_ms_ == std::numeric_limits<int64_t>::max(); }
    int64_t at_ms() const { return at_ms_; }
    bool passed(int64_t now_ms) const { return !is_never() && now_ms >= at_ms_; }
    bool passed() const { return !is_never() && sys::monotonic_ms() >= at_ms_; }

    // The time left, (0, 0) once it has passed.
    norv_timeval left() const
    {
        int64_t ms = at_ms_ - sys::monotonic_ms();
        if (ms <= 0)
            return norv_timeval{0, 0};
        return norv_timeval{static_cast<int32_t>(ms / 1000),
                            static_cast<int32_t>(ms % 1000 * 1000)};
    }

    // The time left in milliseconds for one wait: -1 (no limit) when the
    // deadline never ends, 0 once it has passed, at most INT32_MAX.
    int left_ms() const
    {
        if (is_never())
            return -1;
        int64_t ms = at_ms_ - sys::monotonic_ms();
        if (ms <= 0)
            return 0;
        return ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int>(ms);
    }

    friend bool operator<(const deadline &a, const deadline &b) { return a.at_ms_ < b.at_ms_; }

private:
    explicit constexpr deadline(int64_t at_ms) : at_ms_(at_ms) {}

    int64_t at_ms_;
};

}  // namespace norv
