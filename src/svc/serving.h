// Serving what the loop found ready: accepting connections, reading and
// answering datagrams, and reading, answering and writing on connections.
// Each is called with the item claimed and releases it.
#pragma once

#include <cstdint>
#include <vector>

#include "svc/server.h"

namespace norv::svc {

// A thread's own buffers, kept across requests.
struct thread_buffers {
    std::vector<uint8_t> datagram = std::vector<uint8_t>(max_datagram + 1);
    std::vector<uint8_t> reply;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(65536);
};

void accept_connections(norv_svc *svc, endpoint *e);
void serve_datagram(norv_svc *svc, endpoint *e, thread_buffers &buffers);
void serve_connection(norv_svc *svc, connection *c, thread_buffers &buffers);

// Under the lock: gives a claimed item back, waking the threads that wait
// without it.
void release(norv_svc *svc, endpoint *e);
void release(norv_svc *svc, connection *c);

}  // namespace norv::svc
