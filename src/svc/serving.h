// Serving what the loop found ready: accepting connections, reading and
// answering datagrams, and reading, answering and writing on connections.
// Listeners and connections are claimed by the caller and released here;
// datagram endpoints are never claimed, since any number of threads may
// read one socket and each datagram reaches one of them.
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
    std::vector<endpoint *> watching;  // datagram endpoints this thread waits on
};

// Gives up the thread's watches of datagram endpoints before it goes off to
// serve something; an endpoint left with no watcher wakes the threads that
// wait without it, so one of them takes the watch.
void give_up_watches(norv_svc *svc, thread_buffers &buffers);

// more_ready: the calling thread has further ready items to serve before it
// waits again, so others must be woken to watch what it releases.
void accept_connections(norv_svc *svc, endpoint *e, bool more_ready);
void serve_datagrams(norv_svc *svc, endpoint *e, thread_buffers &buffers);
void serve_connection(norv_svc *svc, connection *c, thread_buffers &buffers, bool more_ready);

// Gives a claimed item back. The releasing thread watches it again in its
// next wait; when it will not wait soon (more_ready), the threads that wait
// without the item are woken to watch it instead.
void release(norv_svc *svc, endpoint *e, bool more_ready);
void release(norv_svc *svc, connection *c, bool more_ready);

}  // namespace norv::svc
