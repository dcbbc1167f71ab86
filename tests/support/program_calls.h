// Calls of the harness's test program through a client handle, as the
// creation and lookup tests make them, and the create-error line of the
// calling thread as clnt_pcreateerror writes it.
#pragma once

#include <cstdint>
#include <string>

#include "norv.h"

namespace norv_test {

// What the program's WHERE procedure reports about a call.
struct where_answer {
    rpc_status status = RS_FAILED;
    int32_t version = 0;
    std::string netid;    // the transport as the server names it
    std::string address;  // the caller's address as the server sees it
    int32_t port = 0;
};
where_answer call_where(client_handle *client);

// ECHO of a text and ADD of two numbers; RS_SUCCESS when both answer
// correctly, otherwise the first failing status (RS_CANT_DECODE_RES for a
// wrong answer).
rpc_status echo_and_add(client_handle *client);

// The line that clnt_pcreateerror(prefix) writes, newline included.
std::string create_error_line(const char *prefix);

// A netconfig database with the four Internet transports in this order:
// udp, tcp, udp6, tcp6, all visible.
extern const char *const inet_netconfig;

}  // namespace norv_test
