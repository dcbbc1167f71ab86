// The allocation-failure sweep of the tests and its checks: the allocator
// hook's window, a census of the library's sockets, the process's open
// descriptors and LeakSanitizer's view of the heap.
#include "support/failure_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "frame/alloc.h"

#if defined(__SANITIZE_ADDRESS__)
#define NORV_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested because a compiler without __has_feature could not parse it inside a
// combined condition.
#define NORV_TEST_LSAN 1
#endif
#endif
#if defined(NORV_TEST_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace sys = norv::sys;

namespace norv_test {

// Words a plan for traces and failure messages: fail_at 3 with fail_rest set reads "allocation 3
// and every later one failing".
std::string describe(const failure_plan &plan)
{
    if (!plan.failing())
        return "no allocation failing";
    return "allocation " + std::to_string(plan.fail_at) +
           (plan.fail_rest ? " and every later one" : "") + " failing";
}

// The starting count is taken before the failure is armed, so the window reports only allocations
// made since it opened.
failure_window::failure_window(const failure_plan &plan) : start_(norv::mem_allocation_count())
{
    norv::mem_set_failure(plan.fail_at, plan.fail_rest);
}

// Disarms the hook even when a scenario leaves early, so a planned failure does not reach the code
// that follows.
failure_window::~failure_window() { close(); }

uint64_t failure_window::so_far() const
{
    // Once closed, the window answers with the frozen total, so later allocations do not change
    // it.
    return open_ ? norv::mem_allocation_count() - start_ : made_;
}

uint64_t failure_window::close()
{
    // A second close, such as the destructor's after an explicit one, changes nothing and returns
    // the same total.
    if (open_) {
        made_ = norv::mem_allocation_count() - start_;
        norv::mem_set_failure(0, false);
        open_ = false;
    }
    return made_;
}

namespace {

// The sockets the library opened and has not closed. Closes of other
// sockets (a peer's accepted connections, say) are not the library's.
std::mutex census_lock;
std::set<sys::socket_t> census_open_sockets;
int census_opened = 0;
int census_closed = 0;
// The socket calls in force before the census, to which both wrappers forward. Like the counters
// it is shared by the whole process, so two censuses at once would mix.
sys::socket_calls saved_calls;

sys::socket_t census_open(int family, int type, int protocol)
{
    sys::socket_t s = saved_calls.open(family, type, protocol);
    // A failed open is not counted, since there is nothing to close later.
    if (s != sys::invalid_socket) {
        std::lock_guard<std::mutex> hold(census_lock);
        census_open_sockets.insert(s);
        ++census_opened;
    }
    return s;
}

int census_close(sys::socket_t s)
{
    {
        std::lock_guard<std::mutex> hold(census_lock);
        // The entry goes before the real close. Once closed, the number may be reused by an open
        // in another thread, and erasing it then would remove the new socket's entry.
        if (census_open_sockets.erase(s) != 0)
            ++census_closed;
    }
    return saved_calls.close(s);
}

}  // namespace

socket_census::socket_census()
{
    reset();
    // Must be saved before the wrappers are installed; afterwards the table would hold the
    // wrappers, and they would call themselves.
    saved_calls = sys::calls();
    calls_.set(&sys::socket_calls::open, census_open).set(&sys::socket_calls::close, census_close);
}

socket_census::~socket_census() = default;

void socket_census::reset()
{
    std::lock_guard<std::mutex> hold(census_lock);
    // Sockets still open at this point are forgotten, so closing them later does not count and
    // closed cannot exceed opened.
    census_open_sockets.clear();
    census_opened = 0;
    census_closed = 0;
}

int socket_census::opened() const
{
    std::lock_guard<std::mutex> hold(census_lock);
    return census_opened;
}

int socket_census::closed() const
{
    std::lock_guard<std::mutex> hold(census_lock);
    return census_closed;
}

int open_descriptors()
{
#if defined(_WIN32)
    // Windows has no such list; under Wine the path shows the Unix
    // process's own descriptors, which are not the program's sockets.
    return -1;
#else
    std::error_code error;
    // The error_code form turns an unreadable /proc into -1 instead of an exception.
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    if (error)
        return -1;
    int count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return -1;
        ++count;
    }
    return count - 1;  // the directory stream's own descriptor
#endif
}

// Polls every 5 ms while the count is too high, as other threads may still be closing descriptors.
// It returns the last count even when time runs out, so the caller must compare it. A result of -1
// is not above a nonnegative expected value and returns at once.
int open_descriptors_settled(int expected, int wait_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    int count = open_descriptors();
    while (count > expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = open_descriptors();
    }
    return count;
}

bool leak_check_available()
{
#if defined(NORV_TEST_LSAN)
    return true;
#else
    return false;
#endif
}

bool blocks_leaked()
{
#if defined(NORV_TEST_LSAN)
    // The recoverable check reports leaks and lets the process go on, so it can run after each
    // scenario. Without the sanitizer the answer is false, which leak_check_available tells apart
    // from a real result.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

captured_output::captured_output()
{
    // Text already buffered must reach the real streams first, or it would end up in the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

captured_output::~captured_output() { finish(); }

void captured_output::finish()
{
    if (!capturing_)
        return;
    // Cleared so that the destructor does not collect a second time after an explicit finish.
    capturing_ = false;
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
}

// Runs the scenario once without failures to count its allocations, then twice for each: that one
// failing alone, then with all later ones too. Three allocations mean 1 + 6 runs. The scenario
// must return its count and be repeatable.
uint64_t sweep_allocation_failures(const char *name,
                                   const std::function<uint64_t(const failure_plan &)> &scenario)
{
    uint64_t points = 0;
    {
        SCOPED_TRACE(std::string(name) + ", " + describe({}));
        points = scenario({});
    }
    // With zero points the loop below would test nothing and still pass.
    EXPECT_GT(points, 0u) << name << ": the scenario allocates nothing";
    EXPECT_FALSE(blocks_leaked()) << name << ": leak without any failure";
    for (uint64_t n = 1; n <= points; ++n) {
        for (bool rest : {false, true}) {
            failure_plan plan{n, rest};
            SCOPED_TRACE(std::string(name) + ", " + describe(plan));
            // The count from a failing run is ignored, since the failure may cut it short.
            scenario(plan);
            // Later runs would probably repeat a fatal failure, so the sweep stops at the first.
            if (testing::Test::HasFatalFailure())
                return points;
            // A leak is reported once, at the first run that shows it.
            if (blocks_leaked()) {
                ADD_FAILURE() << name << ": blocks leaked after " << describe(plan);
                return points;
            }
        }
    }
    std::printf("%s: %llu allocation points, %llu failing runs%s\n", name,
                static_cast<unsigned long long>(points),
                static_cast<unsigned long long>(points * 2),
                leak_check_available() ? ", each leak-checked" : " (no leak check in this build)");
    return points;
}

}  // namespace norv_test
