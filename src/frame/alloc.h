// The library's allocator seam. Every heap block the library takes comes
// from mem_calloc and goes back through mem_free, which are the C runtime's
// calloc and free (on Windows msvcrt's, shared with host programs). Test
// builds may install a hook that makes chosen allocations fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norv {

void *mem_calloc(size_t count, size_t size);
void mem_free(void *block);
// A copy of text in a mem_calloc block, or null.
char *mem_strdup(const char *text);
// The error number recorded for a failed allocation, everywhere: the
// runtime's ENOMEM (12).
int out_of_memory_code();

// Test hook: the allocation numbered fail_at (counting from 1 after the
// hook is set) and every later one fail when fail_all_after is true;
// fail_at 0 removes the hook. Also counts allocations for tests and
// benchmarks.
void mem_set_failure(uint64_t fail_at, bool fail_all_after);
uint64_t mem_allocation_count();

}  // namespace norv
