// Opening a server's endpoints: a listening stream socket or a datagram
// socket per call, bound to one numeric address or every address of the
// family, and registered with the binding service for each program version
// that asked for it.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "svc/binder.h"
#include "svc/last_error.h"
#include "svc/server.h"

using namespace norv;
using namespace norv::svc;

namespace {

// Opens one socket for a named transport and hands it to the server as an endpoint. The netid
// picks a table row, bind_address builds the address from it, and the socket is fully configured
// and bound before the server's list takes it under the lock. Waking the loop and calling the
// binding service come after the lock is released. The result is the bound port, or -1 with a
// reason.
struct transport_name {
    const char *netid;
    int family;
    int type;
    int protocol;
};

constexpr transport_name transports[] = {
    {"tcp", sys::af_inet, sys::sock_stream, sys::ipproto_tcp},
    {"udp", sys::af_inet, sys::sock_dgram, sys::ipproto_udp},
    {"tcp6", sys::af_inet6, sys::sock_stream, sys::ipproto_tcp},
    {"udp6", sys::af_inet6, sys::sock_dgram, sys::ipproto_udp},
};

// The text sits in a per-thread buffer, so the pointer outlives the call, but the next call on the
// same thread overwrites it.
const char *socket_reason(int code)
{
    thread_local char text[160];
    if (!sys::system_message(code, text, sizeof text))
        std::snprintf(text, sizeof text, "error %d", code);
    return text;
}

// The address to bind: a numeric one of the transport's family, or every one.
bool bind_address(const transport_name &t, const char *address, uint16_t port,
                  sys::sockaddr_any *out, int *length)
{
    std::memset(out, 0, sizeof *out);
    if (address != nullptr) {
        sys::resolved_address found;
        if (sys::resolve(address, nullptr, t.family, t.type, t.protocol, sys::ai_numerichost,
                         &found, 1) != 1 ||
            found.family != t.family)
            return false;
        *out = found.address;
        *length = found.address_length;
    } else if (t.family == sys::af_inet) {
        // The address bytes are already zero, which is the wildcard address in both families, so
        // only the family is set.
        out->in4.family = sys::af_inet;
        *length = sizeof out->in4;
    } else {
        out->in6.family = static_cast<uint16_t>(sys::af_inet6);
        *length = sizeof out->in6;
    }
    if (t.family == sys::af_inet)
        out->in4.port = sys::host_to_net16(port);
    else
        out->in6.port = sys::host_to_net16(port);
    return true;
}

}  // namespace

extern "C" NORV_SVC_API int32_t NORV_CALL norv_svc_listen(norv_svc *svc, const char *netid,
                                                          const char *address, uint16_t port)
{
    if (svc == nullptr)
        return fail("no server");
    const transport_name *t = nullptr;
    for (const transport_name &candidate : transports)
        if (netid != nullptr && std::strcmp(candidate.netid, netid) == 0)
            t = &candidate;
    if (t == nullptr)
        return fail("unknown netid \"%s\" (tcp, udp, tcp6 or udp6)", netid != nullptr ? netid : "");
    sys::sockaddr_any where;
    int where_length = 0;
    if (!bind_address(*t, address, port, &where, &where_length))
        return fail("\"%s\" is not a numeric %s address", address,
                    t->family == sys::af_inet ? "IPv4" : "IPv6");

    sys::socket_t s = sys::open_socket(t->family, t->type, t->protocol);
    if (s == sys::invalid_socket)
        return fail("%s socket: %s", t->netid, socket_reason(sys::last_socket_error()));
    // Reads the error code before closing, since the close may replace it. No endpoint owns the
    // socket yet, so a failing step has to close it here.
    auto give_up = [&](const char *step) {
        int code = sys::last_socket_error();
        sys::close_socket(s);
        return fail("%s %s: %s", t->netid, step, socket_reason(code));
    };
    // Must come before bind; it leaves the same port free for a separate IPv4 endpoint.
    if (t->family == sys::af_inet6 && sys::set_ipv6_only(s, true) != 0)
        return give_up("IPV6_V6ONLY");
    if (t->type == sys::sock_stream && sys::set_listener_address(s) != 0)
        return give_up("address option");
    if (sys::calls().bind(s, &where, where_length) != 0)
        return give_up("bind");
    if (t->type == sys::sock_stream && sys::listen_socket(s, 128) != 0)
        return give_up("listen");
    // Several threads may poll one datagram socket, so a read whose datagram another thread took
    // must return instead of blocking.
    if (sys::set_nonblocking(s, true) != 0)
        return give_up("non-blocking mode");
    // With port 0 the system chooses the port at bind, so the real one, say 49152, is read back
    // here.
    sys::sockaddr_any bound{};
    int bound_length = sizeof bound;
    if (sys::calls().getsockname(s, &bound, &bound_length) != 0)
        return give_up("getsockname");

    std::unique_ptr<endpoint> e(new (std::nothrow) endpoint);
    if (!e) {
        sys::close_socket(s);
        return fail("out of memory");
    }
    e->kind = t->type == sys::sock_stream ? endpoint_kind::listener : endpoint_kind::datagram;
    e->s = s;
    e->family = t->family;
    e->netid = t->netid;
    e->host = address != nullptr ? address : (t->family == sys::af_inet ? "0.0.0.0" : "::");
    e->port = sys::net_to_host16(t->family == sys::af_inet ? bound.in4.port : bound.in6.port);
    // Taken before the move below leaves e null.
    endpoint *added = e.get();
    std::vector<program_entry> announce;
    {
        // Adding the endpoint and copying the programs under one lock pairs with
        // norv_svc_register, which does the reverse: whichever comes second sees the other's
        // entry.
        held lock(svc);
        e->id = svc->next_id++;
        svc->endpoints.push_back(std::move(e));
        for (const program_entry &p : svc->programs)
            if (p.flags & NORV_SVC_RPCBIND)
                announce.push_back(p);
    }
    // Threads already waiting polled a set without this endpoint; the wake makes them rebuild it.
    wake(svc);
    std::string why;
    // A failed registration only records its reason: the endpoint stays open and the port is still
    // returned.
    for (const program_entry &p : announce)
        if (!binder_set(svc, *added, p.program, p.version, &why))
            fail("%s", why.c_str());
    return added->port;
}
