// The wrapped calloc and free behind alloc_watch. A watch is one at a time;
// the lock makes the counts safe against threads the code under test might
// start, and the per-thread flag keeps the set's own allocations out.
#include "alloc_watch.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <unordered_set>

extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void __real_free(void *block);

namespace {

struct watch_state {
    std::mutex lock;
    std::atomic<bool> open{false};
    std::unordered_set<void *> blocks;
    uint64_t requests = 0;
    uint64_t largest = 0;
    uint64_t fail_at = 0;
    bool fail_rest = false;
};

watch_state &state()
{
    static watch_state *s = new watch_state();  // never destroyed: free may run after exit
    return *s;
}

thread_local bool inside = false;

}  // namespace

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    watch_state &s = state();
    if (!s.open.load() || inside)
        return __real_calloc(count, size);
    std::lock_guard<std::mutex> guard(s.lock);
    inside = true;
    uint64_t number = ++s.requests;
    uint64_t bytes = size != 0 && count > std::numeric_limits<uint64_t>::max() / size
                         ? std::numeric_limits<uint64_t>::max()
                         : uint64_t(count) * size;
    if (bytes > s.largest)
        s.largest = bytes;
    void *block = nullptr;
    if (!(s.fail_at != 0 && (number == s.fail_at || (s.fail_rest && number > s.fail_at)))) {
        block = __real_calloc(count, size);
        if (block)
            s.blocks.insert(block);
    }
    inside = false;
    return block;
}

extern "C" void __wrap_free(void *block)
{
    watch_state &s = state();
    if (block && s.open.load() && !inside) {
        std::lock_guard<std::mutex> guard(s.lock);
        inside = true;
        s.blocks.erase(block);
        inside = false;
    }
    __real_free(block);
}

namespace norv_test {

alloc_watch::alloc_watch(uint64_t fail_at, bool fail_rest)
{
    watch_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    inside = true;
    s.blocks.clear();
    inside = false;
    s.requests = 0;
    s.largest = 0;
    s.fail_at = fail_at;
    s.fail_rest = fail_rest;
    s.open = true;
}

alloc_watch::~alloc_watch()
{
    watch_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.open = false;
}

uint64_t alloc_watch::requests() const { return state().requests; }
uint64_t alloc_watch::largest() const { return state().largest; }
size_t alloc_watch::live() const { return state().blocks.size(); }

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
