// The wrapped calloc and free behind alloc_watch. A watch is one at a time;
// a spin lock (no memory, no system call) makes the counts safe against
// threads the code under test might start, and the flag, set while the lock
// is held, keeps the set's own allocations out. Nothing here is
// thread_local: mingw's emulated thread-local storage allocates through
// calloc itself.
#include "alloc_watch.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <unordered_set>

extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void __real_free(void *block);

namespace {

// Everything the wrappers touch before a watch opens is constant-initialized
// and takes no memory: the C runtime and its threads library call calloc
// before this file's constructors run, and while they set up locks.
std::atomic_flag lock = ATOMIC_FLAG_INIT;
std::atomic<bool> open{false};
std::atomic<bool> inside{false};
std::unordered_set<void *> *blocks = nullptr;  // made by the first watch, never freed
uint64_t request_count = 0;
uint64_t largest_request = 0;
uint64_t failing_request = 0;  // 0: none
bool failing_rest = false;

struct held {
    held()
    {
        while (lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~held() { lock.clear(std::memory_order_release); }
};

}  // namespace

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    if (!open.load() || inside.load())
        return __real_calloc(count, size);
    held guard;
    inside = true;
    uint64_t number = ++request_count;
    uint64_t bytes = size != 0 && count > std::numeric_limits<uint64_t>::max() / size
                         ? std::numeric_limits<uint64_t>::max()
                         : uint64_t(count) * size;
    if (bytes > largest_request)
        largest_request = bytes;
    void *block = nullptr;
    if (!(failing_request != 0 &&
          (number == failing_request || (failing_rest && number > failing_request)))) {
        block = __real_calloc(count, size);
        if (block)
            blocks->insert(block);
    }
    inside = false;
    return block;
}

extern "C" void __wrap_free(void *block)
{
    if (block && open.load() && !inside.load()) {
        held guard;
        inside = true;
        blocks->erase(block);
        inside = false;
    }
    __real_free(block);
}

namespace norv_test {

alloc_watch::alloc_watch(uint64_t fail_at, bool fail_rest)
{
    held guard;
    inside = true;
    if (!blocks)
        blocks = new std::unordered_set<void *>();
    blocks->clear();
    inside = false;
    request_count = 0;
    largest_request = 0;
    failing_request = fail_at;
    failing_rest = fail_rest;
    open = true;
}

alloc_watch::~alloc_watch()
{
    held guard;
    open = false;
}

uint64_t alloc_watch::requests() const { return request_count; }
uint64_t alloc_watch::largest() const { return largest_request; }
size_t alloc_watch::live() const { return blocks->size(); }

bool alloc_watch_works()
{
    // Through a volatile pointer, so that the compiler cannot drop the pair.
    static void *volatile block;
    alloc_watch watch;
    block = std::calloc(1, 8);
    bool seen = watch.requests() == 1 && watch.live() == 1;
    std::free(block);
    return seen && watch.live() == 0;
}

}  // namespace norv_test
