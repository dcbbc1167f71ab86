// The raw client: the least work one RPC exchange needs, as the yardstick
// for the library. The request is encoded once; a call patches its
// identifier, sends it with one system call, waits for readability,
// receives (once, unless a stream reply arrives in pieces) and checks the
// reply's identifier.
#pragma once

#include <cstdint>
#include <vector>

#include "bench_os.h"

namespace bench {

class raw_client {
public:
    // stream: TCP with record marking, else UDP. server: a 16-byte IPv4
    // socket address. args: the encoded arguments (a multiple of 4 bytes).
    // receive_capacity bounds a whole reply.
    raw_client(bool stream, const void *server, uint32_t program, uint32_t version,
               uint32_t procedure, const std::vector<uint8_t> &args, size_t receive_capacity);
    ~raw_client();
    raw_client(const raw_client &) = delete;
    raw_client &operator=(const raw_client &) = delete;

    bool connected() const { return socket_ != no_socket; }
    // One exchange; false when sending or receiving fails, the wait runs out
    // or the reply is malformed.
    bool call();
    // The last reply's body after the identifier: for a stream reply with
    // its fragment headers still in it when it came in several fragments.
    const uint8_t *reply() const { return receive_.data() + reply_offset_; }
    size_t reply_length() const { return reply_length_; }
    // The last reply carried MSG_ACCEPTED and SUCCESS with an empty
    // AUTH_NONE verifier; its results start at results().
    bool accepted() const;
    const uint8_t *results() const { return reply() + 20; }

private:
    bool call_stream();
    bool call_datagram();

    bool stream_;
    socket_t socket_;
    std::vector<uint8_t> request_;
    std::vector<uint8_t> receive_;
    uint32_t xid_;
    size_t xid_offset_;
    size_t reply_offset_ = 0;
    size_t reply_length_ = 0;
};

void put_word(std::vector<uint8_t> &out, uint32_t value);
uint32_t get_word(const uint8_t *at);

}  // namespace bench
