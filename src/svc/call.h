// One request being served: its decoded header and credential, where its
// arguments lie, and the reply it produced. The transports fill one on their
// stack for each request and send what serve_request left in the reply.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/sys.h"
#include "norv_svc.h"
#include "rpc/messages.h"

struct norv_svc_call {
    norv_svc *svc = nullptr;
    uint32_t xid = 0;
    uint32_t rpcvers = 0;
    uint32_t program = 0;
    uint32_t version = 0;
    uint32_t procedure = 0;
    opaque_auth credential{};
    opaque_auth verifier{};
    uint8_t credential_body[norv::max_auth_bytes];
    uint8_t verifier_body[norv::max_auth_bytes];
    norv_unix_credential unix_credential{};
    bool has_unix_credential = false;
    net_address caller{};
    norv::sys::sockaddr_any caller_address{};
    const uint8_t *arguments = nullptr;
    uint32_t arguments_length = 0;
    bool replied = false;
    bool garbage = false;  // the arguments failed to decode
    std::vector<uint8_t> *reply = nullptr;
    bool framed = false;       // a stream reply: a record mark goes first
    uint32_t reply_bound = 0;  // largest reply the transport can carry
};

namespace norv::svc {

enum class header_outcome {
    ok,        // a call to dispatch
    answered,  // the server answered by itself (a reply is in call->reply)
    dropped,   // nothing to answer: not a call, or too broken to answer
};

// Prepares the call over a received record (which must outlive it).
void call_open(norv_svc_call *call, norv_svc *svc, const uint8_t *data, uint32_t length,
               const sys::sockaddr_any &caller, int caller_length, std::vector<uint8_t> *reply,
               bool framed, uint32_t reply_bound);
// Decodes the call header; answers an RPC version other than 2 and
// credentials or verifiers over 400 bytes itself.
header_outcome decode_header(norv_svc_call *call);
// Checks the credential and finds the program version; runs its dispatch
// or answers by itself.
void serve_call(norv_svc_call *call);

}  // namespace norv::svc
