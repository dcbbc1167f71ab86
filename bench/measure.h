// Timing helpers of the benchmark: a loop of calls run for a fixed time with
// the process CPU time it took, the same over several threads that each
// own their client, and medians.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "bench_os.h"

namespace bench {

struct sample {
    bool ok = false;
    uint64_t calls = 0;
    double seconds = 0;
    double cpu_seconds = 0;

    double per_second() const { return seconds > 0 ? double(calls) / seconds : 0; }
    double cpu_us_per_call() const { return calls > 0 ? cpu_seconds * 1e6 / double(calls) : 0; }
};

// Calls call() (which returns false on a failed exchange) for about the
// given time; the clock is read every few calls so that reading it costs
// nothing next to a round trip.
template <class Call>
sample run_for(double seconds, Call &&call)
{
    sample s;
    double cpu_start = process_cpu_seconds();
    double start = now_seconds();
    double end = start + seconds;
    double now = start;
    do {
        for (int i = 0; i < 8; ++i) {
            if (!call())
                return s;
            ++s.calls;
        }
        now = now_seconds();
    } while (now < end);
    s.seconds = now - start;
    s.cpu_seconds = process_cpu_seconds() - cpu_start;
    s.ok = true;
    return s;
}

// A per-thread call loop: made inside its thread (so that a client is
// created, used and destroyed by one thread), returning the call to repeat
// or an empty function when the client cannot be made.
using call_maker = std::function<std::function<bool()>()>;

// Runs n threads, each calling its own client, for about the given time,
// and gives the aggregate count over the common interval. thread_exit runs
// at the end of each thread (the library's per-thread release).
sample run_threads(int n, double seconds, const call_maker &make, void (*thread_exit)());

double median(std::vector<double> values);

}  // namespace bench
