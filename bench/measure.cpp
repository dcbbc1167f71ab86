// Threads that start together on a flag, call until a second flag, and
// report their counts; and the median.
#include "measure.h"

#include <chrono>

namespace bench {

// Measures the total call rate of n threads over one shared interval. Each thread builds its own
// call through make, reports ready and yields until go, so setup stays outside the timing. The
// starting thread then takes its readings, opens the gate, sleeps, raises stop, joins and adds up
// the counts. A failure in one thread clears ok but does not stop the others.
sample run_threads(int n, double seconds, const call_maker &make, void (*thread_exit)())
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<uint64_t> counts(static_cast<size_t>(n), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            {
                // Lives in an inner block so that the call, and whatever it owns, is destroyed
                // before thread_exit runs.
                std::function<bool()> call = make();
                if (!call)
                    failed = true;
                // Counted even when make gave an empty function; otherwise the wait for n ready
                // threads would never end.
                ready.fetch_add(1);
                while (!go.load())
                    std::this_thread::yield();
                uint64_t done = 0;
                if (call) {
                    while (!stop.load(std::memory_order_relaxed)) {
                        if (!call()) {
                            failed = true;
                            break;
                        }
                        ++done;
                    }
                }
                // Each thread writes only its own slot, and the sum is taken after the joins, so
                // no lock is needed.
                counts[static_cast<size_t>(i)] = done;
            }
            if (thread_exit != nullptr)
                thread_exit();
        });
    }
    while (ready.load() < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sample s;
    double cpu_start = process_cpu_seconds();
    double start = now_seconds();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    s.seconds = now_seconds() - start;
    for (auto &t : threads)
        t.join();
    s.cpu_seconds = process_cpu_seconds() - cpu_start;
    for (uint64_t c : counts)
        s.calls += c;
    s.ok = !failed;
    return s;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // For sorted 1, 2, 4, 10 this averages the two middle values, giving 3.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
