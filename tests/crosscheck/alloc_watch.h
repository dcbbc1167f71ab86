// Watches the host's calloc and free in a test program linked with
// -Wl,--wrap=calloc,--wrap=free: every block that the generated code and
// the kit take from calloc while a watch is open is counted, kept in a set
// until it is freed, and may be refused on purpose (the Nth request, or the
// Nth and every later one).
#pragma once

#include <cstddef>
#include <cstdint>

namespace norv_test {

class alloc_watch {
public:
    // fail_at 0 refuses nothing; otherwise request fail_at (from 1) fails,
    // and with fail_rest every later one too.
    explicit alloc_watch(uint64_t fail_at = 0, bool fail_rest = false);
    ~alloc_watch();
    alloc_watch(const alloc_watch &) = delete;
    alloc_watch &operator=(const alloc_watch &) = delete;

    uint64_t requests() const;  // calloc calls in the watch so far
    uint64_t largest() const;   // largest request in bytes (count x size, unwrapped)
    size_t live() const;        // blocks taken in the watch and not freed yet
};

// True when this program's calloc and free are wrapped (the linker option
// took effect); a watch sees nothing otherwise.
bool alloc_watch_works();

}  // namespace norv_test
