// The raw client's exchanges over TCP (one record each way) and UDP (one
// datagram each way).
#include "raw_client.h"

#include <cstring>

namespace bench {

namespace {

// Performs one RPC exchange at a time on a connected socket, reusing a request that the
// constructor encodes once. call() writes a fresh identifier into that request and passes it to
// the stream or datagram path, which sends it and waits for the matching reply. On success the
// path records where the reply's body lies in the receive buffer, and accepted() judges that body.
// The next exchange overwrites the buffer, so results must be read before it.
constexpr int wait_ms = 25000;
constexpr uint32_t last_fragment = 0x80000000u;

}  // namespace

// Appends the value in network byte order, highest byte first, whatever the host's own order.
void put_word(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t get_word(const uint8_t *at)
{
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

raw_client::raw_client(bool stream, const void *server, uint32_t program, uint32_t version,
                       uint32_t procedure, const std::vector<uint8_t> &args,
                       size_t receive_capacity)
    : stream_(stream), socket_(stream ? connect_tcp(server) : connect_udp(server)),
      receive_(receive_capacity), xid_(0x5a000000u), xid_offset_(stream ? 4 : 0)
{
    if (stream)
        put_word(request_, 0);  // the record mark, filled in below
    put_word(request_, xid_);
    put_word(request_, 0);  // CALL
    put_word(request_, 2);  // RPC version
    put_word(request_, program);
    put_word(request_, version);
    put_word(request_, procedure);
    for (int i = 0; i < 4; ++i)
        put_word(request_, 0);  // AUTH_NONE credential and verifier
    request_.insert(request_.end(), args.begin(), args.end());
    if (stream) {
        // The mark counts the bytes after itself: with no arguments the request is 44 bytes, so
        // the length is 40 and the mark 0x80000028.
        uint32_t mark = last_fragment | static_cast<uint32_t>(request_.size() - 4);
        for (int i = 0; i < 4; ++i)
            request_[i] = static_cast<uint8_t>(mark >> (24 - 8 * i));
    }
}

raw_client::~raw_client() { close_socket(socket_); }

bool raw_client::call()
{
    // Raised before sending, so the first request carries 0x5a000001 and an answer to an earlier
    // call does not match.
    ++xid_;
    uint8_t *at = request_.data() + xid_offset_;
    at[0] = static_cast<uint8_t>(xid_ >> 24);
    at[1] = static_cast<uint8_t>(xid_ >> 16);
    at[2] = static_cast<uint8_t>(xid_ >> 8);
    at[3] = static_cast<uint8_t>(xid_);
    return stream_ ? call_stream() : call_datagram();
}

bool raw_client::call_stream()
{
    const auto length = static_cast<int>(request_.size());
    if (send_once(socket_, request_.data(), length) != length)
        return false;
    // Bytes arrive into one buffer; the fragment headers are walked as they
    // complete, until the last fragment is in.
    size_t have = 0;
    // Offset of the fragment header being examined; it moves on only once that fragment is
    // complete.
    size_t fragment = 0;
    const size_t capacity = receive_.size();
    for (;;) {
        if (wait_readable(socket_, wait_ms) != 1)
            return false;
        int got = recv_once(socket_, receive_.data() + have, static_cast<int>(capacity - have));
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
        while (have >= fragment + 4) {
            uint32_t mark = get_word(receive_.data() + fragment);
            // A 24-byte reply in one fragment has mark 0x80000018, so end is 28 and the body after
            // the identifier is 20 bytes.
            size_t end = fragment + 4 + (mark & ~last_fragment);
            if (end > capacity)
                return false;
            if (have < end)
                break;
            if ((mark & last_fragment) != 0) {
                // The identifier follows the first fragment's header, at offset 4, however many
                // fragments came.
                if (end < 8 || get_word(receive_.data() + 4) != xid_)
                    return false;
                reply_offset_ = 8;
                reply_length_ = end - 8;
                return true;
            }
            fragment = end;
        }
        // With the buffer full and the record still incomplete, there is no room to receive the
        // rest.
        if (have == capacity)
            return false;
    }
}

bool raw_client::call_datagram()
{
    const auto length = static_cast<int>(request_.size());
    if (send_once(socket_, request_.data(), length) != length)
        return false;
    for (;;) {
        if (wait_readable(socket_, wait_ms) != 1)
            return false;
        int got = recv_once(socket_, receive_.data(), static_cast<int>(receive_.size()));
        // Zero is not a failure here, unlike on a stream: it is an empty datagram, which fails the
        // length test below and is passed over.
        if (got < 0)
            return false;
        // A late answer to an earlier call is passed over.
        if (got >= 4 && get_word(receive_.data()) == xid_) {
            // A datagram has no record mark, so the body starts right after the 4-byte identifier.
            reply_offset_ = 4;
            reply_length_ = static_cast<size_t>(got) - 4;
            return true;
        }
    }
}

bool raw_client::accepted() const
{
    // REPLY, MSG_ACCEPTED, verifier AUTH_NONE of length 0, SUCCESS.
    static const uint8_t expected[20] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The length is tested first, so a short reply is not compared with stale bytes left in the
    // buffer.
    return reply_length_ >= 20 && std::memcmp(reply(), expected, sizeof expected) == 0;
}

}  // namespace bench
