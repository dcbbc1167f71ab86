// Writes RPC messages encoded by the library, one per line as "name hex",
// for an independent decoder to take apart. The values in them are the
// constants that the decoder checks; keep both sides in step.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "norv.h"
#include "frame/sys.h"
#include "rpc/auth.h"
#include "rpc/messages.h"
#include "xdr/xdr.h"

namespace {

// Encodes a fixed set of RPC calls and replies into stack buffers and prints each as a name and
// its hex bytes. The writers fill an rpc_msg from the constants here, run the library's encoders
// over a memory stream and hand the bytes to emit, which prints them or counts a failure. Calls
// are written both field by field from an rpc_msg and through the authenticator's own marshalling,
// so the two ways can be compared. The process exits with 1 if any message could not be encoded.
constexpr uint32_t call_xid = 0x12345678;
constexpr uint32_t call_prog = 100003;
constexpr uint32_t call_vers = 3;
constexpr uint32_t call_proc = 7;
constexpr uint32_t argument = 0xCAFEBABE;  // the procedure's one argument
constexpr uint32_t reply_xid = 0x0A0B0C0D;
constexpr uint32_t result = 0xDEADBEEF;  // the result of the successful reply
// The length is passed separately as 3 when the authenticator is created, so change both together.
const int32_t groups[] = {10, 20, 30};

int failures = 0;

// A failed message goes to stderr and leaves no partial line on stdout. The run continues with the
// next message, and the count decides the exit status.
void emit(const char *name, const uint8_t *data, uint32_t length, bool ok)
{
    if (!ok) {
        std::fprintf(stderr, "%s: the library failed to encode\n", name);
        ++failures;
        return;
    }
    std::printf("%s ", name);
    for (uint32_t i = 0; i < length; ++i) {
        std::printf("%02x", data[i]);
    }
    std::printf("\n");
}

// A call through xdr_call_message; offset 1 forces the per-field path.
void write_call(const char *name, auth_handle *auth, uint32_t offset)
{
    alignas(4) uint8_t buffer[1024];
    rpc_msg call{};
    call.xid = call_xid;
    call.mtype = CALL;
    call.body.call.rpcvers = 2;
    call.body.call.prog = call_prog;
    call.body.call.vers = call_vers;
    call.body.call.proc = call_proc;
    call.body.call.cred = auth->cred;
    call.body.call.verf = auth->verf;
    // The encoders take a pointer to a mutable value because the same filters also decode, so the
    // constant is copied into a variable first.
    uint32_t trailing = argument;
    xdr_stream stream{};
    // The size shrinks by the offset so that the stream still ends with the buffer. The position
    // is counted from the shifted start, so emit gets the same shifted pointer.
    norv::xdr_memory_create(&stream, buffer + offset, sizeof buffer - offset, XD_ENCODE);
    bool ok = norv::xdr_call_message(&stream, &call) && norv::xdr_unsigned32(&stream, &trailing);
    emit(name, buffer + offset, stream.ops->get_position(&stream), ok);
}

// A call as the clients build it: the pre-encoded header, the procedure,
// then the authenticator's own marshalled credential and verifier.
void write_marshalled_call(const char *name, auth_handle *auth)
{
    alignas(4) uint8_t buffer[1024];
    rpc_msg call{};
    call.xid = call_xid;
    // Only the id, program and version are set here; the direction and the RPC version are left to
    // xdr_call_header. The order of the encoders below is the order on the wire.
    call.body.call.prog = call_prog;
    call.body.call.vers = call_vers;
    uint32_t procedure = call_proc;
    uint32_t trailing = argument;
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
    bool ok = norv::xdr_call_header(&stream, &call) && norv::xdr_unsigned32(&stream, &procedure) &&
              auth->ops->marshal(auth, &stream) && norv::xdr_unsigned32(&stream, &trailing);
    emit(name, buffer, stream.ops->get_position(&stream), ok);
}

// Works on a copy because the encoder wants a mutable message. The id and direction are set here,
// so callers fill in only the body.
void write_reply(const char *name, const rpc_msg &reply)
{
    alignas(4) uint8_t buffer[256];
    rpc_msg copy = reply;
    copy.xid = reply_xid;
    copy.mtype = REPLY;
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
    bool ok = norv::xdr_reply_message(&stream, &copy);
    emit(name, buffer, stream.ops->get_position(&stream), ok);
}

// Builds an accepted reply with an empty verifier. For SUCCESS and PROG_MISMATCH the caller must
// still fill the matching union arm, which is zero here; the other statuses used below need
// nothing more.
rpc_msg accepted(accept_stat stat)
{
    rpc_msg reply{};
    reply.body.reply.stat = MSG_ACCEPTED;
    reply.body.reply.u.accepted.verf = norv::empty_credential;
    reply.body.reply.u.accepted.stat = stat;
    return reply;
}

// As above for refusals: the version range or the authentication reason is left for the caller to
// set.
rpc_msg denied(reject_stat stat)
{
    rpc_msg reply{};
    reply.body.reply.stat = MSG_DENIED;
    reply.body.reply.u.rejected.stat = stat;
    return reply;
}

}  // namespace

int main()
{
    // The socket layer and the mutexes are set up before the first authenticator is created, and
    // are taken down in the opposite order at the end.
    norv::sys::socket_layer_start();
    mt_init_mutexes(0);

    auth_handle *unix_auth = norv::authunix_create("decoder-host", 1000, 100, 3, groups);
    auth_handle *null_auth = norv::auth_none_create();
    if (unix_auth == nullptr || null_auth == nullptr) {
        std::fprintf(stderr, "cannot create the authenticators\n");
        return 1;
    }
    write_call("call_sys_inline", unix_auth, 0);
    // Same values as the call before, but starting one byte into the aligned buffer, so both lines
    // should carry identical hex.
    write_call("call_sys_general", unix_auth, 1);
    write_marshalled_call("call_sys_marshalled", unix_auth);
    write_marshalled_call("call_none_marshalled", null_auth);
    unix_auth->ops->destroy(unix_auth);

    uint32_t result_value = result;
    rpc_msg success = accepted(SUCCESS);
    // The reply holds only the address of the result, so result_value must live until write_reply
    // has encoded it. The filter has to match its type.
    success.body.reply.u.accepted.u.results.results_address = &result_value;
    success.body.reply.u.accepted.u.results.results_filter = xdr_u_int;
    write_reply("reply_success", success);
    write_reply("reply_prog_unavail", accepted(PROG_UNAVAIL));
    rpc_msg prog_mismatch = accepted(PROG_MISMATCH);
    prog_mismatch.body.reply.u.accepted.u.mismatch.low = 2;
    prog_mismatch.body.reply.u.accepted.u.mismatch.high = 4;
    write_reply("reply_prog_mismatch", prog_mismatch);
    write_reply("reply_proc_unavail", accepted(PROC_UNAVAIL));
    write_reply("reply_garbage_args", accepted(GARBAGE_ARGS));
    write_reply("reply_system_err", accepted(SYSTEM_ERR));
    rpc_msg rpc_mismatch = denied(RPC_MISMATCH);
    rpc_mismatch.body.reply.u.rejected.u.mismatch.low = 2;
    rpc_mismatch.body.reply.u.rejected.u.mismatch.high = 2;
    write_reply("reply_rpc_mismatch", rpc_mismatch);
    rpc_msg auth_error = denied(AUTH_ERROR);
    auth_error.body.reply.u.rejected.u.auth_why = AUTH_TOOWEAK;
    write_reply("reply_auth_tooweak", auth_error);
    // The message is reused with only the reason changed, which works because write_reply encodes
    // its own copy.
    auth_error.body.reply.u.rejected.u.auth_why = AUTH_BADCRED;
    write_reply("reply_auth_badcred", auth_error);

    finalReleaseLibnorvResources();
    final_tls_release();
    mt_release_mutexes();
    norv::sys::socket_layer_stop();
    return failures == 0 ? 0 : 1;
}
