// A test fixture that watches the library's socket calls for a scope:
// how many sockets it opened and the port of every address it connected
// or sent a datagram to. Calls still go to the system.
#pragma once

#include <cstdint>
#include <vector>

#include "support/socket_override.h"

namespace norv_test {

class socket_watch {
public:
    socket_watch();
    ~socket_watch();
    socket_watch(const socket_watch &) = delete;
    socket_watch &operator=(const socket_watch &) = delete;

    int sockets_opened() const;
    // Destination ports (host order) of connect and sendto, in call order;
    // a send on a connected socket adds nothing, its connect is counted.
    std::vector<uint16_t> destinations() const;
    // Anything opened or sent at all.
    bool quiet() const { return sockets_opened() == 0 && destinations().empty(); }

private:
    socket_override calls_;
};

}  // namespace norv_test
