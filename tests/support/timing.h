// How timing is judged in tests that run on a loaded machine. Every time is
// measured from one start taken before the event that starts the library's
// clock, never as the gap between two events that can each be delayed: a
// late first retransmission makes the gap to the next one short, but never
// makes any retransmission early.
#pragma once

#include <cstdint>

namespace norv_test {

// One tick of the coarsest clock the suites meet: Windows (and Wine) wake
// sleepers and advance their tick count in steps of about 15.6 ms, so a wait
// can end up to one tick before the instant it was asked for.
constexpr int64_t clock_tick_ms = 16;

// The earliest the k-th transmission (k = 0 for the first) may be seen when
// they go out every interval_ms from the first send, taken from a start read
// before the call.
constexpr int64_t earliest_transmission_ms(int64_t k, int64_t interval_ms)
{
    return k == 0 ? 0 : k * interval_ms - clock_tick_ms;
}

}  // namespace norv_test
