// Datagram endpoints: one request per datagram, answered to its sender,
// with the duplicate-request cache in front of the dispatch. A thread reads
// several datagrams per turn while they keep coming, saving a wait each.
#include <new>
#include <string>

#include "svc/call.h"
#include "svc/serving.h"

namespace norv::svc {

void give_up_watches(norv_svc *svc, thread_buffers &buffers)
{
    if (buffers.watching.empty())
        return;
    held lock(svc);
    bool orphaned = false;
    for (endpoint *e : buffers.watching)
        orphaned |= --e->watchers == 0;
    buffers.watching.clear();
    if (orphaned && svc->missing_pollers > 0)
        wake(svc);
}

void release(norv_svc *svc, endpoint *e, bool more_ready)
{
    held lock(svc);
    e->busy = false;
    if (more_ready && svc->missing_pollers > 0)
        wake(svc);
}

namespace {

// Datagrams read per turn at most, so that one busy endpoint does not keep
// a thread from everything else.
constexpr int datagrams_per_turn = 16;

void serve_datagram(norv_svc *svc, sys::socket_t s, const std::vector<uint8_t> &in, int got,
                    const sys::sockaddr_any &peer, int peer_length, thread_buffers &buffers)
{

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

}  // namespace

void serve_datagrams(norv_svc *svc, endpoint *e, thread_buffers &buffers)
{
    uint32_t max_record;
    {
        held lock(svc);
        max_record = svc->limits.max_record;
    }
    std::vector<uint8_t> &in = buffers.datagram;
    for (int i = 0; i < datagrams_per_turn && !svc->stopping.load(); ++i) {
        sys::sockaddr_any peer{};
        int peer_length = sizeof peer;
        int got = sys::calls().recvfrom(e->s, in.data(), static_cast<int>(in.size()), &peer,
                                        &peer_length);
        if (got < 0 && sys::last_socket_error() == sys::wsa_ewouldblock)
            return;  // another thread took it, or none is left
        // Other failures are not the endpoint's: Windows reports an earlier
        // reply's port-unreachable here, and an oversized datagram fails the
        // receive. Empty, oversized and truncated datagrams are dropped.
        if (got <= 0 || static_cast<uint32_t>(got) > max_record ||
            static_cast<size_t>(got) == in.size())
            continue;
        serve_datagram(svc, e->s, in, got, peer, peer_length, buffers);
    }
}

}  // namespace norv::svc
