// A small datagram exchange with the binding service: each question is
// sent over UDP to port 111 of 127.0.0.1 and retried a few times, with no
// name service, netconfig or client handle involved, since a server must be
// able to register while the client side of the process is configured in
// any way.
#include "svc/binder.h"

#include <cstdio>
#include <cstring>

#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "transport/rpcb_protocol.h"
#include "xdr/xdr.h"

namespace norv::svc {
namespace {

// SET and UNSET carry the record a lookup sends: a mapping to the
// portmapper, an rpcbind record to rpcbind.
constexpr uint32_t PMAPPROC_SET = 1;
constexpr uint32_t PMAPPROC_UNSET = 2;
constexpr uint32_t RPCBPROC_SET = 1;
constexpr uint32_t RPCBPROC_UNSET = 2;
constexpr int attempts = 3;
constexpr int attempt_ms = 700;

enum class answer { yes, no, version_unavailable, silent };

std::atomic<uint32_t> next_xid{0};

// One call to the binding service; a boolean result.
answer ask(uint32_t version, uint32_t procedure, xdr_filter filter, void *args)
{
    alignas(4) uint8_t request[1024];
    alignas(4) uint8_t response[1024];
    uint32_t xid = next_xid.fetch_add(1) ^ (static_cast<uint32_t>(sys::monotonic_ms()) << 12) ^
                   static_cast<uint32_t>(sys::process_id());
    rpc_msg call;
    std::memset(&call, 0, sizeof call);
    call.xid = xid;
    call.mtype = CALL;
    call.body.call.rpcvers = rpc_version;
    call.body.call.prog = RPCBPROG;
    call.body.call.vers = version;
    call.body.call.proc = procedure;
    call.body.call.cred = empty_credential;
    call.body.call.verf = empty_credential;
    xdr_stream stream;
    xdr_memory_create(&stream, request, sizeof request, XD_ENCODE);
    if (!xdr_call_message(&stream, &call) || !filter(&stream, args))
        return answer::silent;
    int length = static_cast<int>(stream.ops->get_position(&stream));

    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    if (s == sys::invalid_socket)
        return answer::silent;
    sys::sockaddr_any to{};
    to.in4.family = sys::af_inet;
    to.in4.port = sys::host_to_net16(111);
    to.in4.addr[0] = 127;
    to.in4.addr[3] = 1;
    answer result = answer::silent;
    if (sys::calls().connect(s, &to.in4, sizeof to.in4) == 0) {
        for (int attempt = 0; attempt < attempts && result == answer::silent; ++attempt) {
            if (sys::calls().send(s, request, length) != length)
                break;
            int64_t start = sys::monotonic_ms();
            for (;;) {
                int left = attempt_ms - static_cast<int>(sys::monotonic_ms() - start);
                if (left <= 0)
                    break;
                int ready = sys::calls().wait_readable(s, left);
                if (ready < 0 && sys::last_socket_error() == sys::wsa_eintr)
                    continue;
                if (ready != 1)
                    break;
                int got = sys::calls().recv(s, response, sizeof response);
                if (got < 0)
                    break;  // refused: nothing listens on port 111
                rpc_msg reply;
                std::memset(&reply, 0, sizeof reply);
                int32_t value = 0;
                reply.body.reply.u.accepted.verf = empty_credential;
                reply.body.reply.u.accepted.u.results.results_address = &value;
                reply.body.reply.u.accepted.u.results.results_filter = xdr_bool;
                xdr_stream in;
                xdr_memory_create(&in, response, static_cast<uint32_t>(got), XD_DECODE);
                norv_bool decoded = xdr_reply_message(&in, &reply);
                xdr_free(xdr_opaque_auth, &reply.body.reply.u.accepted.verf);
                if (reply.xid != xid)
                    continue;
                bool accepted = enum_word(reply.body.reply.stat) == MSG_ACCEPTED;
                int32_t stat = enum_word(reply.body.reply.u.accepted.stat);
                if (decoded && accepted && stat == SUCCESS)
                    result = value != 0 ? answer::yes : answer::no;
                else if (accepted && stat == PROG_MISMATCH)
                    result = answer::version_unavailable;
                else
                    result = answer::no;
                break;
            }
            if (result == answer::silent && sys::monotonic_ms() - start < attempt_ms / 2)
                break;  // an error rather than a time out: retrying will not help
        }
    }
    sys::close_socket(s);
    return result;
}

// The universal address of an endpoint as rpcbind writes it: the numeric
// address, then the port's two bytes as decimal numbers.
std::string universal_address(const endpoint &e)
{
    char text[96];
    unsigned hi = e.port >> 8;
    unsigned lo = e.port & 0xFF;
    std::snprintf(text, sizeof text, "%s.%u.%u", e.host.c_str(), hi, lo);
    return text;
}

answer rpcb_call(uint32_t procedure, uint32_t program, uint32_t version, const std::string &netid,
                 const std::string &address)
{
    std::string owner = "norv_svc";
    rpcb_record r{program, version, const_cast<char *>(netid.c_str()),
                  const_cast<char *>(address.c_str()), owner.data()};
    answer a = ask(RPCBVERS4, procedure, xdr_rpcb_getaddr_args, &r);
    if (a == answer::version_unavailable)
        a = ask(RPCBVERS, procedure, xdr_rpcb_getaddr_args, &r);
    return a;
}

}  // namespace

bool binder_set(norv_svc *svc, const endpoint &e, uint32_t program, uint32_t version,
                std::string *why)
{
    registration reg{program, version, e.netid, universal_address(e), 0, e.port, false};
    bool any = false;
    answer pmap = answer::silent;
    if (e.family == sys::af_inet) {
        uint32_t protocol = e.kind == endpoint_kind::datagram ? pmap_prot_udp : pmap_prot_tcp;
        pmap_mapping m{program, version, protocol, e.port};
        pmap = ask(PMAP_VERS, PMAPPROC_SET, xdr_pmap_getport_args, &m);
        if (pmap == answer::yes) {
            reg.pmap_protocol = protocol;
            any = true;
        }
    }
    // rpcbind SET goes to every endpoint, unless the portmapper question
    // already found no binding service at all; one that speaks only
    // version 2 has no place for IPv6 endpoints.
    answer rpcb = answer::silent;
    if (e.family != sys::af_inet || pmap != answer::silent) {
        rpcb = rpcb_call(RPCBPROC_SET, program, version, reg.netid, reg.universal_address);
        if (rpcb == answer::yes) {
            reg.rpcbind = true;
            any = true;
        }
    }
    if (any) {
        held lock(svc);
        svc->registrations.push_back(reg);
        return true;
    }
    char text[160];
    const char *state = (pmap == answer::silent && rpcb == answer::silent)
                            ? "the binding service on port 111 does not answer"
                            : "the binding service refused the registration";
    std::snprintf(text, sizeof text, "registering program %u version %u on %s port %u: %s", program,
                  version, e.netid.c_str(), e.port, state);
    *why = text;
    return false;
}

void binder_clear(uint32_t program, uint32_t version)
{
    pmap_mapping m{program, version, 0, 0};
    if (ask(PMAP_VERS, PMAPPROC_UNSET, xdr_pmap_getport_args, &m) == answer::silent)
        return;
    // rpcbind's UNSET with an empty netid removes every transport's mapping.
    rpcb_call(RPCBPROC_UNSET, program, version, "", "");
}

void binder_unset(const registration &r)
{
    if (r.pmap_protocol != 0) {
        pmap_mapping m{r.program, r.version, r.pmap_protocol, r.port};
        ask(PMAP_VERS, PMAPPROC_UNSET, xdr_pmap_getport_args, &m);
    }
    if (r.rpcbind)
        rpcb_call(RPCBPROC_UNSET, r.program, r.version, r.netid, r.universal_address);
}

}  // namespace norv::svc
