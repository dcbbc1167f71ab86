// Broadcast calls through the binding services' remote-call procedures: the
// destinations from the interface list, the two requests built once per
// transport, the cycles of sending and collecting answers, and the class
// walk behind the exported norv_clnt_broadcast.
#include "client/broadcast.h"

#include <cstring>
#include <memory>

#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/shims.h"
#include "frame/thread_records.h"
#include "rpc/auth.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "transport/address.h"
#include "transport/netconfig_class.h"
#include "transport/rpcb_protocol.h"
#include "xdr/xdr.h"

namespace norv {

namespace {

// The group that IPv6 binding services join for broadcast remote calls.
constexpr const char *rpcb_multicast_group = "ff02::202";

struct address_deleter {
    void operator()(net_address *address) const { net_address_free(address); }
};
using address_ptr = std::unique_ptr<net_address, address_deleter>;

struct iterator_deleter {
    void operator()(nettype_iterator *iterator) const { nettype_iter_end(iterator); }
};
using iterator_ptr = std::unique_ptr<nettype_iterator, iterator_deleter>;

// Everything one run over one transport owns. The destructor is the
// cleanup of every path, including a fault raised by a caller's filter or
// callback in the middle of a cycle.
struct broadcast_run {
    const netconfig *entry = nullptr;
    auth_handle *auth = nullptr;
    sys::socket_t socket = sys::invalid_socket;
    sock_info info{};
    int address_length = 0;
    uint32_t buffer_size = 0;
    broadcast_destination *destinations = nullptr;
    char *receive_buffer = nullptr;
    char *send_buffer = nullptr;  // the rpcbind request
    char *pmap_buffer = nullptr;  // the portmapper request, IPv4 UDP only
    uint32_t send_length = 0;
    uint32_t pmap_length = 0;
    bool with_portmapper = false;
    sys::sockaddr_any sender{};  // sender of the last datagram received
    int sender_length = 0;
    char reply_addr[rpcb_callit_addr_size] = {};  // address text of an rpcbind answer
    uint32_t reply_port = 0;                      // port of a portmapper answer

    broadcast_run() = default;
    broadcast_run(const broadcast_run &) = delete;
    broadcast_run &operator=(const broadcast_run &) = delete;

    ~broadcast_run()
    {
        mem_free(receive_buffer);
        mem_free(send_buffer);
        mem_free(pmap_buffer);
        if (socket != sys::invalid_socket)
            sys::close_socket(socket);
        free_broadcast_destinations(destinations);
        if (auth != nullptr)
            auth->ops->destroy(auth);
    }
};

// What the caller asked for, as one record for the helpers below.
struct broadcast_request {
    uint32_t program;
    uint32_t version;
    uint32_t procedure;
    xdr_filter args_filter;
    void *args;
    xdr_filter results_filter;
    void *results;
    broadcast_reply_callback callback;
};

// Encodes one remote-call request into buffer; false when it does not fit
// or the argument filter fails (or raises a fault).
bool encode_request(char *buffer, uint32_t size, rpc_msg &message, remote_call_args &call,
                    xdr_filter body_filter, uint32_t *length)
{
    xdr_stream stream{};
    xdr_memory_create(&stream, buffer, size, XD_ENCODE);
    bool encoded = false;
    try {
        encoded = xdr_call_message(&stream, &message) && body_filter(&stream, &call);
    } catch (...) {
        encoded = false;
    }
    if (encoded)
        *length = stream.ops->get_position(&stream);
    if (stream.ops->destroy != nullptr)
        stream.ops->destroy(&stream);
    return encoded;
}

// Releases what decoding one answer allocated: the verifier body through
// the reply filter, then the caller's results. It runs when the answer has
// been dealt with, and also when a callback or filter raised a fault.
class reply_release {
public:
    reply_release(xdr_stream &stream, rpc_msg &reply, xdr_filter results_filter, void *results)
        : stream_(stream), reply_(reply), results_filter_(results_filter), results_(results)
    {}
    reply_release(const reply_release &) = delete;
    reply_release &operator=(const reply_release &) = delete;

    ~reply_release()
    {
        try {
            stream_.direction = XD_FREE;
            if (enum_word(reply_.body.reply.stat) == MSG_ACCEPTED)
                reply_.body.reply.u.accepted.u.results.results_filter = xdr_void;
            xdr_reply_message(&stream_, &reply_);
            if (results_filter_ != nullptr)
                results_filter_(&stream_, results_);
        } catch (...) {
            // A results filter that faults while freeing leaves what it
            // holds; the run itself must still end cleanly.
        }
        if (stream_.ops->destroy != nullptr)
            stream_.ops->destroy(&stream_);
    }

private:
    xdr_stream &stream_;
    rpc_msg &reply_;
    xdr_filter results_filter_;
    void *results_;
};

// Decodes the answer of length bytes in the receive buffer and hands it to
// the callback; true when the callback asked to stop. The datagram is
// untrusted: it is decoded only within its received length, and an answer
// that cannot be decoded, was not accepted with SUCCESS, or names no usable
// server address is passed over.
bool process_reply(broadcast_run &run, const broadcast_request &request, uint32_t length,
                   bool from_rpcbind)
{
    xdr_stream stream{};
    xdr_memory_create(&stream, run.receive_buffer, length, XD_DECODE);

    run.reply_addr[0] = '\0';
    run.reply_port = 0;
    rpcb_call_result rpcb_result{run.reply_addr, 0, request.results, request.results_filter};
    pmap_call_result pmap_result{&run.reply_port, 0, request.results, request.results_filter};

    rpc_msg reply{};
    accepted_reply &accepted = reply.body.reply.u.accepted;
    accepted.verf = empty_credential;
    if (from_rpcbind) {
        accepted.u.results.results_address = &rpcb_result;
        accepted.u.results.results_filter = xdr_rpcb_callit_result;
    } else {
        accepted.u.results.results_address = &pmap_result;
        accepted.u.results.results_filter = xdr_pmap_callit_result;
    }
    reply_release release(stream, reply, request.results_filter, request.results);

    if (!xdr_reply_message(&stream, &reply) || enum_word(reply.body.reply.stat) != MSG_ACCEPTED ||
        enum_word(accepted.stat) != SUCCESS || request.callback == nullptr) {
        return false;
    }

    if (from_rpcbind) {
        run.reply_addr[sizeof run.reply_addr - 1] = '\0';
        address_ptr server(uaddr_to_address(run.entry, run.reply_addr));
        if (server == nullptr || server->bytes == nullptr)
            return false;
        // A link-scoped IPv6 answer is only reachable over the interface the
        // answer came in on.
        if (server->len >= sizeof(sys::sockaddr_in6) && run.sender.family == sys::af_inet6) {
            auto *in6 = reinterpret_cast<sys::sockaddr_in6 *>(server->bytes);
            if (in6->family == sys::af_inet6)
                in6->scope_id = run.sender.in6.scope_id;
        }
        return request.callback(request.results, server.get(), run.entry) != 0;
    }

    // The portmapper names only a port: the server is the answer's sender.
    // A port that does not fit 16 bits names no server; cut down, it would
    // name some other one.
    if (run.sender_length < static_cast<int>(sizeof(sys::sockaddr_in4)) ||
        run.sender.family != sys::af_inet || run.reply_port > 0xFFFFu) {
        return false;
    }
    run.sender.in4.port = sys::host_to_net16(static_cast<uint16_t>(run.reply_port));
    net_address server{sizeof run.sender, sizeof run.sender, run.sender.bytes};
    return request.callback(request.results, &server, run.entry) != 0;
}

void send_requests(broadcast_run &run, rpc_status &status)
{
    for (broadcast_destination *d = run.destinations; d != nullptr; d = d->next) {
        set_broadcast_option(run.info.family, run.socket, d);
        int sent =
            sys::calls().sendto(run.socket, run.send_buffer, static_cast<int>(run.send_length),
                                &d->address, run.address_length);
        if (sent != static_cast<int>(run.send_length)) {
            print_to_stdout("clnt_bcast: cannot sendbroadcast packet");
            status = RS_CANT_SEND;
            continue;
        }
        if (run.with_portmapper) {
            sent =
                sys::calls().sendto(run.socket, run.pmap_buffer, static_cast<int>(run.pmap_length),
                                    &d->address, run.address_length);
            if (sent != static_cast<int>(run.pmap_length)) {
                print_to_stdout("clnt_bcast: Cannot send broadcast packet");
                status = RS_CANT_SEND;
            }
        }
    }
}

enum class cycle_outcome { next_cycle, accepted, wait_failed };

// Collects answers until the cycle's deadline on the monotonic clock, or
// until the callback asks to stop. Every wait gets only the time left, so
// neither answers nor other datagrams can hold a cycle open. A datagram
// that is no answer of this run (too short, another transaction id) is
// dropped, and so is one longer than the receive buffer, whose cut bytes
// cannot be decoded whole: no host can end a cycle early either.
cycle_outcome collect_replies(broadcast_run &run, const broadcast_request &request,
                              int64_t deadline_ms, rpc_status &status)
{
    // A cycle shorter than a second still looks once at what has arrived.
    for (bool first = true;; first = false) {
        const int64_t left = deadline_ms - sys::monotonic_ms();
        if (left <= 0 && !first) {
            status = RS_TIMED_OUT;
            return cycle_outcome::next_cycle;
        }
        int ready = sys::calls().wait_readable(run.socket, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0) {
            if (sys::last_socket_error() == sys::wsa_eintr)
                continue;
            status = RS_CANT_RECV;
            return cycle_outcome::wait_failed;
        }
        if (ready == 0)
            continue;  // the deadline is checked above

        int received;
        int code = 0;
        do {
            std::memset(&run.sender, 0, sizeof run.sender);
            run.sender_length = static_cast<int>(sizeof run.sender);
            received = sys::calls().recvfrom(run.socket, run.receive_buffer,
                                             static_cast<int>(run.buffer_size), &run.sender,
                                             &run.sender_length);
            code = received < 0 ? sys::last_socket_error() : 0;
        } while (received < 0 && code == sys::wsa_eintr);
        if (received < 0 && code == sys::wsa_emsgsize)
            continue;
        if (received < 0) {
            print_to_stdout("clnt_bcast: Cannot receive reply to broadcast");
            status = RS_CANT_RECV;
            return cycle_outcome::next_cycle;
        }
        if (received < 4)
            continue;
        if (run.sender_length < 0 || run.sender_length > static_cast<int>(sizeof run.sender))
            run.sender_length = 0;

        const bool from_rpcbind = std::memcmp(run.receive_buffer, run.send_buffer, 4) == 0;
        const bool from_portmapper =
            run.with_portmapper && std::memcmp(run.receive_buffer, run.pmap_buffer, 4) == 0;
        if (!from_rpcbind && !from_portmapper)
            continue;

        if (process_reply(run, request, static_cast<uint32_t>(received), from_rpcbind)) {
            status = RS_SUCCESS;
            return cycle_outcome::accepted;
        }
    }
}

// The transaction id of a run: process id, seconds and milliseconds mixed,
// as the clients seed theirs.
uint32_t first_transaction_id()
{
    norv_timeval now{};
    time_of_day(&now);
    return static_cast<uint32_t>(sys::process_id()) ^ static_cast<uint32_t>(now.tv_sec) ^
           static_cast<uint32_t>(now.tv_usec);
}

bool same_destination(const broadcast_destination &d, const sys::sockaddr_any &address)
{
    if (d.address.family != address.family)
        return false;
    if (address.family == sys::af_inet)
        return d.address.in4.port == address.in4.port &&
               std::memcmp(d.address.in4.addr, address.in4.addr, sizeof address.in4.addr) == 0;
    return d.address.in6.scope_id == address.in6.scope_id &&
           d.address.in6.port == address.in6.port &&
           std::memcmp(d.address.in6.addr, address.in6.addr, sizeof address.in6.addr) == 0;
}

}  // namespace

int collect_broadcast_destinations(int family, int protocol, int socket_type,
                                   broadcast_destination **list)
{
    if (list == nullptr)
        return 0;
    if_addrs *interfaces = nullptr;
    if (ipv4_interfaces(&interfaces) != 0)
        return 0;
    sys::resolved_address binder{};
    if (sys::resolve(nullptr, rpcb_service, family, socket_type, protocol, 0, &binder, 1) < 1) {
        free_if_addrs(interfaces);
        return 0;
    }
    // The port field sits at the same offset in both families.
    const uint16_t port = binder.address.in4.port;

    broadcast_destination **tail = list;
    while (*tail != nullptr)
        tail = &(*tail)->next;

    int added = 0;
    for (if_addrs *i = interfaces; i != nullptr; i = i->next) {
        if (i->addr == nullptr || i->addr->family != family || (i->flags & sys::iff_up) == 0)
            continue;
        sys::sockaddr_any candidate{};
        if (family == sys::af_inet && (i->flags & sys::iff_broadcast) != 0 &&
            i->broadcast_addr != nullptr) {
            candidate.in4 = i->broadcast_addr->in4;
            candidate.in4.family = sys::af_inet;
            candidate.in4.port = port;
        } else if (family == sys::af_inet6 && (i->flags & sys::iff_multicast) != 0) {
            candidate.in6.family = sys::af_inet6;
            if (text_to_inet_addr(sys::af_inet6, rpcb_multicast_group, candidate.in6.addr) != 1)
                continue;
            candidate.in6.port = port;
            candidate.in6.scope_id = i->addr->in6.scope_id;
        } else {
            continue;
        }

        bool known = false;
        for (broadcast_destination *d = *list; d != nullptr && !known; d = d->next)
            known = same_destination(*d, candidate);
        if (known)
            continue;

        auto *destination =
            static_cast<broadcast_destination *>(mem_calloc(1, sizeof(broadcast_destination)));
        if (destination == nullptr)
            break;
        destination->address = candidate;
        *tail = destination;
        tail = &destination->next;
        ++added;
    }
    free_if_addrs(interfaces);
    return added;
}

void free_broadcast_destinations(broadcast_destination *list)
{
    while (list != nullptr) {
        broadcast_destination *next = list->next;
        mem_free(list);
        list = next;
    }
}

int set_broadcast_option(int family, sys::socket_t socket, const broadcast_destination *destination)
{
    if (family == sys::af_inet6) {
        const int32_t index = destination != nullptr ? destination->if_index : 0;
        log_to_stderr("set v6 multicast if to %d\n", index);
        const int refused = sys::set_ipv6_multicast_interface(socket, static_cast<uint32_t>(index));
        return refused == 0 ? 0 : -1;
    }
    return sys::set_broadcast(socket, true) == 0 ? 0 : -1;
}

rpc_status clnt_bcast(uint32_t program, uint32_t version, uint32_t procedure,
                      xdr_filter args_filter, void *args, xdr_filter results_filter, void *results,
                      broadcast_reply_callback callback, int32_t initial_wait, int32_t longest_wait,
                      const char * /*class_name*/, const netconfig *entry)
{
    broadcast_run run;
    run.entry = entry;
    run.auth = authunix_create_local();
    if (run.auth == nullptr)
        return RS_SYSTEM_ERROR;

    if (entry == nullptr || entry->semantics != tpi_clts ||
        !sockinfo_from_netconfig(entry, &run.info))
        return RS_CANT_BROADCAST;
    if (collect_broadcast_destinations(run.info.family, run.info.protocol, run.info.socket_type,
                                       &run.destinations) == 0)
        return RS_CANT_BROADCAST;
    run.socket = sys::open_socket(run.info.family, run.info.socket_type, run.info.protocol);
    if (run.socket == sys::invalid_socket)
        return RS_CANT_BROADCAST;

    run.address_length = address_length_for_family(run.info.family);
    run.buffer_size =
        static_cast<uint32_t>(transport_buffer_size(run.info.family, run.info.protocol, 0));
    run.with_portmapper = run.info.family == sys::af_inet && run.info.protocol == sys::ipproto_udp;
    if (run.with_portmapper) {
        run.pmap_buffer = static_cast<char *>(mem_calloc(1, run.buffer_size));
        if (run.pmap_buffer == nullptr)
            return RS_SYSTEM_ERROR;
    }
    run.receive_buffer = static_cast<char *>(mem_calloc(1, run.buffer_size));
    run.send_buffer = static_cast<char *>(mem_calloc(1, run.buffer_size));
    if (run.receive_buffer == nullptr || run.send_buffer == nullptr)
        return RS_SYSTEM_ERROR;

    const broadcast_request request{program, version,        procedure, args_filter,
                                    args,    results_filter, results,   callback};

    rpc_msg message{};
    message.xid = first_transaction_id();
    message.mtype = CALL;
    message.body.call.rpcvers = rpc_version;
    message.body.call.prog = RPCBPROG;
    message.body.call.vers = RPCBVERS;
    message.body.call.proc = RPCBPROC_CALLIT;
    message.body.call.cred = run.auth->cred;
    message.body.call.verf = run.auth->verf;
    remote_call_args call{program, version, procedure, 0, args, args_filter};
    if (!encode_request(run.send_buffer, run.buffer_size, message, call, xdr_rpcb_callit_args,
                        &run.send_length))
        return RS_CANT_ENCODE_ARGS;
    if (run.with_portmapper) {
        message.xid += 1;
        message.body.call.prog = PMAP_PROG;
        message.body.call.vers = PMAP_VERS;
        message.body.call.proc = PMAPPROC_CALLIT;
        if (!encode_request(run.pmap_buffer, run.buffer_size, message, call, xdr_pmap_callit_args,
                            &run.pmap_length))
            return RS_CANT_ENCODE_ARGS;
    }

    rpc_status status = RS_SUCCESS;
    bool accepted = false;
    try {
        // 64-bit so that doubling a large wait cannot overflow; a wait that
        // cannot grow gives one cycle instead of an endless run.
        for (int64_t cycle_wait = initial_wait; cycle_wait <= longest_wait; cycle_wait *= 2) {
            // One deadline per cycle, set before its sends; the wait is
            // whole seconds, as the cycles have always waited.
            const int64_t deadline_ms = sys::monotonic_ms() + (cycle_wait / 1000) * 1000;
            send_requests(run, status);
            const cycle_outcome outcome = collect_replies(run, request, deadline_ms, status);
            if (outcome == cycle_outcome::accepted) {
                accepted = true;
                break;
            }
            if (outcome == cycle_outcome::wait_failed || cycle_wait <= 0)
                break;
        }
    } catch (...) {
        // A caller's filter or callback raised a fault: the cycles end here
        // and the destructor of run releases everything.
    }
    // Success means that the callback took an answer. Cycles cut short by
    // datagrams that were no answer must not read as success.
    if (!accepted && status == RS_SUCCESS)
        status = RS_TIMED_OUT;
    return status;
}

rpc_status broadcast_over_class(uint32_t program, uint32_t version, uint32_t procedure,
                                xdr_filter args_filter, void *args, xdr_filter results_filter,
                                void *results, broadcast_reply_callback callback,
                                int32_t initial_wait, int32_t longest_wait, const char *class_name)
{
    iterator_ptr iterator(nettype_iter_begin(class_name));
    if (iterator == nullptr)
        return RS_UNKNOWN_PROTO;
    // A transport that cannot broadcast (such as an IPv6 one, for which the
    // interface list has no destination) says nothing about the others, and
    // a later transport's time-out does not undo an answer already taken.
    bool any_accepted = false;
    rpc_status status = RS_CANT_BROADCAST;
    while (netconfig *entry = nettype_iter_next(iterator.get())) {
        const rpc_status run_status =
            clnt_bcast(program, version, procedure, args_filter, args, results_filter, results,
                       callback, initial_wait, longest_wait, class_name, entry);
        if (run_status == RS_SUCCESS)
            any_accepted = true;
        if (run_status != RS_CANT_BROADCAST)
            status = run_status;
    }
    return any_accepted ? RS_SUCCESS : status;
}

norv_bool broadcast_udp_adapter(void *results, net_address *server, const netconfig *entry)
{
    if (entry == nullptr || entry->netid == nullptr || std::strcmp(entry->netid, "udp") != 0)
        return 0;
    norv_broadcast_result callback = *get_broadcast_callback();
    if (callback == nullptr || server == nullptr)
        return 0;
    return callback(results, reinterpret_cast<const ::sockaddr_in *>(server->bytes));
}

}  // namespace norv

extern "C" {

NORV_API rpc_status NORV_CALL norv_clnt_broadcast(uint32_t program, uint32_t version,
                                                  uint32_t procedure, xdr_filter args_filter,
                                                  void *args, xdr_filter results_filter,
                                                  void *results, norv_broadcast_result callback)
{
    try {
        *norv::get_broadcast_callback() = callback;
        return norv::broadcast_over_class(program, version, procedure, args_filter, args,
                                          results_filter, results, norv::broadcast_udp_adapter,
                                          4000, 8000, "udp");
    } catch (...) {
        // Faults are caught inside each run; nothing may cross into C.
        return RS_FAILED;
    }
}

}  // extern "C"
