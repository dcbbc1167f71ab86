// In-process loopback peers and the RPC byte helpers of the client tests.
#include "support/loopback_peer.h"

#include <cstring>

namespace sys = norv::sys;

namespace norv_test {

// The rest of the address stays zero from the initialiser. Port 0 lets the system pick a free port
// at bind.
sys::sockaddr_any loopback(int family, uint16_t port)
{
    sys::sockaddr_any a{};
    a.family = static_cast<uint16_t>(family);
    if (family == sys::af_inet) {
        a.in4.port = sys::host_to_net16(port);
        a.in4.addr[0] = 127;
        a.in4.addr[3] = 1;
    } else {
        a.in6.port = sys::host_to_net16(port);
        a.in6.addr[15] = 1;
    }
    return a;
}

// Socket calls get the exact size for the family, not the size of the whole union.
int address_length(int family) { return family == sys::af_inet ? 16 : 28; }

// The result points into address and copies nothing, which is why the parameter is a non-const
// reference.
net_address as_net_address(sys::sockaddr_any &address, int family)
{
    net_address n{};
    n.maxlen = sizeof address;
    n.len = static_cast<uint32_t>(address_length(family));
    n.bytes = address.bytes;
    return n;
}

// Opening a socket can succeed without a usable ::1 address, so the test also binds to it.
bool ipv6_available()
{
    sys::socket_t s = sys::open_socket(sys::af_inet6, sys::sock_dgram, 0);
    if (s == sys::invalid_socket)
        return false;
    sys::sockaddr_any a = loopback(sys::af_inet6, 0);
    bool bound = sys::calls().bind(s, &a, 28) == 0;
    sys::close_socket(s);
    return bound;
}

void put32(bytes &out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Each byte is widened before its shift, as a shift by 24 could overflow a signed int. The caller
// makes sure four bytes are there.
uint32_t get32(const uint8_t *at)
{
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// Padding is measured on the whole buffer, so out must start at a multiple of four. Into an empty
// buffer, "abc" becomes 00 00 00 03 61 62 63 00.
void put_opaque(bytes &out, const bytes &body)
{
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    while (out.size() % 4 != 0)
        out.push_back(0);
}

namespace {

// Reads a flavor, a length and a padded body, and leaves *at behind them for the next field. After
// a false return *at may already have moved.
bool take_auth(const bytes &m, size_t *at, uint32_t *flavor, bytes *body)
{
    if (*at + 8 > m.size())
        return false;
    *flavor = get32(&m[*at]);
    uint32_t length = get32(&m[*at + 4]);
    *at += 8;
    // Rounds up to a multiple of four: a length of 5 takes 8 bytes. The limit of 400 is tested
    // before the padded size is used.
    size_t padded = (static_cast<size_t>(length) + 3) & ~size_t{3};
    if (length > 400 || *at + padded > m.size())
        return false;
    body->assign(m.begin() + static_cast<std::ptrdiff_t>(*at),
                 m.begin() + static_cast<std::ptrdiff_t>(*at + length));
    *at += padded;
    return true;
}

}  // namespace

// The fixed part is six units: xid, message type 0 (call), RPC version 2, program, version and
// procedure. On false, call may be partly filled.
bool parse_call(const bytes &m, parsed_call *call)
{
    if (m.size() < 24 || get32(&m[4]) != 0 || get32(&m[8]) != 2)
        return false;
    call->xid = get32(&m[0]);
    call->prog = get32(&m[12]);
    call->vers = get32(&m[16]);
    call->proc = get32(&m[20]);
    // The credential comes before the verifier, and at carries over between them. With both empty,
    // the arguments start at byte 40.
    size_t at = 24;
    if (!take_auth(m, &at, &call->cred_flavor, &call->cred_body) ||
        !take_auth(m, &at, &call->verf_flavor, &call->verf_body))
        return false;
    call->args.assign(m.begin() + static_cast<std::ptrdiff_t>(at), m.end());
    return true;
}

// The verifier stands before the status, and results must already be XDR encoded. With no verifier
// body and no results the reply is 24 bytes.
bytes accepted(uint32_t xid, accept_stat stat, const bytes &results, uint32_t verf_flavor,
               const bytes &verf_body)
{
    bytes out;
    put32(out, xid);
    put32(out, REPLY);
    put32(out, MSG_ACCEPTED);
    put32(out, verf_flavor);
    put_opaque(out, verf_body);
    put32(out, static_cast<uint32_t>(stat));
    out.insert(out.end(), results.begin(), results.end());
    return out;
}

bytes prog_mismatch(uint32_t xid, uint32_t low, uint32_t high)
{
    bytes range;
    put32(range, low);
    put32(range, high);
    return accepted(xid, PROG_MISMATCH, range);
}

// A denied reply has no verifier; the reject reason follows MSG_DENIED directly.
bytes auth_denied(uint32_t xid, auth_stat why)
{
    bytes out;
    put32(out, xid);
    put32(out, REPLY);
    put32(out, MSG_DENIED);
    put32(out, AUTH_ERROR);
    put32(out, static_cast<uint32_t>(why));
    return out;
}

bytes rpc_mismatch_denied(uint32_t xid, uint32_t low, uint32_t high)
{
    bytes out;
    put32(out, xid);
    put32(out, REPLY);
    put32(out, MSG_DENIED);
    put32(out, RPC_MISMATCH);
    put32(out, low);
    put32(out, high);
    return out;
}

// The top bit marks the last fragment and the other 31 hold the length, so 40 bytes get the header
// 80 00 00 28.
bytes as_record(const bytes &message)
{
    bytes out;
    put32(out, 0x80000000u | static_cast<uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

namespace {

// A stream may deliver fewer bytes than asked, so this loops. The wait restarts for each piece,
// and a recv of 0 means the other side closed.
bool read_exactly(sys::socket_t s, uint8_t *into, size_t count, int wait_ms)
{
    while (count > 0) {
        if (sys::calls().wait_readable(s, wait_ms) != 1)
            return false;
        int got = sys::calls().recv(s, into, static_cast<int>(count));
        if (got <= 0)
            return false;
        into += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool read_record(sys::socket_t s, bytes *record, int wait_ms)
{
    record->clear();
    for (;;) {
        uint8_t header[4];
        if (!read_exactly(s, header, 4, wait_ms))
            return false;
        uint32_t mark = get32(header);
        size_t length = mark & 0x7FFFFFFFu;
        // Each fragment is appended behind the earlier ones. The write position is computed after
        // the resize, which may move the buffer.
        size_t old = record->size();
        record->resize(old + length);
        if (length != 0 && !read_exactly(s, record->data() + old, length, wait_ms))
            return false;
        if ((mark & 0x80000000u) != 0)
            return true;
    }
}

// send may accept only part of the data, so at advances by what was taken. Empty data succeeds
// without a send.
bool send_all(sys::socket_t s, const bytes &data)
{
    size_t at = 0;
    while (at < data.size()) {
        int sent = sys::calls().send(s, data.data() + at, static_cast<int>(data.size() - at));
        if (sent <= 0)
            return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

namespace {

sys::socket_t bound(int family, int type, uint16_t *port)
{
    sys::socket_t s = sys::open_socket(family, type, 0);
    if (s == sys::invalid_socket)
        return s;
    sys::sockaddr_any a = loopback(family, 0);
    int length = address_length(family);
    // Binding to port 0 makes the system choose, and getsockname overwrites a with the chosen
    // port. That port is read through in4 for both families, as it lies at the same offset.
    if (sys::calls().bind(s, &a, length) != 0 || sys::calls().getsockname(s, &a, &length) != 0) {
        sys::close_socket(s);
        return sys::invalid_socket;
    }
    *port = sys::net_to_host16(a.in4.port);
    return s;
}

}  // namespace

// The socket listens before the constructor returns, so a client can connect at once. On failure
// listener_ stays invalid, no thread starts and ok() is false.
tcp_peer::tcp_peer(int family, handler serve) : family_(family), serve_(std::move(serve))
{
    listener_ = bound(family, sys::sock_stream, &port_);
    if (listener_ == sys::invalid_socket)
        return;
    if (sys::listen_socket(listener_, 64) != 0) {
        sys::close_socket(listener_);
        listener_ = sys::invalid_socket;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

tcp_peer::~tcp_peer()
{
    // The thread must end before the listener it waits on is closed. The join also waits for a
    // running handler to return.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ != sys::invalid_socket)
        sys::close_socket(listener_);
}

void tcp_peer::run()
{
    while (!stop_) {
        // The short wait lets the loop notice stop_ within about 20 ms when no client comes.
        if (sys::calls().wait_readable(listener_, 20) != 1)
            continue;
        sys::socket_t connection = sys::accept_socket(listener_, nullptr, nullptr);
        if (connection == sys::invalid_socket)
            continue;
        // Counted before the handler runs, so connections() includes the one being served.
        ++accepted_;
        serve_(connection);
        sys::close_socket(connection);
    }
}

udp_peer::udp_peer(int family, handler serve) : family_(family), serve_(std::move(serve))
{
    uint16_t other_port = 0;
    socket_ = bound(family, sys::sock_dgram, &port_);
    other_ = bound(family, sys::sock_dgram, &other_port);
    if (socket_ == sys::invalid_socket || other_ == sys::invalid_socket)
        return;
    // Started last, when both sockets are bound, because a handler may answer from either at once.
    thread_ = std::thread([this] { run(); });
}

udp_peer::~udp_peer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (socket_ != sys::invalid_socket)
        sys::close_socket(socket_);
    if (other_ != sys::invalid_socket)
        sys::close_socket(other_);
}

void udp_peer::reply(const datagram &to, const bytes &data)
{
    sys::calls().sendto(socket_, data.data(), static_cast<int>(data.size()), &to.from,
                        to.from_length);
}

// The client sees a source port different from the one it sent to.
void udp_peer::reply_from_other(const datagram &to, const bytes &data)
{
    sys::calls().sendto(other_, data.data(), static_cast<int>(data.size()), &to.from,
                        to.from_length);
}

std::vector<udp_peer::datagram> udp_peer::received()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
}

void udp_peer::run()
{
    // Larger than any UDP payload, so no datagram is cut short.
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
        if (sys::calls().wait_readable(socket_, 20) != 1)
            continue;
        datagram d{};
        // recvfrom overwrites this length, so it is set again for each datagram.
        d.from_length = static_cast<int>(sizeof d.from);
        int got = sys::calls().recvfrom(socket_, buffer.data(), static_cast<int>(buffer.size()),
                                        &d.from, &d.from_length);
        // Unlike on a stream, 0 is a valid result: an empty datagram is recorded and handled.
        if (got < 0)
            continue;
        d.arrived_ms = sys::monotonic_ms();
        d.data.assign(buffer.begin(), buffer.begin() + got);
        {
            // The lock is dropped before the handler runs, so a handler may call received().
            std::lock_guard<std::mutex> hold(mutex_);
            received_.push_back(d);
        }
        serve_(*this, d);
    }
}

}  // namespace norv_test
