// The raw minimal server of the service benchmark: one thread, one poll
// loop over a UDP socket, a TCP listener and its connections, answering
// every NULL call with the fixed accepted reply and nothing more. It is the
// yardstick for the server library, doing the least the same work needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace bench {

class raw_server {
public:
    raw_server();  // binds 127.0.0.1, any free ports
    ~raw_server();
    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }

private:
    void loop();
    int listener_ = -1;
    int datagram_ = -1;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench
