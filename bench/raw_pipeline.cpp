// The raw pipelined client (see the header): one send per request, one
// receive per readiness, the replies' identifiers checked against the
// window of requests outstanding.
#include "raw_pipeline.h"

#include <cstring>

#include "raw_client.h"

namespace bench {

namespace {

constexpr int wait_ms = 25000;
constexpr uint32_t last_fragment = 0x80000000u;

}  // namespace

raw_pipeline::raw_pipeline(bool stream, const void *server, uint32_t program, uint32_t version)
    : stream_(stream), socket_(stream ? connect_tcp(server) : connect_udp(server)), in_(1 << 16)
{
    if (stream)
        put_word(request_, last_fragment | 40);
    put_word(request_, 0);  // xid, patched per request
    put_word(request_, 0);  // CALL
    put_word(request_, 2);
    put_word(request_, program);
    put_word(request_, version);
    put_word(request_, 0);  // NULL
    for (int i = 0; i < 4; ++i)
        put_word(request_, 0);
}

raw_pipeline::~raw_pipeline() { close_socket(socket_); }

bool raw_pipeline::send_next()
{
    uint8_t *at = request_.data() + (stream_ ? 4 : 0);
    uint32_t xid = next_xid_++;
    at[0] = static_cast<uint8_t>(xid >> 24);
    at[1] = static_cast<uint8_t>(xid >> 16);
    at[2] = static_cast<uint8_t>(xid >> 8);
    at[3] = static_cast<uint8_t>(xid);
    const auto length = static_cast<int>(request_.size());
    if (send_once(socket_, request_.data(), length) != length)
        return false;
    ++outstanding_;
    return true;
}

bool raw_pipeline::start(int depth)
{
    for (int i = 0; i < depth; ++i)
        if (!send_next())
            return false;
    return true;
}

// Reads once and counts the complete replies; a stream keeps a partial
// record's bytes for the next read.
bool raw_pipeline::read_more()
{
    if (wait_readable(socket_, wait_ms) != 1)
        return false;
    int got = recv_once(socket_, in_.data() + have_, static_cast<int>(in_.size() - have_));
    if (got <= 0)
        return false;
    if (!stream_) {
        uint32_t xid = got >= 4 ? get_word(in_.data()) : 0;
        if (xid - (next_xid_ - outstanding_) >= outstanding_)
            return false;
        ready_ = 1;
        return true;
    }
    have_ += static_cast<size_t>(got);
    size_t at = 0;
    while (have_ - at >= 4) {
        uint32_t mark = get_word(in_.data() + at);
        size_t end = at + 4 + (mark & ~last_fragment);
        if ((mark & last_fragment) == 0 || end - at < 8 || end > in_.size())
            return false;  // the benchmark server answers in one fragment
        if (end > have_)
            break;
        uint32_t xid = get_word(in_.data() + at + 4);
        if (xid - (next_xid_ - outstanding_) >= outstanding_)
            return false;
        ++ready_;
        at = end;
    }
    std::memmove(in_.data(), in_.data() + at, have_ - at);
    have_ -= at;
    return true;
}

bool raw_pipeline::call()
{
    while (ready_ == 0)
        if (!read_more())
            return false;
    --ready_;
    --outstanding_;
    return send_next();
}

bool raw_pipeline::drain()
{
    while (outstanding_ > 0) {
        while (ready_ == 0)
            if (!read_more())
                return false;
        --ready_;
        --outstanding_;
    }
    return true;
}

}  // namespace bench
