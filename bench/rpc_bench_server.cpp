// The benchmark's own program server for Linux: worker threads, each with
// an epoll set over its own UDP socket and TCP listener on shared ports
// (SO_REUSEPORT spreads clients over the workers), answering NULL, ECHO and
// BLOB of the test program's layouts. It exists so that the server is not
// what limits the client figures. It registers with the binding service on
// port 111 through portmapper SET.
//
//   rpc_bench_server --prog=N [--low=1 --high=2] --tcp-port=N --udp-port=N
//                    [--threads=N] [--delay-us=N] [--register] [--ready-file=PATH]
//
// --delay-us holds every reply that long before it goes out, as a link with
// that round-trip time would (the namespace's loopback has no delay of its
// own to give).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t proc_null = 0;
constexpr uint32_t proc_echo = 1;
constexpr uint32_t proc_blob = 5;
constexpr uint32_t last_fragment = 0x80000000u;
// Also the size of the shared pattern buffer that main fills, so a BLOB length that passes this
// check can be served straight from that buffer. Raising the limit makes the buffer grow with it.
constexpr size_t blob_limit_tcp = 16u << 20;
// That is 64488 bytes. With the 28 bytes of reply head in front (seven words) the datagram comes
// to 64516 bytes, below the 65507 that UDP over IPv4 can carry.
constexpr size_t blob_limit_udp = 65000 - 512;
constexpr size_t record_limit = 1u << 20;  // largest request record accepted
constexpr size_t datagram_size = 65536;

struct options {
    uint32_t program = 0;
    uint32_t low = 1;
    uint32_t high = 2;
    int tcp_port = 0;
    int udp_port = 0;
    int threads = 0;
    int64_t delay_us = 0;
    bool register_ports = false;
    std::string ready_file;
};

// Filled in by parse and main before the worker threads start and read without a lock from then
// on. Changing a field later would be a data race.
options settings;
std::vector<uint8_t> pattern;  // BLOB bytes: byte i is i modulo 251

uint32_t get_word(const uint8_t *at)
{
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

void put_word(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// One reply: a head of owned bytes, then optionally a stretch of the BLOB
// pattern and its padding.
struct reply {
    std::vector<uint8_t> head;
    const uint8_t *body = nullptr;
    size_t body_length = 0;
    size_t padding = 0;

    size_t size() const { return head.size() + body_length + padding; }
};

// Decodes one call message and builds its reply; false when the bytes are
// not a call at all (no reply is due then).
bool answer(const uint8_t *message, size_t length, bool stream, reply &out)
{
    // The shortest call is six header words plus an empty credential and an empty verifier of two
    // words each: 24 + 16 = 40 bytes. The check also covers the fixed-offset reads below, up to
    // the procedure at byte 20.
    if (length < 40)
        return false;
    uint32_t xid = get_word(message);
    if (get_word(message + 4) != 0)
        return false;
    std::vector<uint8_t> &h = out.head;
    h.reserve(64);
    if (stream)
        put_word(h, 0);  // record mark, set once the size is known
    put_word(h, xid);
    put_word(h, 1);  // REPLY
    // Only version 2 of the RPC protocol is spoken, so the denial gives 2 as both the lowest and
    // the highest version.
    if (get_word(message + 8) != 2) {
        put_word(h, 1);  // MSG_DENIED
        put_word(h, 0);  // RPC_MISMATCH
        put_word(h, 2);
        put_word(h, 2);
    } else {
        uint32_t program = get_word(message + 12);
        uint32_t version = get_word(message + 16);
        uint32_t procedure = get_word(message + 20);
        size_t at = 24;
        bool garbage = false;
        // Each of the two is a flavor word, a length word and a body padded to four bytes. The
        // flavor is not looked at. A body of 5 bytes advances at by 8 + 8 = 16.
        for (int i = 0; i < 2 && !garbage; ++i) {  // credential, verifier
            if (at + 8 > length) {
                garbage = true;
                break;
            }
            uint32_t body = get_word(message + at + 4);
            // 400 bytes is the protocol's ceiling for an authentication body. Rejecting more here
            // also keeps the rounding below from wrapping around.
            if (body > 400) {
                garbage = true;
                break;
            }
            at += 8 + ((body + 3) & ~3u);
        }
        // The loop checks that each length word is present, but not that the last body is. Without
        // this test a truncated verifier would make length - at wrap to a huge argument length.
        if (at > length)
            garbage = true;
        const uint8_t *args = message + at;
        size_t args_length = garbage ? 0 : length - at;
        put_word(h, 0);  // MSG_ACCEPTED
        put_word(h, 0);  // verifier AUTH_NONE
        put_word(h, 0);
        auto status = [&h](uint32_t code) { put_word(h, code); };
        // The order of the tests matters: the program has to match before its version range means
        // anything, and the version before the procedure number does.
        if (garbage) {
            status(4);  // GARBAGE_ARGS
        } else if (program != settings.program) {
            status(1);  // PROG_UNAVAIL
        } else if (version < settings.low || version > settings.high) {
            status(2);  // PROG_MISMATCH
            put_word(h, settings.low);
            put_word(h, settings.high);
        } else if (procedure == proc_null) {
            status(0);
        } else if (procedure == proc_echo) {
            uint32_t n = args_length >= 4 ? get_word(args) : 0xFFFFFFFFu;
            // Rounded up in size_t, so that with 64-bit sizes a length near 0xFFFFFFFF cannot wrap
            // to a small number and slip past the comparison. For n = 5 this gives 8, and the
            // arguments must then hold at least 12 bytes.
            size_t padded = (size_t{n} + 3) & ~size_t{3};
            if (args_length < 4 || padded + 4 > args_length) {
                status(4);
            } else {
                status(0);
                // The result has the same layout as the argument, so length word, data and padding
                // are copied in one piece. The copy is needed because the receive buffer is reused
                // before a held or queued reply is sent.
                h.insert(h.end(), args, args + 4 + padded);
            }
        } else if (procedure == proc_blob) {
            size_t n = args_length >= 4 ? get_word(args) : SIZE_MAX;
            if (args_length < 4) {
                status(4);
            } else if (n > (stream ? blob_limit_tcp : blob_limit_udp)) {
                status(5);  // SYSTEM_ERR
            } else {
                status(0);
                put_word(h, static_cast<uint32_t>(n));
                out.body = pattern.data();
                out.body_length = n;
                // XDR data ends on a four-byte boundary: n = 5 needs 3 bytes of padding, n = 8
                // needs none. The outer modulo turns the 4 of the second case into 0.
                out.padding = (4 - n % 4) % 4;
            }
        } else {
            status(3);  // PROC_UNAVAIL
        }
    }
    // The mark counts the bytes after itself, hence the - 4, and its top bit says that the reply
    // is a single, last fragment. A NULL reply has a 28-byte head on TCP, so its mark is
    // 0x80000018.
    if (stream) {
        uint32_t mark = last_fragment | static_cast<uint32_t>(out.size() - 4);
        for (int i = 0; i < 4; ++i)
            h[static_cast<size_t>(i)] = static_cast<uint8_t>(mark >> (24 - 8 * i));
    }
    return true;
}

const uint8_t zeros[4] = {0, 0, 0, 0};

// The parts of a reply from byte offset on, as iovecs; returns their count.
int reply_iovecs(const reply &r, size_t offset, iovec *v)
{
    int n = 0;
    const struct {
        const uint8_t *data;
        size_t length;
    } parts[3] = {{r.head.data(), r.head.size()}, {r.body, r.body_length}, {zeros, r.padding}};
    for (const auto &part : parts) {
        // Equality skips a part too, so finished parts and empty ones, such as the null body of an
        // ECHO reply, produce no iovec.
        if (offset >= part.length) {
            offset -= part.length;
            continue;
        }
        // iovec has no const form; sendmsg only reads through the pointer.
        v[n].iov_base = const_cast<uint8_t *>(part.data + offset);
        v[n].iov_len = part.length - offset;
        ++n;
        offset = 0;
    }
    return n;
}

// State of one TCP client. The size of in is the room available and have is how much of it is
// filled; between calls of read_records, byte 0 is the start of a record mark. Replies leave in
// queue order, and out_offset concerns the front one alone.
struct connection {
    int fd;
    std::vector<uint8_t> in;  // bytes received and not yet consumed
    size_t have = 0;
    std::deque<reply> out;
    size_t out_offset = 0;  // bytes of out.front() already sent
    // Mirrors whether EPOLLOUT is registered for fd. It has to change together with the epoll set,
    // which is why set_interest does both.
    bool want_write = false;
};

// One event loop with its sockets, clients and held replies, used by a single thread after open,
// so its members need no lock. Requests come in through serve_datagrams or read_records and go to
// answer. The reply is then sent or queued at once, or passes through held_ and release_due when a
// delay is set. TCP replies of both kinds leave through flush.
class worker {
public:
    explicit worker(int index) : index_(index) {}
    bool open();
    void run();

private:
    void serve_datagrams();
    void accept_connections();
    void serve_connection(connection &c, uint32_t events);
    bool read_records(connection &c);
    bool flush(connection &c);
    void set_interest(connection &c, bool write);
    void drop(connection &c);
    void hold(int fd, const sockaddr_in *to, socklen_t to_length, reply &&r);
    void release_due();
    int wait_ms() const;

    // A reply waiting for its moment (--delay-us); fd -1: a datagram to to.
    struct held_reply {
        int64_t due_us;
        int fd;
        sockaddr_in to;
        socklen_t to_length;
        reply r;
    };
    // Ordered by due time, earliest in front; wait_ms and release_due look at the front and rely
    // on that order.
    std::deque<held_reply> held_;

    int index_;
    int epoll_ = -1;
    int udp_ = -1;
    int listener_ = -1;
    std::unordered_map<int, std::unique_ptr<connection>> connections_;
    std::vector<uint8_t> datagram_ = std::vector<uint8_t>(datagram_size);
    // Scratch space for a request that came in several fragments. It is overwritten by the next
    // such request but keeps its capacity.
    std::vector<uint8_t> assembled_;
};

int bound_socket(int type, int port)
{
    int s = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    // Both options have to be set before bind. Without SO_REUSEPORT on each socket, the second
    // worker's bind to the same port would fail.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Runs on the main thread before any worker starts, so a port that cannot be bound ends the
// program before it registers or reports itself ready.
bool worker::open()
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    udp_ = bound_socket(SOCK_DGRAM, settings.udp_port);
    listener_ = bound_socket(SOCK_STREAM, settings.tcp_port);
    if (epoll_ < 0 || udp_ < 0 || listener_ < 0 || ::listen(listener_, 128) != 0) {
        std::fprintf(stderr, "rpc_bench_server: worker %d: cannot open its sockets: %s\n", index_,
                     std::strerror(errno));
        return false;
    }
    // A larger queue lets bursts of datagrams wait while the worker is busy. The size is a request
    // that the kernel may cap, and the server runs with whatever it gets.
    int size = 1 << 20;
    ::setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    for (int fd : {udp_, listener_}) {
        epoll_event e{};
        // No EPOLLET, so readiness is level triggered. The handlers depend on this: they may leave
        // data unread and are woken again for it.
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }
    return true;
}

// Uses the steady clock, so that setting the system time neither releases held replies early nor
// holds them longer.
int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The delay is the same for every reply, so the held ones fall due in
// the order they came.
void worker::hold(int fd, const sockaddr_in *to, socklen_t to_length, reply &&r)
{
    held_reply h{now_us() + settings.delay_us, fd, {}, to_length, std::move(r)};
    if (to != nullptr)
        h.to = *to;
    held_.push_back(std::move(h));
}

// Gives the timeout for epoll_wait: -1 blocks until an event when nothing is held, 0 returns at
// once when the front reply is overdue.
int worker::wait_ms() const
{
    if (held_.empty())
        return -1;
    int64_t left = held_.front().due_us - now_us();
    // Rounds up to whole milliseconds, so 1500 microseconds left becomes 2 ms. Rounding down would
    // turn the last fraction into a timeout of 0 and spin until the reply is due. The price is
    // that a reply can leave up to about a millisecond late.
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void worker::release_due()
{
    // The time is read once, so a reply falling due during the loop waits for the next round
    // instead of prolonging this one.
    int64_t now = now_us();
    while (!held_.empty() && held_.front().due_us <= now) {
        held_reply &h = held_.front();
        if (h.fd < 0) {
            iovec v[3];
            msghdr m{};
            m.msg_name = &h.to;
            m.msg_namelen = h.to_length;
            m.msg_iov = v;
            m.msg_iovlen = static_cast<size_t>(reply_iovecs(h.r, 0, v));
            ::sendmsg(udp_, &m, MSG_NOSIGNAL);
        } else {
            // The client may have been dropped while its reply was held. The connection is
            // therefore looked up by descriptor rather than kept as a pointer, and the reply is
            // discarded when no entry is found.
            auto found = connections_.find(h.fd);
            if (found != connections_.end()) {
                found->second->out.push_back(std::move(h.r));
                if (!flush(*found->second))
                    drop(*found->second);
            }
        }
        // Comes last because h refers to the front element until here.
        held_.pop_front();
    }
}

void worker::run()
{
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(epoll_, events, 64, wait_ms());
        // Also runs when n is 0, the timeout that wait_ms asked for. It is skipped on failure so
        // that its own system calls cannot overwrite the errno tested below.
        if (n >= 0)
            release_due();
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("rpc_bench_server: epoll_wait");
            return;
        }
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == udp_) {
                serve_datagrams();
            } else if (fd == listener_) {
                accept_connections();
            } else {
                // An entry can be missing because release_due may have dropped the connection
                // after epoll_wait had already reported an event for it.
                auto found = connections_.find(fd);
                if (found != connections_.end())
                    serve_connection(*found->second, events[i].events);
            }
        }
    }
}

// One datagram per wake-up: level triggering brings the worker back for the
// next, and a second receive that would only say "empty" is saved.
void worker::serve_datagrams()
{
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t got = ::recvfrom(udp_, datagram_.data(), datagram_.size(), 0,
                             reinterpret_cast<sockaddr *>(&from), &from_length);
    if (got <= 0)
        return;
    reply r;
    // Bytes that are not a call get no answer.
    if (!answer(datagram_.data(), static_cast<size_t>(got), false, r))
        return;
    if (settings.delay_us > 0)
        return hold(-1, &from, from_length, std::move(r));
    iovec v[3];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = from_length;
    m.msg_iov = v;
    // The result of the send is ignored: a reply that cannot go out is lost like any datagram, and
    // retrying is up to the client.
    m.msg_iovlen = static_cast<size_t>(reply_iovecs(r, 0, v));
    ::sendmsg(udp_, &m, MSG_NOSIGNAL);
}

void worker::accept_connections()
{
    // Takes what is waiting in one wake-up and stops at the first failure, normally EAGAIN once
    // the queue is empty.
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Switches off Nagle's algorithm, which could otherwise hold a small reply back until
        // earlier data is acknowledged and distort the measured latency.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<connection>();
        c->fd = fd;
        c->in.resize(65536);
        epoll_event e{};
        // Registered without EPOLLOUT, matching the initial false of want_write.
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
        connections_.emplace(fd, std::move(c));
    }
}

void worker::set_interest(connection &c, bool write)
{
    // Skips the system call in the usual case, where a reply went out whole and the interest stays
    // as it was.
    if (c.want_write == write)
        return;
    c.want_write = write;
    epoll_event e{};
    // EPOLLOUT is asked for only while output is pending. A socket is writable most of the time,
    // so with level triggering a standing request would wake the worker without end.
    e.events = EPOLLIN | (write ? EPOLLOUT : 0u);
    e.data.fd = c.fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e);
}

// Closing the descriptor also takes it out of the epoll set, as it has no duplicates. Callers must
// return without touching the connection again.
void worker::drop(connection &c)
{
    int fd = c.fd;
    ::close(fd);
    connections_.erase(fd);  // c is gone from here on
}

void worker::serve_connection(connection &c, uint32_t events)
{
    if ((events & EPOLLOUT) != 0 && !flush(c))
        return drop(c);
    // Hang-ups and errors go through the read path too, where recv reports them as 0 or a failure
    // and so leads to the drop. The flush afterwards sends the replies that the read has just
    // queued.
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        if (!read_records(c) || !flush(c))
            return drop(c);
    }
}

// Receives what is there and answers every complete record in it.
bool worker::read_records(connection &c)
{
    // The buffer doubles from 64 KiB and can reach 2 MiB, since 1 MiB is still below the limit
    // plus 4096. If it is full even then, the client is dropped.
    if (c.have == c.in.size()) {
        if (c.in.size() >= record_limit + 4096)
            return false;
        c.in.resize(c.in.size() * 2);
    }
    ssize_t got = ::recv(c.fd, c.in.data() + c.have, c.in.size() - c.have, 0);
    if (got == 0)
        return false;
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    c.have += static_cast<size_t>(got);

    size_t consumed = 0;
    for (;;) {
        // Find the end of the record that starts at consumed; its fragments
        // are joined when there are several.
        size_t at = consumed;
        size_t total = 0;
        bool complete = false;
        bool single = true;
        // Walks the fragment marks without copying. A mark of 0x80000028 is a last fragment of 40
        // bytes and moves at on by 44. No progress is kept for an unfinished record, which is
        // scanned again from its first mark after the next recv.
        while (at + 4 <= c.have) {
            uint32_t mark = get_word(c.in.data() + at);
            size_t length = mark & ~last_fragment;
            total += length;
            // Tested before asking whether the bytes have arrived, so an oversized record is
            // refused on its mark alone instead of being buffered first.
            if (total > record_limit)
                return false;
            if (at + 4 + length > c.have)
                break;
            at += 4 + length;
            if ((mark & last_fragment) != 0) {
                complete = true;
                break;
            }
            single = false;
        }
        if (!complete)
            break;
        // A record in one fragment is already contiguous behind its mark and is decoded in place.
        // Joining is needed only when further marks lie between the data.
        const uint8_t *message = c.in.data() + consumed + 4;
        if (!single) {
            assembled_.clear();
            size_t p = consumed;
            for (;;) {
                uint32_t mark = get_word(c.in.data() + p);
                size_t length = mark & ~last_fragment;
                assembled_.insert(assembled_.end(), c.in.data() + p + 4,
                                  c.in.data() + p + 4 + length);
                p += 4 + length;
                if ((mark & last_fragment) != 0)
                    break;
            }
            message = assembled_.data();
        }
        reply r;
        if (answer(message, total, true, r)) {
            if (settings.delay_us > 0)
                hold(c.fd, nullptr, 0, std::move(r));
            else
                c.out.push_back(std::move(r));
        }
        consumed = at;
    }
    if (consumed > 0) {
        // Moves the unfinished tail to the front once per recv, not once per record. The ranges
        // may overlap, which memcpy would not allow.
        std::memmove(c.in.data(), c.in.data() + consumed, c.have - consumed);
        c.have -= consumed;
    }
    return true;
}

// Sends queued replies until the queue is empty or the socket takes no more. True may therefore
// mean that output is left, in which case EPOLLOUT brings the worker back; false means that the
// connection is broken.
bool worker::flush(connection &c)
{
    while (!c.out.empty()) {
        iovec v[3];
        int n = reply_iovecs(c.out.front(), c.out_offset, v);
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = static_cast<size_t>(n);
        ssize_t sent = ::sendmsg(c.fd, &m, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR)
                break;
            return false;
        }
        // The kernel may accept just part of a reply. The offset then tells reply_iovecs where to
        // go on, and the reply stays in front until its last byte is sent.
        c.out_offset += static_cast<size_t>(sent);
        if (c.out_offset == c.out.front().size()) {
            c.out.pop_front();
            c.out_offset = 0;
        }
    }
    set_interest(c, !c.out.empty());
    return true;
}

// PMAPPROC_SET for one program, version and protocol, over UDP to the
// binding service on the loopback address.
bool register_port(uint32_t version, uint32_t protocol, int port)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in binder{};
    binder.sin_family = AF_INET;
    binder.sin_port = htons(111);
    binder.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint8_t> call;
    // Differs for each version and protocol, for example 0x62000106 for version 1 over TCP
    // (protocol 6). It stays the same across retries, so a late answer to an earlier attempt still
    // counts.
    const uint32_t xid = 0x62000000u ^ (version << 8) ^ protocol;
    // Fourteen words: the call header for program 100000, version 2, procedure 1, then an empty
    // credential and verifier in four zero words, then the four values of the mapping.
    for (uint32_t w : {xid, 0u, 2u, 100000u, 2u, 1u, 0u, 0u, 0u, 0u, settings.program, version,
                       protocol, static_cast<uint32_t>(port)})
        put_word(call, w);
    bool done = false;
    // Each attempt waits up to a second, so a silent binding service holds up the start for about
    // ten seconds.
    for (int attempt = 0; attempt < 10 && !done; ++attempt) {
        ::sendto(s, call.data(), call.size(), 0, reinterpret_cast<sockaddr *>(&binder),
                 sizeof binder);
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1)
            continue;
        uint8_t answer_bytes[64];
        ssize_t got = ::recv(s, answer_bytes, sizeof answer_bytes, 0);
        // xid, REPLY, MSG_ACCEPTED, verifier (2 words), SUCCESS, bool
        if (got >= 28 && get_word(answer_bytes) == xid && get_word(answer_bytes + 20) == 0)
            done = get_word(answer_bytes + 24) == 1;
        // An answer to this very call that is not a success is final, and asking again would not
        // change it. A short or foreign datagram merely uses up the attempt.
        if (got >= 28 && get_word(answer_bytes) == xid && !done)
            break;
    }
    ::close(s);
    return done;
}

bool parse(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Returns the text after the given prefix, or null when the argument does not start with
        // it. The pointer refers into a and is valid for this pass of the loop.
        auto value = [&a](const char *name) -> const char * {
            size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
        };
        if (const char *v = value("--prog="))
            settings.program = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
        else if (const char *v = value("--low="))
            settings.low = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
        else if (const char *v = value("--high="))
            settings.high = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
        else if (const char *v = value("--tcp-port="))
            settings.tcp_port = std::atoi(v);
        else if (const char *v = value("--udp-port="))
            settings.udp_port = std::atoi(v);
        else if (const char *v = value("--threads="))
            settings.threads = std::atoi(v);
        else if (const char *v = value("--delay-us="))
            settings.delay_us = std::atoll(v);
        else if (const char *v = value("--ready-file="))
            settings.ready_file = v;
        else if (a == "--register")
            settings.register_ports = true;
        else {
            std::fprintf(stderr, "rpc_bench_server: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    // Numbers are not checked while parsing. Text without digits converts to 0, which for these
    // three options is caught here together with their absence.
    if (settings.program == 0 || settings.tcp_port <= 0 || settings.udp_port <= 0) {
        std::fprintf(stderr, "rpc_bench_server: --prog, --tcp-port and --udp-port are required\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!parse(argc, argv))
        return 2;
    if (settings.threads <= 0)
        settings.threads = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the number is unknown.
    if (settings.threads <= 0)
        settings.threads = 2;
    // Must be complete before the threads start: they share the buffer without a lock, and their
    // replies hold pointers into it.
    pattern.resize(blob_limit_tcp);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i % 251);

    std::vector<std::unique_ptr<worker>> workers;
    for (int i = 0; i < settings.threads; ++i) {
        workers.push_back(std::make_unique<worker>(i));
        if (!workers.back()->open())
            return 1;
    }
    // Done after every socket is open and listening, so a client that looks up the port can
    // already connect and waits in the backlog until the workers run.
    if (settings.register_ports) {
        for (uint32_t v = settings.low; v <= settings.high; ++v) {
            // 6 and 17 are the IP protocol numbers of TCP and UDP.
            if (!register_port(v, 6, settings.tcp_port) ||
                !register_port(v, 17, settings.udp_port)) {
                std::fprintf(stderr,
                             "rpc_bench_server: the binding service refused the registration\n");
                return 1;
            }
        }
    }
    std::vector<std::thread> threads;
    // The lambda holds a reference to the vector's element, so workers must not change from here
    // on.
    for (auto &w : workers)
        threads.emplace_back([&w] { w->run(); });
    if (!settings.ready_file.empty()) {
        // Written under another name and then renamed, so that whoever waits for the ready file
        // never finds it empty or half written.
        std::string temporary = settings.ready_file + ".tmp";
        if (FILE *f = std::fopen(temporary.c_str(), "w")) {
            std::fputs("ready\n", f);
            std::fclose(f);
            std::rename(temporary.c_str(), settings.ready_file.c_str());
        }
    }
    // A worker's run returns only when epoll_wait fails, so getting past the joins means that the
    // workers have failed and the exit status is 1.
    for (auto &t : threads)
        t.join();
    return 1;
}
