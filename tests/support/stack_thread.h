// Runs a function on a thread of its own with a stack of a given size, for
// tests that must show how deep a recursion fits on a small stack (the
// Windows default is 1 MiB).
#pragma once

#include <cstddef>
#include <functional>

namespace norv_test {

// The stack that Windows gives a thread by default, 1 MiB, for tests of how
// deep a recursion fits. Unoptimised and sanitizer builds take several times
// as much stack per call, so they get 8 MiB: the figure holds for the
// optimised builds that are shipped.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline constexpr size_t default_thread_stack = size_t{1} << 20;
#else
inline constexpr size_t default_thread_stack = size_t{8} << 20;
#endif

// Runs work on a new thread whose stack reserve is stack_bytes and waits
// for it; false when no such thread could be made.
bool run_with_stack(size_t stack_bytes, const std::function<void()> &work);

}  // namespace norv_test
