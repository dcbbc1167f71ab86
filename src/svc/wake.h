// The wake-up of a server's waiting threads: a datagram socket on the
// loopback address connected to itself, in every thread's readiness set.
#pragma once

#include "frame/sys.h"

namespace norv::svc {

// invalid_socket when neither loopback address can be bound; the loop then
// notices a stop within its longest wait.
sys::socket_t wake_socket_open();
// Reads whatever wake-ups are queued.
void wake_socket_drain(sys::socket_t s);

}  // namespace norv::svc
