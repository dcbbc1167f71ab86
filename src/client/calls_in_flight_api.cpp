// The exported face of calls in flight: norv_call_begin, _end, _wait and
// _cancel over the table of the client's kind. No exception leaves here.
#include "client/calls_in_flight.h"
#include "client/datagram_client.h"
#include "client/stream_client.h"

namespace norv {
namespace {

// Asks the stream accessor first and passes a null answer on to the datagram one. Null from both
// is what norv_call_begin reports as RS_SYSTEM_ERROR.
flight_table *table_of(client_handle *client)
{
    flight_table *table = stream_flight_table(client);
    return table != nullptr ? table : datagram_flight_table(client);
}

}  // namespace
}  // namespace norv

extern "C" {

NORV_API norv_call *NORV_CALL norv_call_begin(client_handle *client, uint32_t procedure,
                                              xdr_filter args_filter, const void *args,
                                              xdr_filter results_filter, void *results,
                                              norv_timeval timeout, rpc_status *status)
{
    // Stands in for a null status, so the paths below can store the outcome without testing the
    // pointer again.
    rpc_status ignored;
    if (status == nullptr)
        status = &ignored;
    if (client == nullptr || client->ops == nullptr || args_filter == nullptr) {
        *status = RS_FAILED;
        return nullptr;
    }
    try {
        norv::flight_table *table = norv::table_of(client);
        if (table == nullptr) {
            // A handle of another kind, or no memory for the table.
            *status = RS_SYSTEM_ERROR;
            return nullptr;
        }
        // The first true has the client's rules turn the host's timeout into the call's time; the
        // second marks the call as one that destroy may complete with RS_INTR.
        rpc_error failure{};
        norv_call *call =
            norv::flight_begin(table, client, procedure, args_filter, args, results_filter, results,
                               timeout, true, true, &failure);
        *status = call != nullptr ? RS_SUCCESS : failure.status;
        return call;
    } catch (...) {
        *status = RS_SYSTEM_ERROR;
        return nullptr;
    }
}

NORV_API rpc_status NORV_CALL norv_call_end(norv_call *call, rpc_error *error)
{
    // Null is what a failed begin returned; ending it gives RS_FAILED and leaves *error unwritten.
    if (call == nullptr)
        return RS_FAILED;
    try {
        // With no place for the reply header there is no refresh here: a call the server refused
        // ends with that status.
        return norv::flight_end(call, error, nullptr, nullptr);
    } catch (...) {
        return RS_SYSTEM_ERROR;
    }
}

NORV_API int32_t NORV_CALL norv_call_wait(norv_call *const *calls, uint32_t count, int32_t wait_ms)
{
    // With no calls nothing could complete, so even wait_ms -1 returns at once, with the answer
    // that running out of time gives.
    if (calls == nullptr || count == 0)
        return -1;
    try {
        return norv::flight_wait_any(calls, count, wait_ms);
    } catch (...) {
        return -1;
    }
}

// Cancelling completes the call but does not give its record back; norv_call_end must still be
// called.
NORV_API void NORV_CALL norv_call_cancel(norv_call *call)
{
    if (call == nullptr)
        return;
    try {
        norv::flight_cancel(call);
    } catch (...) {
    }
}

}  // extern "C"
