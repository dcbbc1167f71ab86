// The raw minimal server: poll, read, check the call's header words, write
// the reply with the call's XID. Requests on a connection are taken one
// record at a time from what one read brought; a record split across reads
// is completed from the next ones.
#include "raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace bench {
namespace {

// Answers RPC calls on loopback with a fixed success reply, using one background thread for both
// transports. The constructor opens the sockets and starts the thread; the loop polls the
// listener, the datagram socket and the open connections together. Each connection keeps its
// unread bytes, from which complete records are cut and answered in order. The destructor sets the
// stop flag, which the loop checks between polls, and joins before closing the sockets.
uint32_t word(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The reply to a NULL call: XID, REPLY, MSG_ACCEPTED, AUTH_NONE verifier, SUCCESS.
void reply_for(const uint8_t *call, uint8_t *out)
{
    static const uint8_t rest[20] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(out, call, 4);
    std::memcpy(out + 4, rest, sizeof rest);
}

// Forty bytes are the ten words of a call with empty credential and verifier. Only the message
// type (0) and RPC version (2) are checked, not the program or procedure.
bool is_call(const uint8_t *m, size_t n) { return n >= 40 && word(m + 4) == 0 && word(m + 8) == 2; }

int bound_socket(int type, uint16_t *port)
{
    int s = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // The port was left at 0, so bind picked a free one; getsockname reads it back for the caller.
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

struct connection {
    int s;
    std::vector<uint8_t> in;
};

}  // namespace

raw_server::raw_server()
{
    listener_ = bound_socket(SOCK_STREAM, &tcp_port_);
    ::listen(listener_, 128);
    datagram_ = bound_socket(SOCK_DGRAM, &udp_port_);
    // Started last, because the loop uses both sockets at once.
    thread_ = std::thread([this] { loop(); });
}

raw_server::~raw_server()
{
    // The loop may be inside poll, so it can take up to about 100 ms to see this; the join keeps
    // the sockets open until then.
    stop_ = true;
    thread_.join();
    ::close(listener_);
    ::close(datagram_);
}

void raw_server::loop()
{
    std::vector<connection> connections;
    std::vector<pollfd> set;
    uint8_t buffer[65536];
    uint8_t reply[28];
    while (!stop_) {
        set.clear();
        set.push_back({listener_, POLLIN, 0});
        set.push_back({datagram_, POLLIN, 0});
        // Connections follow the two fixed entries in order, so set[i] belongs to connections[i -
        // 2].
        for (const connection &c : connections)
            set.push_back({c.s, POLLIN, 0});
        if (::poll(set.data(), set.size(), 100) <= 0)
            continue;
        if (set[0].revents) {
            int s = ::accept(listener_, nullptr, nullptr);
            if (s >= 0) {
                int one = 1;
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // Has no entry in this round's set, so it is first polled in the next round.
                connections.push_back({s, {}});
            }
        }
        if (set[1].revents) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(datagram_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr *>(&from), &len);
            if (n > 0 && is_call(buffer, size_t(n))) {
                reply_for(buffer, reply);
                ::sendto(datagram_, reply, 24, 0, reinterpret_cast<sockaddr *>(&from), len);
            }
        }
        for (size_t i = 2; i < set.size(); ++i) {
            if (!set[i].revents)
                continue;
            connection &c = connections[i - 2];
            ssize_t n = ::recv(c.s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(c.s);
                // Marked rather than erased, since removal here would shift the later indexes; the
                // sweep after the loop drops it.
                c.s = -1;
                continue;
            }
            c.in.insert(c.in.end(), buffer, buffer + n);
            size_t at = 0;
            while (c.in.size() - at >= 4) {
                // Masks off the last-fragment bit, leaving the length.
                uint32_t length = word(&c.in[at]) & 0x7FFFFFFFu;
                // If 30 bytes of a 44-byte record are in, 26 follow the mark but 40 are needed, so
                // the rest is awaited.
                if (c.in.size() - at - 4 < length)
                    break;
                if (is_call(&c.in[at + 4], length)) {
                    // These four bytes form the mark 0x80000018: last fragment, 24 bytes, the size
                    // reply_for writes after it.
                    reply[0] = 0x80;
                    reply[1] = reply[2] = 0;
                    reply[3] = 24;
                    reply_for(&c.in[at + 4], reply + 4);
                    ::send(c.s, reply, 28, MSG_NOSIGNAL);
                }
                // Records that are not calls are skipped too, without an answer.
                at += 4 + length;
            }
            // One erase after the loop drops all the handled records and leaves a partial one at
            // the front.
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
        }
        std::vector<connection> kept;
        for (connection &c : connections)
            if (c.s >= 0)
                kept.push_back(std::move(c));
        connections.swap(kept);
    }
    for (connection &c : connections)
        ::close(c.s);
}

}  // namespace bench
