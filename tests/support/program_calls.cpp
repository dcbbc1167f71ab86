// Calls of the harness's test program and the create-error line (see the
// header).
#include "support/program_calls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/alloc.h"
#include "support/peers.h"
#include "xdr/xdr.h"

namespace norv_test {

namespace {

// Ten seconds for each call of the test program, so that a peer which does not answer ends the
// call with a failing status.
const norv_timeval call_timeout{10, 0};

struct two_ints {
    int32_t a, b;
};

// One filter serves both directions, with a before b on the wire; the second integer is not
// touched once the first has failed.
norv_bool NORV_CALL xdr_two_ints(xdr_stream *stream, void *object)
{
    auto *pair = static_cast<two_ints *>(object);
    return xdr_int(stream, &pair->a) && xdr_int(stream, &pair->b);
}

// The two strings are C pointers that the decoder fills, so they belong to the record until
// free_results gives them back.
struct where_record {
    int32_t version;
    char *netid;
    char *address;
    int32_t port;
};

norv_bool NORV_CALL xdr_where(xdr_stream *stream, void *object)
{
    auto *w = static_cast<where_record *>(object);
    return xdr_int(stream, &w->version) && norv::xdr_unbounded_string(stream, &w->netid) &&
           norv::xdr_unbounded_string(stream, &w->address) && xdr_int(stream, &w->port);
}

}  // namespace

const char *const inet_netconfig = "udp tpi_clts v inet udp /dev/udp -\n"
                                   "tcp tpi_cots_ord v inet tcp /dev/tcp -\n"
                                   "udp6 tpi_clts v inet6 udp /dev/udp6 -\n"
                                   "tcp6 tpi_cots_ord v inet6 tcp /dev/tcp6 -\n";

where_answer call_where(client_handle *client)
{
    where_answer out;
    // Zeroed because an XDR string decoder allocates only when its pointer is null, and because
    // the release below must meet either null or a decoded string.
    where_record record{};
    out.status = client->ops->call(client, test_proc::where, xdr_void, nullptr, xdr_where, &record,
                                   call_timeout);
    if (out.status == RS_SUCCESS) {
        out.version = record.version;
        out.netid = record.netid != nullptr ? record.netid : "";
        out.address = record.address != nullptr ? record.address : "";
        out.port = record.port;
    }
    // Runs after a failed call too: decoding may have stopped after netid was allocated. The texts
    // were copied into out above, so nothing returned points into the record.
    client->ops->free_results(client, xdr_where, &record);
    return out;
}

rpc_status echo_and_add(client_handle *client)
{
    char text[] = "finding servers";
    // The string filter takes the address of a char pointer, which an array cannot provide, hence
    // this extra variable.
    char *sent = text;
    char *echoed = nullptr;
    rpc_status status = client->ops->call(client, test_proc::echo, norv::xdr_unbounded_string,
                                          &sent, norv::xdr_unbounded_string, &echoed, call_timeout);
    // Compared before free_results, which releases the echoed text.
    bool same = echoed != nullptr && std::strcmp(echoed, text) == 0;
    client->ops->free_results(client, norv::xdr_unbounded_string, &echoed);
    if (status != RS_SUCCESS)
        return status;
    // A failed call has already returned its own status, so this stands only for an answer that
    // arrived with the wrong text.
    if (!same)
        return RS_CANT_DECODE_RES;

    two_ints operands{40, 2};
    int32_t sum = 0;
    status = client->ops->call(client, test_proc::add, xdr_two_ints, &operands, xdr_int, &sum,
                               call_timeout);
    if (status != RS_SUCCESS)
        return status;
    return sum == 42 ? RS_SUCCESS : RS_CANT_DECODE_RES;
}

std::string create_error_line(const char *prefix)
{
    // GoogleTest allows one stderr capture at a time, so a caller must not hold one already.
    testing::internal::CaptureStderr();
    clnt_pcreateerror(prefix);
    return testing::internal::GetCapturedStderr();
}

}  // namespace norv_test
