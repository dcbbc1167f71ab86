// The in-process binding service of the lookup and creation tests.
#include "support/fake_binder.h"

#include "frame/alloc.h"
#include "transport/address.h"
#include "transport/rpcb_cache.h"

namespace sys = norv::sys;

namespace norv_test {

// The entry holds raw pointers into this object's own strings, so they stay good only while the
// object lives and its strings are left unchanged.
entry_storage::entry_storage(const char *n, uint32_t semantics, const char *f, const char *p)
    : netid(n), family(f), proto(p), device("/dev/")
{
    device.append(n);
    // Pointers are taken after the append, which may move the buffer; "udp" gives the device
    // "/dev/udp".
    entry.netid = netid.data();
    entry.semantics = semantics;
    entry.flags = norv::nc_visible;
    entry.protocol_family = family.data();
    entry.protocol_name = proto.data();
    entry.device = device.data();
}

bytes xdr_text(const std::string &text)
{
    bytes out;
    put_opaque(out, bytes(text.begin(), text.end()));
    return out;
}

bytes xdr_unit(uint32_t value)
{
    bytes out;
    put32(out, value);
    return out;
}

// The peers start their threads while being constructed, and those threads use answer_, mutex_ and
// queries_. Declaring udp_ and tcp_ last means these exist first and outlive the threads.
fake_binder::fake_binder(int family, binder_script answer)
    : family_(family), answer_(std::move(answer)),
      udp_(family,
           [this](udp_peer &peer, const udp_peer::datagram &d) {
               bytes reply = handle(d.data, false, sys::net_to_host16(d.from.in4.port));
               if (!reply.empty())
                   peer.reply(d, reply);
           }),
      tcp_(family, [this](sys::socket_t connection) {
          bytes record;
          // One connection may carry several calls; the loop ends at a close, an error or 3000 ms
          // without data, and no other connection is served meanwhile.
          while (read_record(connection, &record, 3000)) {
              bytes reply = handle(record, true, 0);
              if (!reply.empty())
                  send_all(connection, as_record(reply));
          }
      })
{}

void fake_binder::cache(const char *host, const char *uaddr)
{
    // Both arrays keep the order UDP, TCP, since one index pairs a netid with its address.
    const char *netids[2] = {family_ == sys::af_inet ? "udp" : "udp6",
                             family_ == sys::af_inet ? "tcp" : "tcp6"};
    sys::sockaddr_any addresses[2] = {udp_.address(), tcp_.address()};
    for (int i = 0; i < 2; ++i) {
        net_address a = as_net_address(addresses[i], family_);
        char *computed = norv::address_to_uaddr_by_family(family_, &a);
        norv::rpcb_cache_add(host, netids[i], &a, uaddr != nullptr ? uaddr : computed);
        norv::mem_free(computed);
    }
}

std::vector<seen_query> fake_binder::queries()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return queries_;
}

std::string fake_binder::versions()
{
    std::string out;
    for (const seen_query &q : queries()) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(q.vers);
    }
    return out;
}

// Runs on either peer's thread. A malformed message or another program number gets silence and is
// not recorded.
bytes fake_binder::handle(const bytes &message, bool over_tcp, uint16_t from_port)
{
    parsed_call call;
    if (!parse_call(message, &call) || call.prog != 100000)
        return {};
    {
        // The query is recorded before it is answered, so a client holding its reply can already
        // find it in queries(). The lock ends before the script runs, so a script may call
        // queries() itself.
        std::lock_guard<std::mutex> hold(mutex_);
        queries_.push_back({over_tcp, call.vers, call.proc, call.args, from_port});
    }
    return answer_(call, over_tcp);
}

binder_script by_version(reply_maker v2, reply_maker v4, reply_maker v3)
{
    // The makers are captured by value because the script outlives this call. Versions other than
    // 2 and 4 fall to v3.
    return [v2, v4, v3](const parsed_call &call, bool) -> bytes {
        const reply_maker &reply = call.vers == 2 ? v2 : call.vers == 4 ? v4 : v3;
        return reply ? reply(call.xid) : bytes{};
    };
}

reply_maker port_reply(uint32_t port)
{
    return [port](uint32_t xid) { return accepted(xid, SUCCESS, xdr_unit(port)); };
}

reply_maker uaddr_reply(const std::string &text)
{
    return [text](uint32_t xid) { return accepted(xid, SUCCESS, xdr_text(text)); };
}

reply_maker status_reply(accept_stat stat)
{
    return [stat](uint32_t xid) { return accepted(xid, stat); };
}

reply_maker mismatch_reply(uint32_t low, uint32_t high)
{
    return [low, high](uint32_t xid) { return prog_mismatch(xid, low, high); };
}

// The text is copied before its library allocation is freed; a null text becomes an empty string.
std::string uaddr_of(sys::sockaddr_any address, int family)
{
    net_address a = as_net_address(address, family);
    char *text = norv::address_to_uaddr_by_family(family, &a);
    std::string out = text != nullptr ? text : "";
    norv::mem_free(text);
    return out;
}

}  // namespace norv_test
