// Datagram endpoints: one request per datagram, answered to its sender,
// with the duplicate-request cache in front of the dispatch.
#include <new>
#include <string>

#include "svc/call.h"
#include "svc/serving.h"

namespace norv::svc {

void release(norv_svc *svc, endpoint *e)
{
    held lock(svc);
    e->busy = false;
    if (svc->missing_pollers > 0)
        wake(svc);
}

void serve_datagram(norv_svc *svc, endpoint *e, thread_buffers &buffers)
{
    sys::sockaddr_any peer{};
    int peer_length = sizeof peer;
    std::vector<uint8_t> &in = buffers.datagram;
    int got = sys::calls().recvfrom(e->s, in.data(), static_cast<int>(in.size()), &peer,
                                    &peer_length);
    sys::socket_t s = e->s;
    uint32_t max_record;
    {
        held lock(svc);
        max_record = svc->limits.max_record;
    }
    release(svc, e);
    // Failures are not the endpoint's: Windows reports an earlier reply's
    // port-unreachable here, and an oversized datagram fails the receive.
    if (got <= 0 || static_cast<uint32_t>(got) > max_record || static_cast<size_t>(got) == in.size())
        return;

    std::vector<uint8_t> &reply = buffers.reply;
    reply.clear();
    norv_svc_call call;
    call_open(&call, svc, in.data(), static_cast<uint32_t>(got), peer, peer_length, &reply, false,
              max_datagram);
    header_outcome outcome = decode_header(&call);
    if (outcome == header_outcome::dropped)
        return;
    if (outcome == header_outcome::ok) {
        std::string key;
        bool cached = false;
        {
            held lock(svc);
            if (svc->cache.enabled()) {
                try {
                    key = reply_cache::key(call.xid, call.program, call.version, call.procedure,
                                           &peer, peer_length);
                    switch (svc->cache.begin(key, sys::monotonic_ms(), &reply)) {
                    case reply_cache::in_progress:
                        return;
                    case reply_cache::replay:
                        outcome = header_outcome::answered;
                        break;
                    case reply_cache::fresh:
                        cached = true;
                        break;
                    }
                } catch (const std::bad_alloc &) {
                    cached = false;
                }
            }
        }
        if (outcome == header_outcome::ok) {
            try {
                serve_call(&call);
            } catch (...) {
                reply.clear();
            }
            if (cached) {
                held lock(svc);
                try {
                    svc->cache.finish(key, sys::monotonic_ms(), reply);
                } catch (const std::bad_alloc &) {
                    svc->cache.abandon(key);
                }
            }
        }
    }
    if (!reply.empty())
        sys::calls().sendto(s, reply.data(), static_cast<int>(reply.size()), &peer, peer_length);
}

}  // namespace norv::svc
