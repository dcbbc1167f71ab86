// In-process peers on the loopback interface for the client tests: a TCP
// listener and a UDP socket, each served by a thread that runs the test's
// handler, plus helpers that take RPC calls apart and build replies byte by
// byte, so that a test can answer with exactly what it wants to show.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/sys.h"
#include "norv.h"

namespace norv_test {

using bytes = std::vector<uint8_t>;

// The loopback address of a family (127.0.0.1 or ::1) with a port.
norv::sys::sockaddr_any loopback(int family, uint16_t port);
int address_length(int family);
// A net_address over a socket address that the caller keeps alive.
net_address as_net_address(norv::sys::sockaddr_any &address, int family);
// Whether the system has a usable IPv6 loopback.
bool ipv6_available();

// Big-endian 32-bit units appended to a buffer.
void put32(bytes &out, uint32_t value);
uint32_t get32(const uint8_t *at);
// An opaque of n bytes with its length and padding.
void put_opaque(bytes &out, const bytes &body);

// One call as it arrived.
struct parsed_call {
    uint32_t xid = 0;
    uint32_t prog = 0;
    uint32_t vers = 0;
    uint32_t proc = 0;
    uint32_t cred_flavor = 0;
    bytes cred_body;
    uint32_t verf_flavor = 0;
    bytes verf_body;
    bytes args;
};
// false when the bytes are not a well-formed call.
bool parse_call(const bytes &message, parsed_call *call);

// Replies: an accepted reply with an optional verifier and body, a
// PROG_MISMATCH, and a denied reply for authentication.
bytes accepted(uint32_t xid, accept_stat stat, const bytes &results = {},
               uint32_t verf_flavor = AUTH_NONE, const bytes &verf_body = {});
bytes prog_mismatch(uint32_t xid, uint32_t low, uint32_t high);
bytes auth_denied(uint32_t xid, auth_stat why);
bytes rpc_mismatch_denied(uint32_t xid, uint32_t low, uint32_t high);
// One record of a single last fragment.
bytes as_record(const bytes &message);

// Reads one record (all its fragments) from a connection, waiting at most
// wait_ms for each piece; false at a close, an error or a time-out.
bool read_record(norv::sys::socket_t s, bytes *record, int wait_ms = 10000);
bool send_all(norv::sys::socket_t s, const bytes &data);

// A TCP listener whose thread accepts connections one after another and
// runs the handler on each; the connection is closed when it returns.
class tcp_peer {
public:
    using handler = std::function<void(norv::sys::socket_t connection)>;
    tcp_peer(int family, handler serve);
    ~tcp_peer();
    tcp_peer(const tcp_peer &) = delete;
    tcp_peer &operator=(const tcp_peer &) = delete;

    bool ok() const { return listener_ != norv::sys::invalid_socket; }
    uint16_t port() const { return port_; }
    norv::sys::sockaddr_any address() const { return loopback(family_, port_); }
    int connections() const { return accepted_.load(); }

private:
    void run();
    int family_;
    handler serve_;
    norv::sys::socket_t listener_ = norv::sys::invalid_socket;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A UDP socket whose thread runs the handler on every datagram. The
// handler answers through reply() (from this socket) or reply_from_other()
// (from a second socket, another port of the same host).
class udp_peer {
public:
    struct datagram {
        bytes data;
        norv::sys::sockaddr_any from;
        int from_length;
        int64_t arrived_ms;  // monotonic clock
    };
    using handler = std::function<void(udp_peer &peer, const datagram &received)>;
    udp_peer(int family, handler serve);
    ~udp_peer();
    udp_peer(const udp_peer &) = delete;
    udp_peer &operator=(const udp_peer &) = delete;

    bool ok() const { return socket_ != norv::sys::invalid_socket; }
    uint16_t port() const { return port_; }
    norv::sys::sockaddr_any address() const { return loopback(family_, port_); }
    void reply(const datagram &to, const bytes &data);
    void reply_from_other(const datagram &to, const bytes &data);
    // Every datagram received so far.
    std::vector<datagram> received();

private:
    void run();
    int family_;
    handler serve_;
    norv::sys::socket_t socket_ = norv::sys::invalid_socket;
    norv::sys::socket_t other_ = norv::sys::invalid_socket;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<datagram> received_;
    std::thread thread_;
};

}  // namespace norv_test
