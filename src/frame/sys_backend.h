// What each platform backend gives the parts of the platform layer that are
// written once for both (sys_portable.cpp). Only src/frame/ includes this.
#pragma once

#include <cstdint>

namespace norv::sys {

// The Winsock code for a failure the system's getaddrinfo returned.
int resolver_code(int result);

// The lowest address of the calling thread's stack, guard pages included;
// 0 when the system does not say.
uintptr_t stack_lowest_address();

}  // namespace norv::sys
