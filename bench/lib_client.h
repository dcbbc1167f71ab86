// The library side of the benchmark: a client made by clnt_create and the
// calls of the test program's layouts (NULL, ECHO of a string, BLOB of n
// bytes) through the handle's operation vector, as a host program makes
// them. Results decode into the caller's buffers, so a call allocates only
// what the library itself allocates.
#pragma once

#include <cstdint>

#include "norv.h"

namespace bench {

inline constexpr uint32_t proc_null = 0;
inline constexpr uint32_t proc_echo = 1;
inline constexpr uint32_t proc_blob = 5;
inline constexpr uint32_t echo_max = 64;

class lib_client {
public:
    lib_client(const char *host, uint32_t program, uint32_t version, const char *nettype);
    ~lib_client();
    lib_client(const lib_client &) = delete;
    lib_client &operator=(const lib_client &) = delete;

    bool made() const { return handle_ != nullptr; }
    client_handle *handle() const { return handle_; }
    // The server's 16-byte IPv4 socket address, for the raw client.
    bool server_address(uint8_t out[16]) const;

    rpc_status null_call();
    // text: at most echo_max characters; answer: echo_max + 1 bytes.
    rpc_status echo(const char *text, char *answer);
    // Asks for n bytes into destination (room for capacity); *length gets
    // the count that came back.
    rpc_status blob(uint32_t n, uint8_t *destination, uint32_t capacity, uint32_t *length);

private:
    client_handle *handle_;
};

}  // namespace bench
