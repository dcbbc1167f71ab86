// The raw pipelined client: the least work that keeps a fixed number of
// null calls outstanding on one socket, as the yardstick for calls in
// flight. Requests are encoded once; each reply that comes back (any order)
// is counted and answered by a new request.
#pragma once

#include <cstdint>
#include <vector>

#include "bench_os.h"

namespace bench {

class raw_pipeline {
public:
    // stream: TCP with record marking, else UDP; server: a 16-byte IPv4
    // socket address.
    raw_pipeline(bool stream, const void *server, uint32_t program, uint32_t version);
    ~raw_pipeline();
    raw_pipeline(const raw_pipeline &) = delete;
    raw_pipeline &operator=(const raw_pipeline &) = delete;

    bool connected() const { return socket_ != no_socket; }
    // Sends depth requests; false when a send fails.
    bool start(int depth);
    // Takes one reply (reading when none is buffered) and sends the next
    // request in its place; false on a failure or a reply that no request
    // outstanding could have drawn.
    bool call();
    // Collects the replies still outstanding.
    bool drain();

private:
    bool send_next();
    bool read_more();

    bool stream_;
    socket_t socket_;
    std::vector<uint8_t> request_;
    std::vector<uint8_t> in_;
    size_t have_ = 0;
    size_t ready_ = 0;  // complete replies read and not yet taken
    uint32_t next_xid_ = 0x6b000000u;
    uint32_t outstanding_ = 0;
};

}  // namespace bench
