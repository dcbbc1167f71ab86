// Allocation-failure sweeps: a scenario runs once to count the library's
// allocations, then once for each of them with that allocation failing
// (alone, and with every later one failing too). After every run the sweep
// looks for blocks nothing points to any more (LeakSanitizer, in the builds
// that have it); scenarios count the sockets the library opened and closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "frame/sys.h"
#include "support/socket_override.h"

namespace norv_test {

// One run: fail_at 0 fails nothing; otherwise the allocation of that number
// (counting from 1 in the scenario's window) fails, and with fail_rest every
// later one too.
struct failure_plan {
    uint64_t fail_at = 0;
    bool fail_rest = false;
    bool failing() const { return fail_at != 0; }
};
std::string describe(const failure_plan &plan);

// Arms the allocator hook for the part of a scenario under test.
class failure_window {
public:
    explicit failure_window(const failure_plan &plan);
    ~failure_window();
    failure_window(const failure_window &) = delete;
    failure_window &operator=(const failure_window &) = delete;
    // The allocations made in the window so far.
    uint64_t so_far() const;
    // Disarms; the allocations made in the window.
    uint64_t close();

private:
    uint64_t start_;
    uint64_t made_ = 0;
    bool open_ = true;
};

// Counts the sockets the library opens through the socket table while it
// lives, and the closes of those sockets (the table's other entries are
// left as they are). The table is shared with every thread, so a census is
// made before any peer thread starts and ends after they have stopped;
// reset() starts a new count in between.
class socket_census {
public:
    socket_census();
    ~socket_census();
    socket_census(const socket_census &) = delete;
    socket_census &operator=(const socket_census &) = delete;
    void reset();
    int opened() const;
    int closed() const;
    int still_open() const { return opened() - closed(); }

private:
    socket_override calls_;
};

// Open descriptors of the process (/proc/self/fd on Linux), or -1 where the
// system cannot list them (Windows). Peers close their side of a connection on their own
// time, so the second form waits (up to wait_ms) for the count to drop to
// at most expected and returns the last count.
int open_descriptors();
int open_descriptors_settled(int expected, int wait_ms);

// Whether LeakSanitizer is in the build; when it is, whether it finds
// blocks that nothing reachable points to.
bool leak_check_available();
bool blocks_leaked();

// The standard output and error written while it lives.
class captured_output {
public:
    captured_output();
    ~captured_output();
    captured_output(const captured_output &) = delete;
    captured_output &operator=(const captured_output &) = delete;
    void finish();
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    bool capturing_ = true;
    std::string out_, err_;
};

// Runs the scenario without failures (it returns the allocations of its
// window), then for every allocation of that run, alone and with the rest;
// a leak check follows each run. Returns the number of allocation points;
// the scenario itself checks each run's outcome.
uint64_t sweep_allocation_failures(const char *name,
                                   const std::function<uint64_t(const failure_plan &)> &scenario);

}  // namespace norv_test
