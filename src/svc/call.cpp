// Serving one call: the header and credential checks the server answers by
// itself (RPC version, unknown program or version, AUTH_SYS that does not
// decode), the dispatch of a registered program version, and the reply
// operations a dispatch uses.
#include "svc/call.h"

#include <cstring>
#include <new>

#include "rpc/auth.h"
#include "rpc/enum_word.h"
#include "svc/reply_stream.h"
#include "svc/server.h"
#include "xdr/xdr.h"

namespace norv::svc {
namespace {

// Encodes a reply message into the call's reply; on a stream the record
// mark goes first. False when it could not be encoded (nothing is left).
bool encode_reply(norv_svc_call *call, rpc_msg *message)
{
    std::vector<uint8_t> &out = *call->reply;
    size_t start = out.size();
    try {
        if (call->framed)
            out.resize(start + 4);
    } catch (const std::bad_alloc &) {
        return false;
    }
    reply_stream r;
    reply_stream_open(&r, &out, call->reply_bound);
    if (!xdr_reply_message(&r.stream, message)) {
        out.resize(start);
        return false;
    }
    if (call->framed) {
        uint32_t length = static_cast<uint32_t>(reply_stream_length(&r)) | 0x80000000u;
        out[start] = static_cast<uint8_t>(length >> 24);
        out[start + 1] = static_cast<uint8_t>(length >> 16);
        out[start + 2] = static_cast<uint8_t>(length >> 8);
        out[start + 3] = static_cast<uint8_t>(length);
    }
    return true;
}

rpc_msg reply_header(const norv_svc_call *call)
{
    rpc_msg message;
    std::memset(&message, 0, sizeof message);
    message.xid = call->xid;
    message.mtype = REPLY;
    return message;
}

void accepted_error(norv_svc_call *call, accept_stat why, uint32_t low = 0, uint32_t high = 0)
{
    rpc_msg message = reply_header(call);
    message.body.reply.stat = MSG_ACCEPTED;
    accepted_reply &a = message.body.reply.u.accepted;
    a.verf = empty_credential;
    a.stat = why;
    a.u.mismatch.low = low;
    a.u.mismatch.high = high;
    call->replied = encode_reply(call, &message);
}

void rejected(norv_svc_call *call, reject_stat why, uint32_t low_or_auth, uint32_t high)
{
    rpc_msg message = reply_header(call);
    message.body.reply.stat = MSG_DENIED;
    rejected_reply &r = message.body.reply.u.rejected;
    r.stat = why;
    if (why == AUTH_ERROR) {
        set_enum_word(r.u.auth_why, static_cast<int32_t>(low_or_auth));
    } else {
        r.u.mismatch.low = low_or_auth;
        r.u.mismatch.high = high;
    }
    call->replied = encode_reply(call, &message);
}

// Flavour and counted body of at most max_auth_bytes into the call's own
// storage. 1 decoded, 0 the bytes ran out, -1 the body is too long.
int decode_auth(xdr_stream *stream, opaque_auth *auth, uint8_t *storage)
{
    uint32_t flavor = 0;
    uint32_t length = 0;
    if (!xdr_unsigned32(stream, &flavor) || !xdr_unsigned32(stream, &length))
        return 0;
    if (length > max_auth_bytes)
        return -1;
    if (!xdr_fixed_opaque(stream, storage, length))
        return 0;
    // Any flavour may come off the wire; the field holds it as a word.
    set_enum_word(auth->flavor, static_cast<int32_t>(flavor));
    auth->body = length != 0 ? storage : nullptr;
    auth->length = length;
    return 1;
}

bool decode_unix_credential(norv_svc_call *call)
{
    char name[max_machine_name + 1] = {};
    int32_t groups[max_groups] = {};
    authsys_parms parms{};
    parms.machinename = name;
    parms.gids = groups;
    xdr_stream stream;
    xdr_memory_create(&stream, call->credential.body, call->credential.length, XD_DECODE);
    // The decode writes into the storage given; a count over max_groups or
    // a name over 255 bytes fails before anything is written past it.
    if (call->credential.body == nullptr || !xdr_authsys_parms(&stream, &parms))
        return false;
    norv_unix_credential &u = call->unix_credential;
    u.stamp = parms.stamp;
    std::memcpy(u.machine_name, name, sizeof u.machine_name);
    u.uid = parms.uid;
    u.gid = parms.gid;
    u.group_count = parms.gid_count;
    for (uint32_t i = 0; i < parms.gid_count; ++i)
        u.groups[i] = static_cast<uint32_t>(groups[i]);
    call->has_unix_credential = true;
    return true;
}

}  // namespace

void call_open(norv_svc_call *call, norv_svc *svc, const uint8_t *data, uint32_t length,
               const sys::sockaddr_any &caller, int caller_length, std::vector<uint8_t> *reply,
               bool framed, uint32_t reply_bound)
{
    call->svc = svc;
    call->arguments = data;
    call->arguments_length = length;
    std::memcpy(&call->caller_address, &caller, sizeof caller);
    call->caller.maxlen = sizeof call->caller_address;
    call->caller.len = static_cast<uint32_t>(caller_length);
    call->caller.bytes = call->caller_address.bytes;
    call->reply = reply;
    call->framed = framed;
    call->reply_bound = reply_bound;
}

header_outcome decode_header(norv_svc_call *call)
{
    xdr_stream stream;
    // The record's storage is word-aligned; the memory stream only reads it.
    xdr_memory_create(&stream, const_cast<uint8_t *>(call->arguments), call->arguments_length,
                      XD_DECODE);
    uint32_t type = 0;
    if (!xdr_unsigned32(&stream, &call->xid) || !xdr_unsigned32(&stream, &type) || type != CALL ||
        !xdr_unsigned32(&stream, &call->rpcvers))
        return header_outcome::dropped;
    if (call->rpcvers != rpc_version) {
        rejected(call, RPC_MISMATCH, rpc_version, rpc_version);
        return header_outcome::answered;
    }
    if (!xdr_unsigned32(&stream, &call->program) || !xdr_unsigned32(&stream, &call->version) ||
        !xdr_unsigned32(&stream, &call->procedure))
        return header_outcome::dropped;
    int got = decode_auth(&stream, &call->credential, call->credential_body);
    if (got < 0) {
        rejected(call, AUTH_ERROR, AUTH_BADCRED, 0);
        return header_outcome::answered;
    }
    if (got == 0)
        return header_outcome::dropped;
    got = decode_auth(&stream, &call->verifier, call->verifier_body);
    if (got < 0) {
        rejected(call, AUTH_ERROR, AUTH_BADVERF, 0);
        return header_outcome::answered;
    }
    if (got == 0)
        return header_outcome::dropped;
    uint32_t used = stream.ops->get_position(&stream);
    call->arguments += used;
    call->arguments_length -= used;
    return header_outcome::ok;
}

void serve_call(norv_svc_call *call)
{
    if (enum_word(call->credential.flavor) == AUTH_SYS && !decode_unix_credential(call)) {
        rejected(call, AUTH_ERROR, AUTH_BADCRED, 0);
        return;
    }
    norv_svc *svc = call->svc;
    program_entry found{};
    bool have_program = false;
    bool have_version = false;
    uint32_t low = 0xFFFFFFFFu;
    uint32_t high = 0;
    {
        held lock(svc);
        for (const program_entry &p : svc->programs) {
            if (p.program != call->program)
                continue;
            have_program = true;
            low = p.version < low ? p.version : low;
            high = p.version > high ? p.version : high;
            if (p.version == call->version) {
                have_version = true;
                found = p;
            }
        }
    }
    if (!have_program) {
        accepted_error(call, PROG_UNAVAIL);
        return;
    }
    if (!have_version) {
        accepted_error(call, PROG_MISMATCH, low, high);
        return;
    }
    found.dispatch(call, found.context);
    if (!call->replied && call->garbage)
        accepted_error(call, GARBAGE_ARGS);
}

}  // namespace norv::svc

using norv::svc::accepted_error;

extern "C" {

NORV_SVC_API uint32_t NORV_CALL norv_svc_program(const norv_svc_call *call)
{
    return call->program;
}
NORV_SVC_API uint32_t NORV_CALL norv_svc_version(const norv_svc_call *call)
{
    return call->version;
}
NORV_SVC_API uint32_t NORV_CALL norv_svc_procedure(const norv_svc_call *call)
{
    return call->procedure;
}

NORV_SVC_API const opaque_auth *NORV_CALL norv_svc_credential(const norv_svc_call *call)
{
    return &call->credential;
}

NORV_SVC_API const norv_unix_credential *NORV_CALL
norv_svc_unix_credential(const norv_svc_call *call)
{
    return call->has_unix_credential ? &call->unix_credential : nullptr;
}

NORV_SVC_API const net_address *NORV_CALL norv_svc_caller(const norv_svc_call *call)
{
    return &call->caller;
}

NORV_SVC_API norv_bool NORV_CALL norv_svc_get_args(norv_svc_call *call, xdr_filter filter,
                                                   void *args)
{
    if (call == nullptr || filter == nullptr)
        return 0;
    xdr_stream stream;
    norv::xdr_memory_create(&stream, const_cast<uint8_t *>(call->arguments), call->arguments_length,
                            XD_DECODE);
    if (filter(&stream, args))
        return 1;
    // What the failed decode allocated is released here, so a dispatch that
    // gives up at once leaks nothing; a later free pass finds null pointers.
    xdr_free(filter, args);
    call->garbage = true;
    return 0;
}

NORV_SVC_API norv_bool NORV_CALL norv_svc_free_args(norv_svc_call *call, xdr_filter filter,
                                                    void *args)
{
    if (filter == nullptr)
        return 0;
    return xdr_free(filter, args);
}

NORV_SVC_API norv_bool NORV_CALL norv_svc_reply(norv_svc_call *call, xdr_filter filter,
                                                const void *results)
{
    if (call == nullptr || call->replied)
        return 0;
    rpc_msg message = norv::svc::reply_header(call);
    message.body.reply.stat = MSG_ACCEPTED;
    accepted_reply &a = message.body.reply.u.accepted;
    a.verf = norv::empty_credential;
    a.stat = SUCCESS;
    a.u.results.results_address = const_cast<void *>(results);
    a.u.results.results_filter = filter != nullptr ? filter : xdr_void;
    if (norv::svc::encode_reply(call, &message)) {
        call->replied = true;
        return 1;
    }
    // Results that cannot be encoded (or do not fit the transport) still
    // get an answer, so the caller does not wait for one in vain.
    accepted_error(call, SYSTEM_ERR);
    return 0;
}

NORV_SVC_API void NORV_CALL norv_svc_error(norv_svc_call *call, accept_stat why)
{
    if (call == nullptr || call->replied)
        return;
    int32_t word = norv::enum_word(why);
    accepted_error(call, word == PROC_UNAVAIL || word == GARBAGE_ARGS
                             ? static_cast<accept_stat>(word)
                             : SYSTEM_ERR);
}

NORV_SVC_API void NORV_CALL norv_svc_auth_error(norv_svc_call *call, auth_stat why)
{
    if (call == nullptr || call->replied)
        return;
    // The reason goes on the wire as the caller gave it, AUTH_OK excepted.
    int32_t word = norv::enum_word(why);
    norv::svc::rejected(call, AUTH_ERROR, word == AUTH_OK ? uint32_t{AUTH_FAILED} : uint32_t(word),
                        0);
}

}  // extern "C"
