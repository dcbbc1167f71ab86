// A server's life: creation, the settings that hold before it runs, and
// destruction, which closes every socket and undoes the registrations.
#include <new>

#include "svc/binder.h"
#include "svc/last_error.h"
#include "svc/server.h"
#include "svc/wake.h"

using namespace norv;
using namespace norv::svc;

extern "C" {

// Returns null, with the reason set through fail, when the server or its lock cannot be allocated.
// A wake socket that cannot be opened is not a failure: the handle stays invalid and wake then
// sends nothing.
NORV_SVC_API norv_svc *NORV_CALL norv_svc_create(void)
{
    norv_svc *svc = new (std::nothrow) norv_svc;
    if (svc == nullptr) {
        fail("out of memory");
        return nullptr;
    }
    svc->lock = sys::plain_lock_create();
    if (svc->lock == nullptr) {
        delete svc;
        fail("out of memory");
        return nullptr;
    }
    svc->wake_socket = wake_socket_open();
    return svc;
}

// Takes no lock, because the lock itself is destroyed here, so no other thread may still be using
// the server. A null server is ignored.
NORV_SVC_API void NORV_CALL norv_svc_destroy(norv_svc *svc)
{
    if (svc == nullptr)
        return;
    for (const registration &r : svc->registrations)
        binder_unset(r);
    // Deleting the server frees the endpoint and connection records through their unique_ptr, but
    // that closes no socket, so these loops must run first.
    for (auto &e : svc->endpoints)
        sys::close_socket(e->s);
    for (auto &c : svc->connections)
        sys::close_socket(c.second->s);
    if (svc->wake_socket != sys::invalid_socket)
        sys::close_socket(svc->wake_socket);
    sys::plain_lock_destroy(svc->lock);
    delete svc;
}

NORV_SVC_API int32_t NORV_CALL norv_svc_set_cache(norv_svc *svc, uint32_t entries,
                                                  uint32_t lifetime_ms)
{
    if (svc == nullptr)
        return fail("no server");
    held lock(svc);
    svc->cache.configure(entries, lifetime_ms);
    return 0;
}

// A refused value leaves the old setting in force. serve_connection copies the limits when its
// turn starts, so a change reaches a connection at its next turn.
NORV_SVC_API int32_t NORV_CALL norv_svc_set_limit(norv_svc *svc, int32_t limit, uint32_t value)
{
    if (svc == nullptr)
        return fail("no server");
    held lock(svc);
    settings &s = svc->limits;
    switch (limit) {
    // The 40 bytes are six 4-byte header words, 24 in all, plus 8 bytes each for an empty
    // credential and an empty verifier.
    case NORV_SVC_MAX_RECORD:
        // A record must hold at least a call header with two empty credentials.
        if (value < 40)
            return fail("a record bound of %u bytes cannot hold a call", value);
        s.max_record = value;
        return 0;
    // Lowering this closes no open connection. With 0, accept_connections closes each new socket
    // straight after accepting it.
    case NORV_SVC_MAX_CONNECTIONS:
        s.max_connections = value;
        return 0;
    case NORV_SVC_IDLE_MS:
        if (value == 0)
            return fail("an idle time of 0 would close every connection at once");
        s.idle_ms = value;
        return 0;
    case NORV_SVC_RECORD_MS:
        if (value == 0)
            return fail("a record deadline of 0 would close every connection at once");
        s.record_ms = value;
        return 0;
    case NORV_SVC_MAX_OUTPUT:
        if (value < 4096)
            return fail("an output bound of %u bytes is too small", value);
        s.max_output = value;
        return 0;
    default:
        return fail("unknown limit %d", limit);
    }
}

}  // extern "C"
