// Host-side setup shared by the test programs.
#pragma once

namespace norv_test {

// Starts the socket layer (WSAStartup on Windows) and creates the lock table.
void host_start();
// Final release, thread-local release, lock table release, socket layer stop.
void host_stop();

}  // namespace norv_test
