// The allocator seam: the C runtime's calloc and free, with a test hook that
// fails a chosen allocation and a counter of allocations made.
#include "frame/alloc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace norv {
namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> fail_at{0};     // 0: no failure armed
std::atomic<uint64_t> armed_base{0};  // allocation count when the hook was set
std::atomic<bool> fail_rest{false};

}  // namespace

void *mem_calloc(size_t count, size_t size)
{
    uint64_t n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t at = fail_at.load(std::memory_order_relaxed);
    if (at != 0) {
        uint64_t nth = n - armed_base.load(std::memory_order_relaxed);
        if (nth == at || (fail_rest.load(std::memory_order_relaxed) && nth > at))
            return nullptr;
    }
    return std::calloc(count, size);
}

void mem_free(void *block) { std::free(block); }

char *mem_strdup(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    char *copy = static_cast<char *>(mem_calloc(length + 1, 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

void mem_set_failure(uint64_t at, bool fail_all_after)
{
    armed_base.store(allocations.load(std::memory_order_relaxed), std::memory_order_relaxed);
    fail_rest.store(fail_all_after, std::memory_order_relaxed);
    fail_at.store(at, std::memory_order_relaxed);
}

uint64_t mem_allocation_count() { return allocations.load(std::memory_order_relaxed); }

int out_of_memory_code() { return ENOMEM; }

}  // namespace norv
