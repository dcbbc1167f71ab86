// The server loop. Each thread that runs it waits on every endpoint and
// connection that no other thread has claimed, then claims ready ones one at
// a time under the server's lock, serves them without the lock and releases
// them. Datagram endpoints are never claimed: every thread reads them, so
// others read the next datagrams while a dispatch runs; a connection stays
// claimed while its requests are served, which keeps its replies in order.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "svc/call.h"
#include "svc/last_error.h"
#include "svc/server.h"
#include "svc/serving.h"
#include "svc/wake.h"

using namespace norv;
using namespace norv::svc;

namespace {

// The longest wait: settings and endpoints added while the loop waits are
// seen at least this often, even where no wake-up socket could be made.
constexpr int longest_wait_ms = 1000;

struct watched {
    uint64_t id;
    enum { wake_socket, endpoint_item, connection_item } kind;
};

endpoint *find_endpoint(norv_svc *svc, uint64_t id)
{
    for (auto &e : svc->endpoints)
        if (e->id == id)
            return e.get();
    return nullptr;
}

// Under the lock: closes the connections that are past a deadline or done,
// and returns the time to the next deadline (at most longest_wait_ms).
int sweep(norv_svc *svc, int64_t now)
{
    int64_t next = longest_wait_ms;
    const settings &limits = svc->limits;
    for (auto it = svc->connections.begin(); it != svc->connections.end();) {
        connection &c = *it->second;
        if (c.busy) {
            ++it;
            continue;
        }
        int64_t idle_due = c.last_activity + limits.idle_ms;
        int64_t record_due =
            c.record_started != 0 ? c.record_started + limits.record_ms : INT64_MAX;
        bool finished = c.ended && c.pending_output() == 0;
        if (c.broken || finished || now >= idle_due || now >= record_due) {
            sys::close_socket(c.s);
            it = svc->connections.erase(it);
            continue;
        }
        next = std::min({next, idle_due - now, record_due - now});
        ++it;
    }
    return static_cast<int>(std::max<int64_t>(next, 0));
}

// Under the lock: the readiness set of every unclaimed item, and of the
// datagram endpoints this thread watches or may watch. Returns whether some
// item was left out for being claimed or watched by others.
bool build_set(norv_svc *svc, int64_t now, int *wait_ms, std::vector<sys::poll_entry> &set,
               std::vector<watched> &items, thread_buffers &buffers)
{
    set.clear();
    items.clear();
    bool skipped = false;
    if (svc->wake_socket != sys::invalid_socket) {
        set.push_back({svc->wake_socket, sys::poll_in, 0});
        items.push_back({0, watched::wake_socket});
    }
    for (auto &e : svc->endpoints) {
        if (e->busy) {
            skipped = true;
            continue;
        }
        if (e->paused_until > now) {
            *wait_ms = std::min<int>(*wait_ms, static_cast<int>(e->paused_until - now));
            continue;
        }
        if (e->kind == endpoint_kind::datagram) {
            auto &mine = buffers.watching;
            if (std::find(mine.begin(), mine.end(), e.get()) == mine.end()) {
                if (e->watchers >= datagram_watchers) {
                    skipped = true;
                    continue;
                }
                ++e->watchers;
                mine.push_back(e.get());
            }
        }
        set.push_back({e->s, sys::poll_in, 0});
        items.push_back({e->id, watched::endpoint_item});
    }
    for (auto &entry : svc->connections) {
        connection &c = *entry.second;
        if (c.busy) {
            skipped = true;
            continue;
        }
        short events = 0;
        if (c.pending_output() != 0)
            events |= sys::poll_out;
        if (!c.ended && c.pending_output() < svc->limits.max_output)
            events |= sys::poll_in;
        set.push_back({c.s, events, 0});
        items.push_back({c.id, watched::connection_item});
    }
    return skipped;
}

}  // namespace

extern "C" NORV_SVC_API int32_t NORV_CALL norv_svc_run(norv_svc *svc)
{
    if (svc == nullptr)
        return fail("no server");
    {
        held lock(svc);
        if (svc->endpoints.empty())
            return fail("the server has no endpoint to serve");
    }
    svc->running.fetch_add(1);
    int32_t result = 0;
    // Outside the try, so that the watches are given up however it ends.
    std::unique_ptr<thread_buffers> own_buffers;
    try {
        own_buffers = std::make_unique<thread_buffers>();
        thread_buffers &buffers = *own_buffers;
        std::vector<sys::poll_entry> set;
        std::vector<watched> items;
        std::vector<watched> ready;
        int failures = 0;
        while (!svc->stopping.load()) {
            int wait_ms;
            bool skipped;
            {
                held lock(svc);
                int64_t now = sys::monotonic_ms();
                wait_ms = sweep(svc, now);
                skipped = build_set(svc, now, &wait_ms, set, items, buffers);
                if (skipped)
                    ++svc->missing_pollers;
            }
            int found = sys::poll_sockets(set.data(), set.size(), wait_ms);
            if (skipped) {
                held lock(svc);
                --svc->missing_pollers;
            }
            if (found < 0) {
                if (sys::last_socket_error() == sys::wsa_eintr)
                    continue;
                // A wait that keeps failing (out of memory, a closed socket
                // in the set) would spin; a pause lets the cause pass.
                if (++failures == 100) {
                    result = fail("waiting for requests failed");
                    break;
                }
                sys::sleep_ms(10);
                continue;
            }
            failures = 0;
            ready.clear();
            for (size_t i = 0; i < set.size(); ++i)
                if (set[i].revents != 0)
                    ready.push_back(items[i]);
            for (size_t i = 0; i < ready.size(); ++i) {
                const watched &w = ready[i];
                bool more_ready = i + 1 < ready.size();
                if (svc->stopping.load())
                    break;
                if (w.kind == watched::wake_socket) {
                    wake_socket_drain(svc->wake_socket);
                    // A stop whose wake-up this thread took is passed on.
                    if (svc->stopping.load())
                        wake(svc);
                    continue;
                }
                if (w.kind == watched::endpoint_item) {
                    endpoint *e;
                    {
                        held lock(svc);
                        e = find_endpoint(svc, w.id);
                        if (e == nullptr || e->busy)
                            continue;
                        if (e->kind == endpoint_kind::listener)
                            e->busy = true;
                    }
                    // Endpoints live until destroy, so e stays good unlocked.
                    if (e->kind == endpoint_kind::listener)
                        accept_connections(svc, e, more_ready);
                    else
                        serve_datagrams(svc, e, buffers);
                    continue;
                }
                connection *c;
                {
                    held lock(svc);
                    auto found_connection = svc->connections.find(w.id);
                    if (found_connection == svc->connections.end() ||
                        found_connection->second->busy)
                        continue;
                    c = found_connection->second.get();
                    c->busy = true;
                }
                give_up_watches(svc, buffers);
                serve_connection(svc, c, buffers, more_ready);
            }
        }
    } catch (const std::bad_alloc &) {
        result = fail("out of memory");
    }
    if (own_buffers)
        give_up_watches(svc, *own_buffers);
    {
        held lock(svc);
        svc->running.fetch_sub(1);
    }
    return result;
}

extern "C" NORV_SVC_API void NORV_CALL norv_svc_stop(norv_svc *svc)
{
    if (svc == nullptr)
        return;
    // The wake-up stays queued once stopped, so every waiting thread sees
    // it. It is sent under the lock, which each run takes on its way out:
    // once the last run has returned, no stop is still using the socket
    // that destroy closes.
    held lock(svc);
    svc->stopping.store(true);
    wake(svc);
}
