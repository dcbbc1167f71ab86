// Stream endpoints: accepting connections up to the bound, and on each
// connection reading record-marked requests, answering them in order into
// a bounded output queue and writing it out as the peer takes it.
#include <memory>
#include <new>

#include "svc/call.h"
#include "svc/serving.h"

namespace norv::svc {
namespace {

// Accepts at most this many connections per readiness, so that a flood of
// connections does not keep one thread from everything else.
constexpr int accepts_per_turn = 32;
// Reads at most this much per turn on one connection, for the same reason.
constexpr size_t read_per_turn = 256 * 1024;
// A listener that ran out of descriptors rests this long.
constexpr int descriptor_pause_ms = 100;

// Must directly follow the failed call, before another socket call can replace the error code.
bool would_block() { return sys::last_socket_error() == sys::wsa_ewouldblock; }

// Sends queued replies until the queue is empty or the socket takes no more. Replies left over
// stay queued for a later turn. An error other than would-block marks the connection broken, but
// does not close it here.
void flush(connection *c)
{
    while (c->pending_output() != 0) {
        size_t count = c->pending_output();
        // The cap of 1 MiB keeps the count within the int that send takes. A queue of 3 MiB
        // therefore needs at least three sends.
        if (count > (1u << 20))
            count = 1u << 20;
        int sent =
            sys::calls().send(c->s, c->output.data() + c->output_sent, static_cast<int>(count));
        if (sent > 0) {
            c->output_sent += static_cast<size_t>(sent);
            c->last_activity = sys::monotonic_ms();
            continue;
        }
        if (sent < 0 && !would_block())
            c->broken = true;
        break;
    }
    if (c->output_sent == c->output.size()) {
        c->output.clear();
        c->output_sent = 0;
        // clear keeps the capacity, so a buffer that grew past 64 KiB is swapped away rather than
        // held by an idle connection.
        if (c->output.capacity() > 65536)
            std::vector<uint8_t>().swap(c->output);
    } else if (c->output_sent > 65536) {
        // Erasing moves the unsent bytes to the front, so it waits until more than 64 KiB has been
        // sent. With 300000 bytes queued and 100000 sent, 200000 remain and output_sent returns to
        // 0; the pending count is the same before and after.
        c->output.erase(c->output.begin(),
                        c->output.begin() + static_cast<std::ptrdiff_t>(c->output_sent));
        c->output_sent = 0;
    }
}

// Answers one whole record, with the reply going straight into the connection's output. A record
// whose header does not decode as ok is not passed to serve_call.
void serve_record(norv_svc *svc, connection *c, const std::vector<uint8_t> &record,
                  uint32_t reply_bound)
{
    norv_svc_call call;
    call_open(&call, svc, record.data(), static_cast<uint32_t>(record.size()), c->peer,
              c->peer_length, &c->output, true, reply_bound);
    if (decode_header(&call) == header_outcome::ok)
        serve_call(&call);
}

}  // namespace

// Once the lock is dropped another thread may claim the connection, so the caller must not touch
// it after this call.
void release(norv_svc *svc, connection *c, bool more_ready)
{
    held lock(svc);
    c->busy = false;
    if (more_ready && svc->missing_pollers > 0)
        wake(svc);
}

// Any failed accept ends the turn, but only a shortage of descriptors or buffers also pauses the
// listener. The listener is released on each path out of the loop.
void accept_connections(norv_svc *svc, endpoint *e, bool more_ready)
{
    for (int i = 0; i < accepts_per_turn; ++i) {
        sys::sockaddr_any peer{};
        int peer_length = sizeof peer;
        sys::socket_t s = sys::accept_socket(e->s, &peer, &peer_length);
        if (s == sys::invalid_socket) {
            int code = sys::last_socket_error();
            if (code == sys::wsa_emfile || code == sys::wsa_enobufs)
                e->paused_until = sys::monotonic_ms() + descriptor_pause_ms;
            break;
        }
        // flush and the read loop rely on a would-block error to stop; on a blocking socket they
        // would hold the thread instead.
        sys::set_nonblocking(s, true);
        sys::set_tcp_nodelay(s, true);
        bool kept = false;
        {
            // The count and the insertion share one hold of the lock. Otherwise two listeners
            // could both see 1023 of 1024 connections and both add one.
            held lock(svc);
            if (svc->connections.size() < svc->limits.max_connections) {
                try {
                    auto c = std::make_unique<connection>();
                    c->id = svc->next_id++;
                    c->s = s;
                    c->peer = peer;
                    c->peer_length = peer_length;
                    c->last_activity = sys::monotonic_ms();
                    uint64_t id = c->id;
                    svc->connections.emplace(id, std::move(c));
                    // Set only once the map owns the record. At the limit or out of memory it
                    // stays false, and the socket is closed below, after the lock is released.
                    kept = true;
                } catch (const std::bad_alloc &) {
                }
            }
        }
        if (!kept)
            sys::close_socket(s);
    }
    release(svc, e, more_ready);
}

// Needs a connection already claimed by the caller. One turn sends old replies, reads, answers
// whole records and sends again. Failures are only recorded in broken and ended; the socket is not
// closed here.
void serve_connection(norv_svc *svc, connection *c, thread_buffers &buffers, bool more_ready)
{
    // A copy gives the whole turn one set of limits and avoids holding the lock during socket
    // calls and dispatch.
    settings limits;
    {
        held lock(svc);
        limits = svc->limits;
    }
    try {
        // Old replies go first, since neither reading nor answering goes on while the queue is at
        // max_output.
        if (c->pending_output() != 0)
            flush(c);
        size_t taken = 0;
        // A peer that does not take its replies is not read further. With chunks of 65536 bytes,
        // read_per_turn allows four full reads, 262144 bytes, before other work gets its chance.
        while (!c->broken && !c->ended && c->pending_output() < limits.max_output &&
               taken < read_per_turn) {
            int got = sys::calls().recv(c->s, buffers.chunk.data(),
                                        static_cast<int>(buffers.chunk.size()));
            if (got > 0) {
                c->reader.add(buffers.chunk.data(), static_cast<size_t>(got));
                c->last_activity = sys::monotonic_ms();
                taken += static_cast<size_t>(got);
                // A short read has most likely emptied the socket, so stopping saves a call that
                // would only report would-block.
                if (static_cast<size_t>(got) < buffers.chunk.size())
                    break;
            } else if (got == 0) {
                // This is not marked broken, so whole records already in the reader are still
                // answered below.
                c->ended = true;
            } else {
                if (!would_block())
                    c->broken = true;
                break;
            }
        }
        // Runs even when nothing was read, as an earlier turn may have stopped at the output bound
        // with whole records left. The bound is tested before each record, so a queue just under
        // it can still grow by one more reply.
        while (!c->broken && c->pending_output() < limits.max_output) {
            record_reader::result r = c->reader.next(limits.max_record);
            if (r == record_reader::too_large) {
                c->broken = true;
                break;
            }
            if (r == record_reader::need_more)
                break;
            if (c->output_sent == c->output.size()) {
                c->output.clear();
                c->output_sent = 0;
            }
            serve_record(svc, c, c->reader.record(), limits.max_output);
            // serve_record works on a reference to the reader's record, so it is cleared only
            // after the call has been answered.
            c->reader.clear_record();
        }
        // Also runs for a connection just marked broken, so replies to earlier records still get a
        // try at going out.
        if (c->pending_output() != 0)
            flush(c);
        if (c->reader.in_record()) {
            // Set only when zero, so further bytes of a slow record do not push its start time
            // forward.
            if (c->record_started == 0)
                c->record_started = sys::monotonic_ms();
        } else {
            c->record_started = 0;
        }
        // A peer that ended in the middle of a record will never finish it.
        if (c->ended && c->reader.in_record())
            c->broken = true;
    } catch (const std::bad_alloc &) {
        // Memory may have run out midway through adding input or a reply, so the stream cannot be
        // continued. Catching it here still lets the release below run.
        c->broken = true;
    }
    release(svc, c, more_ready);
}

}  // namespace norv::svc
