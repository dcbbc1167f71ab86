// Runs a function on a thread of its own with a stack of a given size, for
// tests that must show how deep a recursion fits on a small stack (the
// Windows default is 1 MiB).
#pragma once

#include <cstddef>
#include <functional>

namespace norv_test {

// Runs work on a new thread whose stack reserve is stack_bytes and waits
// for it; false when no such thread could be made.
bool run_with_stack(size_t stack_bytes, const std::function<void()> &work);

}  // namespace norv_test
