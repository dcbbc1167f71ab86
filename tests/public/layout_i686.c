/* Checks the size and field offsets of every public record against the
 * 32-bit Windows layout that host programs compiled against the DLL expect
 * (pointers 4 bytes). Built and run in the i686 build only. */
#include <stdio.h>
#include <stddef.h>

#include "norv.h"

/* One row of the check. The compiler computes the actual value, but the comparison waits until run
   time, so one run can list all the mismatches instead of stopping the build at the first. */
struct expectation {
    const char *what;
    size_t actual;
    size_t expected;
};

/* Expands to a row in the field order of struct expectation: SIZE(norv_timeval, 8) gives the text
   "sizeof(norv_timeval)", the measured size and 8. */
#define SIZE(type, n)                                                                              \
    {                                                                                              \
        "sizeof(" #type ")", sizeof(type), n                                                       \
    }
/* The field may be a path through nested members, and the offset counts from the start of the
   outermost type. The # operator turns the path into the printed label, so a mismatch names the
   exact member. */
#define AT(type, field, n)                                                                         \
    {                                                                                              \
#type "." #field, offsetof(type, field), n                                                 \
    }

/* The numbers depend on one another. opaque_auth is 12 bytes, so in call_body the verf after cred
   lies at 16 + 12 = 28 and the record ends at 40; rpc_msg puts that body at 8 and is 48 long.
   Members of one union share an offset, as results_address and mismatch.low do at 16. A SIZE row
   catches a field added at the end, which leaves the offsets alone. A new public record is checked
   only once rows for it are added here. */
static const struct expectation table[] = {
    SIZE(norv_timeval, 8),
    AT(norv_timeval, tv_sec, 0),
    AT(norv_timeval, tv_usec, 4),
    SIZE(xdr_direction, 4),
    SIZE(xdr_stream, 24),
    AT(xdr_stream, direction, 0),
    AT(xdr_stream, ops, 4),
    AT(xdr_stream, public_data, 8),
    AT(xdr_stream, private_data, 12),
    AT(xdr_stream, base, 16),
    AT(xdr_stream, remaining, 20),
    SIZE(xdr_stream_ops, 36),
    AT(xdr_stream_ops, get_long, 0),
    AT(xdr_stream_ops, put_long, 4),
    AT(xdr_stream_ops, get_bytes, 8),
    AT(xdr_stream_ops, put_bytes, 12),
    AT(xdr_stream_ops, get_position, 16),
    AT(xdr_stream_ops, set_position, 20),
    AT(xdr_stream_ops, inline_buffer, 24),
    AT(xdr_stream_ops, destroy, 28),
    AT(xdr_stream_ops, reserved, 32),
    SIZE(opaque_auth, 12),
    AT(opaque_auth, flavor, 0),
    AT(opaque_auth, body, 4),
    AT(opaque_auth, length, 8),
    SIZE(call_body, 40),
    AT(call_body, rpcvers, 0),
    AT(call_body, prog, 4),
    AT(call_body, vers, 8),
    AT(call_body, proc, 12),
    AT(call_body, cred, 16),
    AT(call_body, verf, 28),
    SIZE(accepted_reply, 24),
    AT(accepted_reply, verf, 0),
    AT(accepted_reply, stat, 12),
    AT(accepted_reply, u.results.results_address, 16),
    AT(accepted_reply, u.results.results_filter, 20),
    AT(accepted_reply, u.mismatch.low, 16),
    AT(accepted_reply, u.mismatch.high, 20),
    SIZE(rejected_reply, 12),
    AT(rejected_reply, stat, 0),
    AT(rejected_reply, u.mismatch.low, 4),
    AT(rejected_reply, u.mismatch.high, 8),
    AT(rejected_reply, u.auth_why, 4),
    SIZE(reply_body, 28),
    AT(reply_body, stat, 0),
    AT(reply_body, u.accepted, 4),
    AT(reply_body, u.rejected, 4),
    SIZE(rpc_msg, 48),
    AT(rpc_msg, xid, 0),
    AT(rpc_msg, mtype, 4),
    AT(rpc_msg, body.call, 8),
    AT(rpc_msg, body.reply, 8),
    SIZE(auth_handle, 40),
    AT(auth_handle, cred, 0),
    AT(auth_handle, verf, 12),
    AT(auth_handle, key, 24),
    AT(auth_handle, ops, 32),
    AT(auth_handle, private_data, 36),
    SIZE(auth_ops, 20),
    AT(auth_ops, next_verifier, 0),
    AT(auth_ops, marshal, 4),
    AT(auth_ops, validate, 8),
    AT(auth_ops, refresh, 12),
    AT(auth_ops, destroy, 16),
    SIZE(rpc_status, 4),
    SIZE(rpc_error, 12),
    AT(rpc_error, status, 0),
    AT(rpc_error, u1.error_number, 4),
    AT(rpc_error, u1.low_version, 4),
    AT(rpc_error, u1.auth_reason, 4),
    AT(rpc_error, u2.high_version, 8),
    AT(rpc_error, u2.detail2, 8),
    SIZE(create_error, 16),
    AT(create_error, status, 0),
    AT(create_error, detail, 4),
    SIZE(net_address, 12),
    AT(net_address, maxlen, 0),
    AT(net_address, len, 4),
    AT(net_address, bytes, 8),
    SIZE(client_handle, 20),
    AT(client_handle, auth, 0),
    AT(client_handle, ops, 4),
    AT(client_handle, private_data, 8),
    AT(client_handle, netid, 12),
    AT(client_handle, device, 16),
    SIZE(client_ops, 24),
    AT(client_ops, call, 0),
    AT(client_ops, abort, 4),
    AT(client_ops, get_error, 8),
    AT(client_ops, free_results, 12),
    AT(client_ops, destroy, 16),
    AT(client_ops, control, 20),
};

int main(void)
{
    size_t i, failures = 0;
    /* The bound comes from the array itself, so added rows are checked without a count to
       maintain. */
    for (i = 0; i < sizeof table / sizeof table[0]; i++) {
        if (table[i].actual != table[i].expected) {
            /* The casts match %u, since the width of size_t varies between targets; these sizes
               are far too small to lose anything. */
            printf("%s is %u, expected %u\n", table[i].what, (unsigned)table[i].actual,
                   (unsigned)table[i].expected);
            failures++;
        }
    }
    printf("%u layout mismatches\n", (unsigned)failures);
    /* The status is reduced to 0 or 1, because a raw count could be cut to eight bits where exit
       codes are that narrow. */
    return failures == 0 ? 0 : 1;
}
