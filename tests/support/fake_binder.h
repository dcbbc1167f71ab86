// An in-process binding service for the lookup and creation tests: the
// portmapper and rpcbind procedures on a UDP socket and a TCP listener of
// one family on loopback, answering each query with what the test scripts
// and recording what it was asked. Tests reach it through the address
// cache, under a host text of their choice.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_peer.h"
#include "transport/netconfig.h"

namespace norv_test {

// A netconfig entry with its own storage.
struct entry_storage {
    std::string netid, family, proto, device;
    norv::netconfig entry{};

    entry_storage(const char *netid, uint32_t semantics, const char *family, const char *proto);
    entry_storage(const entry_storage &) = delete;
    entry_storage &operator=(const entry_storage &) = delete;
    const norv::netconfig *get() const { return &entry; }
};

// An XDR string and an XDR unit.
bytes xdr_text(const std::string &text);
bytes xdr_unit(uint32_t value);

// One query as the service saw it.
struct seen_query {
    bool over_tcp;
    uint32_t vers;
    uint32_t proc;
    bytes args;
    uint16_t from_port;  // the client's port (UDP only; 0 over TCP)
};

// The reply to a query, built from the parsed call; empty means silence.
using binder_script = std::function<bytes(const parsed_call &call, bool over_tcp)>;
using reply_maker = std::function<bytes(uint32_t xid)>;

class fake_binder {
public:
    fake_binder(int family, binder_script answer);
    fake_binder(const fake_binder &) = delete;
    fake_binder &operator=(const fake_binder &) = delete;

    bool ok() const { return udp_.ok() && tcp_.ok(); }

    // Points the cache entries of host for the family's two netids at the
    // service, with the universal address that a real lookup would store
    // (or the given one).
    void cache(const char *host, const char *uaddr = nullptr);

    norv::sys::sockaddr_any udp_address() const { return udp_.address(); }
    norv::sys::sockaddr_any tcp_address() const { return tcp_.address(); }

    std::vector<seen_query> queries();
    // The versions asked, in order, as "2 4 3".
    std::string versions();

private:
    bytes handle(const bytes &message, bool over_tcp, uint16_t from_port);

    int family_;
    binder_script answer_;
    std::mutex mutex_;
    std::vector<seen_query> queries_;
    udp_peer udp_;
    tcp_peer tcp_;
};

// A script that answers by version: the portmapper (2), rpcbind 4 and 3.
// A null maker stays silent.
binder_script by_version(reply_maker v2, reply_maker v4, reply_maker v3);

reply_maker port_reply(uint32_t port);
reply_maker uaddr_reply(const std::string &text);
reply_maker status_reply(accept_stat stat);
reply_maker mismatch_reply(uint32_t low, uint32_t high);

// The universal address text of a loopback socket address.
std::string uaddr_of(norv::sys::sockaddr_any address, int family);

}  // namespace norv_test
