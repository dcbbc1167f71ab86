// The mapping of a decoded reply onto the status and details that a call
// reports through its rpc_error.
#include "rpc/enum_word.h"
#include "rpc/messages.h"

namespace norv {
namespace {

// Most outcomes write the status alone, so u1 and u2 keep what the caller had there; a version
// mismatch and an unknown outcome fill both.
void accepted_to_error(const accepted_reply &reply, rpc_error *error)
{
    switch (enum_word(reply.stat)) {
    case SUCCESS:
        error->status = RS_SUCCESS;
        return;
    case PROG_UNAVAIL:
        error->status = RS_PROG_UNAVAIL;
        return;
    case PROG_MISMATCH:
        error->status = RS_PROG_VERS_MISMATCH;
        // Read under this status alone: accepted_outcome decodes the two version words for no
        // other failure.
        error->u1.low_version = reply.u.mismatch.low;
        error->u2.high_version = reply.u.mismatch.high;
        return;
    case PROC_UNAVAIL:
        error->status = RS_PROC_UNAVAIL;
        return;
    case GARBAGE_ARGS:
        error->status = RS_CANT_DECODE_ARGS;
        return;
    case SYSTEM_ERR:
        error->status = RS_SYSTEM_ERROR;
        return;
    }
    // An accept status outside the cases still decodes, without data, and ends here: a stat of 9
    // gives RS_FAILED with details MSG_ACCEPTED and 9.
    error->status = RS_FAILED;
    error->u1.detail1 = MSG_ACCEPTED;
    error->u2.detail2 = enum_word(reply.stat);
}

void rejected_to_error(const rejected_reply &reply, rpc_error *error)
{
    switch (enum_word(reply.stat)) {
    case RPC_MISMATCH:
        error->status = RS_VERS_MISMATCH;
        error->u1.low_version = reply.u.mismatch.low;
        error->u2.high_version = reply.u.mismatch.high;
        return;
    case AUTH_ERROR:
        error->status = RS_AUTH_ERROR;
        error->u1.auth_reason = enum_word(reply.u.auth_why);
        return;
    }
    // xdr_rejected_reply fails on such a status, so a successfully decoded reply does not get
    // here.
    error->status = RS_FAILED;
    error->u1.detail1 = MSG_DENIED;
    error->u2.detail2 = enum_word(reply.stat);
}

}  // namespace

void reply_to_error(const rpc_msg *reply, rpc_error *error)
{
    const reply_body &body = reply->body.reply;
    switch (enum_word(body.stat)) {
    case MSG_ACCEPTED:
        accepted_to_error(body.u.accepted, error);
        return;
    case MSG_DENIED:
        rejected_to_error(body.u.rejected, error);
        return;
    }
    // With neither arm chosen there is no inner status to report, so detail2 keeps its earlier
    // value.
    error->status = RS_FAILED;
    error->u1.detail1 = enum_word(body.stat);
}

}  // namespace norv
