// Calls in flight: the table of a client's calls that are sent and not yet
// complete, keyed by transaction identifier. There is no thread of its own:
// whichever thread waits (for its call, for any of several, or for room
// under the limit) reads the socket for everyone while no other does, and
// hands each reply to its call; the others sleep until their call is
// complete or it is their turn to read. A reply whose call is not in the
// table (complete, cancelled, never sent) is dropped.
//
// Locks: a table's send lock, then its table lock, never the other way; no
// lock of the library's lock table is held while either is taken, and
// neither is held across a wait for the network except the send lock
// across one bounded send.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "client/client_core.h"
#include "frame/deadline.h"
#include "norv.h"

namespace norv {
struct flight_table;
struct flight_sleeper;
}  // namespace norv

// The record behind the public handle. Owned by its table's pool: taken at
// begin, given back at end.
struct norv_call {
    norv::flight_table *table;
    norv_call *chain;  // next in the identifier bucket, or in the pool
    norv_call *prev;   // neighbours in the table's list of calls in flight
    norv_call *next;
    uint32_t xid;
    enum : uint8_t { idle, in_flight, decoding, complete } state;
    bool interruptible;  // begun by the host: destroy completes it with RS_INTR
    int64_t ends_ms;     // monotonic moment its time is spent
    int64_t resend_ms;   // datagram: next retransmission
    int32_t retry_ms;    // datagram: interval between transmissions
    xdr_filter results_filter;
    void *results;
    bool reply_usable;            // reply holds a reply that refused the call
    norv::flight_sleeper *owner;  // the thread waiting in norv_call_end, if any
    rpc_error error;
    rpc_msg reply;         // the decoded reply header, for a refresh
    uint32_t request_len;  // datagram: the encoded call, for retransmission
    uint8_t request[1];    // request_capacity bytes
};

namespace norv {

// What a client kind gives its table. Each function runs in a caller's
// thread.
struct flight_transport {
    // Encodes the call and sends it, with the table's send lock held. It
    // steps the header's identifier and registers the call under it
    // (flight_register) before the first byte goes out. *failure stays
    // RS_SUCCESS, or says why nothing of the call stays on the wire.
    void (*send)(client_handle *client, flight_table *table, norv_call *call, uint32_t procedure,
                 xdr_filter args_filter, const void *args, const deadline &sending,
                 rpc_error *failure);
    // Waits up to wait_ms for input, then hands every reply that is there
    // to flight_deliver; called by the one reading thread, without the
    // table lock. A read that has begun a record may wait on until
    // record_end for its rest. false when the connection failed: *failure
    // says how.
    bool (*read)(client_handle *client, flight_table *table, int wait_ms,
                 const deadline &record_end, rpc_error *failure);
    // Sends a call's request again, with the table lock held (datagram);
    // null when the transport delivers by itself.
    void (*resend)(client_handle *client, norv_call *call);
    // The call's time for the time-out given to begin, by the client's rules.
    norv_timeval (*call_time)(client_handle *client, const norv_timeval &timeout);
    // The retransmission interval in milliseconds; 0 without retransmission.
    int32_t (*retry_ms)(client_handle *client);
};

inline constexpr uint32_t default_in_flight_limit = 1024;
inline constexpr uint32_t largest_in_flight_limit = 65536;

// The table of a client; made by the first call begun on it. Null when the
// memory runs out.
flight_table *flight_table_create(client_handle *client, client_kind kind,
                                  const flight_transport *transport, uint32_t request_capacity);
// The first step of destroy: completes the host's calls in flight with
// RS_INTR (the calls of ops->call run to their end).
void flight_table_interrupt(flight_table *table);
// The last step of destroy, with the client idle: waits until no thread
// reads the socket or decodes a reply, completes what is left with RS_INTR
// and lets the calls not yet ended keep the table; the last end frees it.
void flight_table_detach(flight_table *table);

std::mutex &flight_send_lock(flight_table *table);
// With the send lock held: whether another call waits to send. A stream
// leaves its record in the buffer then, for that call to send with its own.
bool flight_sends_waiting(flight_table *table);
std::mutex &flight_table_lock(flight_table *table);
// Held around every use of the client's authenticator by calls in flight:
// encodings marshal it while readers validate replies with it.
std::mutex &flight_auth_lock(flight_table *table);
uint32_t flight_limit(flight_table *table);
void flight_set_limit(flight_table *table, uint32_t limit);

// With the send lock held: enters the call under xid; false when a call in
// flight has that identifier.
bool flight_register(flight_table *table, norv_call *call, uint32_t xid);

// Called by the reading thread with a stream standing just after a reply's
// identifier. Decodes the rest of the reply into its call, if that call is
// in flight, and completes it; otherwise does nothing (the caller drops the
// rest). false when decoding stopped because the input failed, with
// io_error set: the caller reports the failure.
bool flight_deliver(flight_table *table, client_handle *client, xdr_stream *in, uint32_t xid,
                    const rpc_error *io_error);

// Begins a call (the host's, or one made by ops->call) on a client whose
// table exists. time is the call's time, or with resolve_time the time-out
// the host gave, which the client's rules turn into it. Null with *failure
// when it could not be sent.
norv_call *flight_begin(flight_table *table, client_handle *client, uint32_t procedure,
                        xdr_filter args_filter, const void *args, xdr_filter results_filter,
                        void *results, norv_timeval time, bool resolve_time, bool interruptible,
                        rpc_error *failure);
// Waits for the call, copies its outcome, gives the record back and returns
// its status. *replied (when not null) tells whether a reply refused the
// call; then *reply (when not null) holds its decoded header.
rpc_status flight_end(norv_call *call, rpc_error *error, rpc_msg *reply, bool *replied);
// The index of a complete call among calls, waiting up to wait_ms (-1:
// without limit); -1 when none completed in time.
int32_t flight_wait_any(norv_call *const *calls, uint32_t count, int32_t wait_ms);
// Completes the call with RS_INTR unless it is complete or decoding.
void flight_cancel(norv_call *call);

// For the rare calls that must read the socket in their own way while the
// table exists (a datagram client in asynchronous mode): holds the reading
// turn, and the send lock, for a scope.
class flight_exclusive {
public:
    explicit flight_exclusive(flight_table *table);
    ~flight_exclusive();
    flight_exclusive(const flight_exclusive &) = delete;
    flight_exclusive &operator=(const flight_exclusive &) = delete;

private:
    flight_table *table_;
};

}  // namespace norv
