// Replaces entries of the library's socket-call table for a scope. Each
// entry set through an override gets its previous value back when the
// override ends, whichever way the scope is left (a failed ASSERT, an
// exception), so that no test leaves a fake behind for the next one.
// Overrides nest: the inner one restores what the outer one installed.
//
//     norv_test::socket_override fake;
//     fake.set(&sys::socket_calls::send, counting_send);
//
// The table is shared by every thread: set entries before the threads that
// use them start, and end the override after they are done.
#pragma once

#include <functional>
#include <type_traits>
#include <vector>

#include "frame/sys.h"

namespace norv_test {

class socket_override {
public:
    socket_override() = default;
    ~socket_override() { restore(); }
    socket_override(const socket_override &) = delete;
    socket_override &operator=(const socket_override &) = delete;

    // Sets one entry; a lambda without captures converts to the entry's type.
    template <typename F>
    socket_override &set(F norv::sys::socket_calls::*entry, std::type_identity_t<F> value)
    {
        F *slot = &(norv::sys::calls().*entry);
        undo_.emplace_back([slot, previous = *slot] { *slot = previous; });
        *slot = value;
        return *this;
    }

    // Gives every entry set so far its previous value back, latest first.
    void restore()
    {
        while (!undo_.empty()) {
            undo_.back()();
            undo_.pop_back();
        }
    }

private:
    std::vector<std::function<void()>> undo_;
};

}  // namespace norv_test
