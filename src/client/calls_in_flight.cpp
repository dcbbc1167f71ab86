// The table of calls in flight and the waits on it (see the header): who
// reads, how a reply reaches its call, how time and retransmissions are
// kept, and how the table outlives a destroyed client until its last call
// is ended.
#include "client/calls_in_flight.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "client/timeout_ms.h"
#include "frame/alloc.h"
#include "rpc/auth.h"
#include "rpc/messages.h"

namespace norv {

namespace {

// Identifiers of one client step by one, so the low bits spread calls in
// flight evenly over the buckets.
inline constexpr uint32_t bucket_count = 1024;

// The longest one reading turn waits for input before it lets the waiters
// look at their calls again (a cancel, a limit, a turn for another thread).
inline constexpr int reading_slice_ms = 20;
// The longest a waiter sleeps without looking at the time.
inline constexpr int sleeping_slice_ms = 1000;
// A reader whose own call is complete reads on for the others until one of
// them takes over, at most this long.
inline constexpr int handover_limit_ms = 10;
// The longest a thread that takes over waits for the reader to let go
// before it sleeps instead.
inline constexpr int takeover_limit_ms = 5;

inline constexpr int64_t no_moment = INT64_MAX;

// Tries at a busy lock of a table before its thread sleeps on it.
inline constexpr int lock_spins = 200;

}  // namespace

// A thread asleep in a wait on a table, with its own condition, so that a
// completion wakes only the thread that waits for that call. The records
// belong to the table, which lends one to each wait and keeps them for
// reuse: a record per thread would have to be destroyed at the thread's
// exit, and the mingw runtime can free a thread's thread-local storage
// before it runs the destructors of the objects in it.
struct flight_sleeper {
    std::condition_variable wake;
    flight_sleeper *prev = nullptr;
    flight_sleeper *next = nullptr;
    norv_call *waiting_for = nullptr;  // null: any of several calls, or room
    flight_sleeper *spare = nullptr;   // next in the table's spare records
};

struct flight_table {
    std::mutex send;                      // one encoding at a time: the header, the send buffer
    std::atomic<uint32_t> sends_waiting;  // calls that wait for the send lock
    std::mutex lock;                      // everything below
    std::mutex auth;  // the client's authenticator: marshalled by encodings, consulted by readers
    std::condition_variable
        changed;               // for destroy and exclusive calls: the turn ended, a decode ended
    flight_sleeper *sleepers;  // threads asleep in a wait, newest first
    flight_sleeper *spares;    // sleeper records not lent to a wait
    uint32_t general_waiters;  // waits for any of several calls, or for room
    client_handle *client;     // null once the client is destroyed
    client_kind kind;
    const flight_transport *transport;
    uint32_t request_capacity;   // bytes kept per call for retransmission
    uint32_t limit;              // calls in flight at most
    uint32_t in_flight;          // calls in the buckets
    uint32_t reserved;           // begun and not yet entered, counted against the limit
    uint32_t outstanding;        // calls taken from the pool and not given back
    uint32_t decoding;           // calls whose reply a reader decodes now
    uint64_t delivered;          // replies handed to their calls so far
    std::atomic<bool> reading;   // a thread reads the socket (changed under the lock)
    bool handing_over;           // the reader's own wait is over: it reads until relieved
    bool claimed;                // a thread waits to take over the reading turn
    bool exclusive;              // a call reads the socket its own way
    norv_call *first;            // calls in flight, newest first
    norv_call *pool;             // ended calls kept for reuse
    int64_t earliest_end_ms;     // no call in flight ends before (may be early)
    int64_t latest_end_ms;       // no call in flight ends after
    int64_t earliest_resend_ms;  // no retransmission is due before (may be early)
    norv_call *buckets[bucket_count];
};

namespace {

// Takes a lock of the table, trying a while before sleeping on it: the
// locks are held briefly (the send lock across one send), and a thread
// that sleeps on a lock costs a wake-up, which is dearer than the wait.
void take(std::mutex &m)
{
    for (int i = 0; i < lock_spins; ++i) {
        if (m.try_lock())
            return;
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
    m.lock();
}

// Holds a lock of the table for a scope, taken as take() does.
class held {
public:
    explicit held(std::mutex &m) : m_(m) { take(m_); }
    ~held() { m_.unlock(); }
    held(const held &) = delete;
    held &operator=(const held &) = delete;

private:
    std::mutex &m_;
};

// The same for a scope that waits on a condition with the lock.
std::unique_lock<std::mutex> hold_for_wait(std::mutex &m)
{
    take(m);
    return std::unique_lock<std::mutex>(m, std::adopt_lock);
}

norv_call **bucket_of(flight_table *t, uint32_t xid) { return &t->buckets[xid % bucket_count]; }

norv_call *lookup(flight_table *t, uint32_t xid)
{
    for (norv_call *c = *bucket_of(t, xid); c != nullptr; c = c->chain)
        if (c->xid == xid)
            return c;
    return nullptr;
}

// With the table lock: takes the call out of the buckets and the list.
void unlink(flight_table *t, norv_call *call)
{
    for (norv_call **at = bucket_of(t, call->xid); *at != nullptr; at = &(*at)->chain) {
        if (*at == call) {
            *at = call->chain;
            break;
        }
    }
    call->chain = nullptr;
    if (call->prev != nullptr)
        call->prev->next = call->next;
    else
        t->first = call->next;
    if (call->next != nullptr)
        call->next->prev = call->prev;
    call->prev = call->next = nullptr;
    --t->in_flight;
}

// With the table lock: wakes every sleeping thread.
void wake_all(flight_table *t)
{
    for (flight_sleeper *s = t->sleepers; s != nullptr; s = s->next)
        s->wake.notify_one();
    t->changed.notify_all();
}

// With the table lock: the call is complete with this outcome; waits for
// any call or for room look again. Returns the sleeper that waits for this
// call, which the caller wakes; after the lock is given up is best, so that
// the sleeper does not wake only to wait for the lock. (Sleeper records
// live as long as their table, and a wake-up that finds its record lent to
// another wait by then costs that wait one look.)
flight_sleeper *complete_quietly(flight_table *t, norv_call *call, const rpc_error &outcome)
{
    unlink(t, call);
    call->error = outcome;
    call->state = norv_call::complete;
    if (t->general_waiters > 0)
        wake_all(t);
    return call->owner;
}

// With the table lock: the same, waking the call's own sleeper at once.
void complete(flight_table *t, norv_call *call, const rpc_error &outcome)
{
    if (flight_sleeper *owner = complete_quietly(t, call, outcome))
        owner->wake.notify_one();
}

// With the table lock: the longest sleeper that still has something to
// wait for (one whose call is complete is awake already and leaves).
flight_sleeper *next_reader(flight_table *t)
{
    flight_sleeper *chosen = nullptr;
    for (flight_sleeper *s = t->sleepers; s != nullptr; s = s->next)
        if (s->waiting_for == nullptr || s->waiting_for->state != norv_call::complete)
            chosen = s;
    return chosen;
}

// With the table lock, by a thread that leaves its wait or its reading
// turn: when no one reads and no one is about to, the longest sleeper is
// woken to take the turn.
void pass_turn(flight_table *t)
{
    if (t->reading || t->claimed || t->sleepers == nullptr)
        return;
    if (flight_sleeper *chosen = next_reader(t))
        chosen->wake.notify_one();
}

void complete_with(flight_table *t, norv_call *call, rpc_status status)
{
    rpc_error outcome{};
    outcome.status = status;
    complete(t, call, outcome);
}

// With the table lock: completes the calls whose time is spent. Decoding
// calls are left to their reader, which completes them at once.
void sweep(flight_table *t, int64_t now)
{
    if (now < t->earliest_end_ms)
        return;
    int64_t earliest = no_moment;
    for (norv_call *c = t->first; c != nullptr;) {
        norv_call *next = c->next;
        if (c->state == norv_call::in_flight) {
            if (c->ends_ms <= now)
                complete_with(t, c, RS_TIMED_OUT);
            else
                earliest = std::min(earliest, c->ends_ms);
        }
        c = next;
    }
    t->earliest_end_ms = earliest;
}

// With the table lock, by the reading thread: sends again what is due.
void resend_due(flight_table *t, int64_t now)
{
    if (t->transport->resend == nullptr || now < t->earliest_resend_ms)
        return;
    int64_t earliest = no_moment;
    for (norv_call *c = t->first; c != nullptr; c = c->next) {
        if (c->state != norv_call::in_flight || c->retry_ms <= 0)
            continue;
        if (c->resend_ms <= now) {
            t->transport->resend(t->client, c);
            c->resend_ms = now + c->retry_ms;
        }
        earliest = std::min(earliest, c->resend_ms);
    }
    t->earliest_resend_ms = earliest;
}

// With the table lock: a failed connection ends every call in flight.
void fail_all(flight_table *t, const rpc_error &failure)
{
    for (norv_call *c = t->first; c != nullptr;) {
        norv_call *next = c->next;
        if (c->state == norv_call::in_flight)
            complete(t, c, failure);
        c = next;
    }
}

int clamp_ms(int64_t ms)
{
    if (ms <= 0)
        return 0;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// One reading turn, with the table lock held in hold on entry and exit.
void read_turn(flight_table *t, std::unique_lock<std::mutex> &hold, int wait_ms, int64_t now)
{
    t->reading = true;
    deadline record_end = deadline::after_ms(std::max<int64_t>(t->latest_end_ms - now, 0));
    client_handle *client = t->client;
    hold.unlock();
    rpc_error failure{};
    bool healthy = t->transport->read(client, t, wait_ms, record_end, &failure);
    hold.release();
    hold = hold_for_wait(t->lock);
    t->reading = false;
    if (!healthy && failure.status != RS_TIMED_OUT)
        fail_all(t, failure);
    t->changed.notify_all();
}

// With the table lock, by a reader whose own wait is over while others
// still wait: it wakes the next reader and reads on until that one, or any
// thread that comes to wait meanwhile, is there to take over, so that the
// replies keep coming while the next reader wakes.
void hand_over(flight_table *t, std::unique_lock<std::mutex> &hold)
{
    flight_sleeper *next = next_reader(t);
    if (next == nullptr)
        return;
    t->handing_over = true;
    next->wake.notify_one();
    const int64_t until = sys::monotonic_ms() + handover_limit_ms;
    // Between its turns the reader lets go of the lock now and then, and a
    // thread that comes to wait may take the turn in the meantime.
    while (!t->reading && !t->claimed && !t->exclusive && t->client != nullptr &&
           next_reader(t) != nullptr) {
        int64_t now = sys::monotonic_ms();
        if (now >= until)
            break;
        sweep(t, now);
        resend_due(t, now);
        uint64_t before = t->delivered;
        read_turn(t, hold, 0, now);
        if (t->delivered == before && !t->claimed) {
            hold.unlock();
            std::this_thread::yield();
            hold.lock();
        }
    }
    t->handing_over = false;
}

// With the table lock, by a waiter that finds the reader handing over: it
// claims the turn and waits, awake, for the reader to let go. false when
// the reader held on too long; the claim is withdrawn then.
bool take_over(flight_table *t, std::unique_lock<std::mutex> &hold)
{
    t->claimed = true;
    const int64_t until = sys::monotonic_ms() + takeover_limit_ms;
    while (t->reading) {
        hold.unlock();
        while (t->reading.load(std::memory_order_acquire) && sys::monotonic_ms() < until)
            std::this_thread::yield();
        hold.lock();
        if (t->reading && sys::monotonic_ms() >= until) {
            t->claimed = false;
            return false;
        }
    }
    t->claimed = false;
    return true;
}

// The turns of one wait: sweep, check, then read for everyone or sleep.
template <class Done>
bool wait_turns(flight_table *t, std::unique_lock<std::mutex> &hold, const deadline &until,
                Done &done, flight_sleeper &me)
{
    // Even a wait without time takes one turn, so that a caller that only
    // polls still moves its calls on.
    bool turned = false;
    for (;;) {
        int64_t now = sys::monotonic_ms();
        sweep(t, now);
        if (done())
            return true;
        if ((turned && until.passed(now)) || (t->client == nullptr && !t->reading))
            return false;
        turned = true;
        int64_t wake = std::min(until.is_never() ? no_moment : until.at_ms(), t->earliest_end_ms);
        if (!t->reading && !t->exclusive) {
            resend_due(t, now);
            wake = std::min({wake, t->earliest_resend_ms, now + reading_slice_ms});
            read_turn(t, hold, clamp_ms(wake - now), now);
            if (done())
                hand_over(t, hold);
        } else if (t->handing_over && !t->claimed && !t->exclusive && take_over(t, hold)) {
            continue;
        } else {
            wake = std::min(wake, now + sleeping_slice_ms);
            me.prev = nullptr;
            me.next = t->sleepers;
            if (t->sleepers != nullptr)
                t->sleepers->prev = &me;
            t->sleepers = &me;
            me.wake.wait_for(hold, std::chrono::milliseconds(clamp_ms(wake - now)));
            if (me.prev != nullptr)
                me.prev->next = me.next;
            else
                t->sleepers = me.next;
            if (me.next != nullptr)
                me.next->prev = me.prev;
            me.prev = me.next = nullptr;
        }
    }
}

// With the table lock held in hold: waits until done() or until passes,
// taking the reading turn whenever no other thread has it. own: the one
// call done() waits for, or null when it waits for any of several or for
// room. true when done() holds at the end.
template <class Done>
bool wait_on(flight_table *t, std::unique_lock<std::mutex> &hold, const deadline &until,
             norv_call *own, Done done)
{
    // Without memory for a record of the table's, the wait sleeps on one of
    // its own.
    flight_sleeper local;
    flight_sleeper *me = t->spares;
    if (me != nullptr) {
        t->spares = me->spare;
    } else if (void *block = mem_calloc(1, sizeof(flight_sleeper))) {
        me = new (block) flight_sleeper;
    } else {
        me = &local;
    }
    me->waiting_for = own;
    if (own != nullptr)
        own->owner = me;
    else
        ++t->general_waiters;
    bool result = wait_turns(t, hold, until, done, *me);
    if (own != nullptr)
        own->owner = nullptr;
    else
        --t->general_waiters;
    me->waiting_for = nullptr;
    if (me != &local) {
        me->spare = t->spares;
        t->spares = me;
    }
    pass_turn(t);
    return result;
}

void destroy_table(flight_table *t)
{
    while (t->pool != nullptr) {
        norv_call *c = t->pool;
        t->pool = c->chain;
        mem_free(c);
    }
    while (t->spares != nullptr) {
        flight_sleeper *s = t->spares;
        t->spares = s->spare;
        s->~flight_sleeper();
        mem_free(s);
    }
    t->~flight_table();
    mem_free(t);
}

// With the table lock: gives an ended call back; true when the table is to
// be freed now (its client is gone and this was its last call).
bool give_back(flight_table *t, norv_call *call)
{
    call->state = norv_call::idle;
    call->chain = t->pool;
    t->pool = call;
    --t->outstanding;
    return t->client == nullptr && t->outstanding == 0;
}

}  // namespace

flight_table *flight_table_create(client_handle *client, client_kind kind,
                                  const flight_transport *transport, uint32_t request_capacity)
{
    void *block = mem_calloc(1, sizeof(flight_table));
    if (block == nullptr)
        return nullptr;
    auto *t = new (block) flight_table;
    t->client = client;
    t->kind = kind;
    t->transport = transport;
    t->request_capacity = request_capacity;
    t->limit = default_in_flight_limit;
    t->in_flight = t->reserved = t->outstanding = t->decoding = 0;
    t->reading = false;
    t->exclusive = t->handing_over = t->claimed = false;
    t->first = t->pool = nullptr;
    t->sleepers = t->spares = nullptr;
    t->general_waiters = 0;
    t->delivered = 0;
    t->sends_waiting = 0;
    t->earliest_end_ms = t->earliest_resend_ms = no_moment;
    t->latest_end_ms = 0;
    std::fill(std::begin(t->buckets), std::end(t->buckets), nullptr);
    return t;
}

void flight_table_interrupt(flight_table *t)
{
    held hold(t->lock);
    for (norv_call *c = t->first; c != nullptr;) {
        norv_call *next = c->next;
        if (c->state == norv_call::in_flight && c->interruptible)
            complete_with(t, c, RS_INTR);
        c = next;
    }
    wake_all(t);
}

void flight_table_detach(flight_table *t)
{
    bool last;
    {
        std::unique_lock<std::mutex> hold = hold_for_wait(t->lock);
        t->client = nullptr;
        t->changed.wait(hold, [t] { return !t->reading && t->decoding == 0 && !t->exclusive; });
        for (norv_call *c = t->first; c != nullptr;) {
            norv_call *next = c->next;
            complete_with(t, c, RS_INTR);
            c = next;
        }
        wake_all(t);
        last = t->outstanding == 0;
    }
    if (last)
        destroy_table(t);
}

std::mutex &flight_send_lock(flight_table *t) { return t->send; }

bool flight_sends_waiting(flight_table *t) { return t->sends_waiting.load() != 0; }
std::mutex &flight_auth_lock(flight_table *t) { return t->auth; }
std::mutex &flight_table_lock(flight_table *t) { return t->lock; }

uint32_t flight_limit(flight_table *t)
{
    held hold(t->lock);
    return t->limit;
}

void flight_set_limit(flight_table *t, uint32_t limit)
{
    held hold(t->lock);
    t->limit = limit;
    wake_all(t);
}

bool flight_register(flight_table *t, norv_call *call, uint32_t xid)
{
    held hold(t->lock);
    if (lookup(t, xid) != nullptr)
        return false;
    call->xid = xid;
    norv_call **bucket = bucket_of(t, xid);
    call->chain = *bucket;
    *bucket = call;
    call->prev = nullptr;
    call->next = t->first;
    if (t->first != nullptr)
        t->first->prev = call;
    t->first = call;
    call->state = norv_call::in_flight;
    --t->reserved;
    ++t->in_flight;
    t->earliest_end_ms = std::min(t->earliest_end_ms, call->ends_ms);
    t->latest_end_ms = std::max(t->latest_end_ms, call->ends_ms);
    if (call->retry_ms > 0)
        t->earliest_resend_ms = std::min(t->earliest_resend_ms, call->resend_ms);
    return true;
}

bool flight_deliver(flight_table *t, client_handle *client, xdr_stream *in, uint32_t xid,
                    const rpc_error *io_error)
{
    norv_call *call;
    {
        held hold(t->lock);
        call = lookup(t, xid);
        if (call == nullptr || call->state != norv_call::in_flight)
            return true;
        call->state = norv_call::decoding;
        ++t->decoding;
    }

    // The call's record stays valid while it is decoding: nothing completes
    // or ends it until the state changes back under the lock.
    rpc_error outcome{};
    rpc_msg reply;
    prepare_reply(&reply, xdr_void, nullptr);
    reply.xid = xid;
    bool input_failed = false;
    bool replied = false;
    if (!decode_reply_body(in, &reply)) {
        free_reply_verifier(&reply);
        input_failed = io_error->status != RS_SUCCESS;
        outcome.status = input_failed ? io_error->status : RS_CANT_DECODE_RES;
        if (input_failed)
            outcome = *io_error;
    } else {
        reply_to_error(&reply, &outcome);
        if (outcome.status == RS_SUCCESS) {
            bool valid;
            {
                held hold(t->auth);
                auth_handle *auth = client->auth;
                valid = auth->ops->validate(auth, &reply.body.reply.u.accepted.verf) != 0;
            }
            if (!valid) {
                outcome.status = RS_AUTH_ERROR;
                outcome.u1.auth_reason = AUTH_INVALIDRESP;
            } else if (call->results_filter != nullptr &&
                       !call->results_filter(in, call->results)) {
                input_failed = io_error->status != RS_SUCCESS;
                if (input_failed)
                    outcome = *io_error;
                else
                    outcome.status = RS_CANT_DECODE_RES;
            }
        } else {
            replied = true;
        }
        free_reply_verifier(&reply);
    }

    flight_sleeper *owner;
    {
        held hold(t->lock);
        call->reply = reply;
        call->reply_usable = replied;
        --t->decoding;
        ++t->delivered;
        owner = complete_quietly(t, call, outcome);
        t->changed.notify_all();
    }
    if (owner != nullptr)
        owner->wake.notify_one();
    return !input_failed;
}

norv_call *flight_begin(flight_table *t, client_handle *client, uint32_t procedure,
                        xdr_filter args_filter, const void *args, xdr_filter results_filter,
                        void *results, norv_timeval time, bool resolve_time, bool interruptible,
                        rpc_error *failure)
{
    *failure = rpc_error{};
    // The call's time counts from here. The client's rules for it are read
    // under the send lock, which the call takes to send anyway: only a call
    // that must wait for room takes it before.
    const int64_t started = sys::monotonic_ms();
    bool resolved = !resolve_time;
    int32_t ms = resolved ? timeout_ms(time) : 0;
    auto resolve = [&] {
        time = t->transport->call_time(client, time);
        ms = timeout_ms(time);
        resolved = true;
    };
    auto ends = [&] {
        int64_t left = ms <= 0 ? 0 : started + ms - sys::monotonic_ms();
        return deadline::after_ms(std::max<int64_t>(left, 0));
    };

    norv_call *call = nullptr;
    {
        std::unique_lock<std::mutex> hold = hold_for_wait(t->lock);
        auto room = [t] { return t->client == nullptr || t->in_flight + t->reserved < t->limit; };
        if (!room()) {
            if (!resolved) {
                hold.unlock();
                {
                    held sending(t->send);
                    resolve();
                }
                hold = hold_for_wait(t->lock);
            }
            if (!room() && (ms <= 0 || !wait_on(t, hold, ends(), nullptr, room))) {
                failure->status = RS_TIMED_OUT;
                return nullptr;
            }
        }
        if (t->client == nullptr) {
            failure->status = RS_INTR;
            return nullptr;
        }
        call = t->pool;
        if (call != nullptr) {
            t->pool = call->chain;
        } else {
            call = static_cast<norv_call *>(mem_calloc(1, sizeof(norv_call) + t->request_capacity));
            if (call == nullptr) {
                failure->status = RS_SYSTEM_ERROR;
                failure->u1.error_number = out_of_memory_code();
                return nullptr;
            }
        }
        ++t->reserved;
        ++t->outstanding;
    }
    call->table = t;
    call->chain = call->prev = call->next = nullptr;
    call->state = norv_call::idle;
    call->interruptible = interruptible;
    call->owner = nullptr;
    call->reply_usable = false;
    call->retry_ms = t->transport->retry_ms(client);
    call->results_filter = results_filter;
    call->results = results;
    call->error = rpc_error{};
    call->request_len = 0;

    rpc_error sent{};
    bool no_time;
    {
        // Counted before the lock is taken, and until it is: the thread
        // that holds it may leave its record for this one to send.
        t->sends_waiting.fetch_add(1);
        held hold(t->send);
        t->sends_waiting.fetch_sub(1);
        if (!resolved)
            resolve();
        no_time = ms <= 0;
        const deadline call_ends = ends();
        call->ends_ms = call_ends.at_ms();
        call->resend_ms = call->retry_ms > 0 ? sys::monotonic_ms() + call->retry_ms : no_moment;
        t->transport->send(client, t, call, procedure, args_filter, args,
                           no_time ? deadline::never() : call_ends, &sent);
    }

    // A call sent with time of its own is in flight now; nothing more to do.
    if (sent.status == RS_SUCCESS && !no_time)
        return call;
    held hold(t->lock);
    if (sent.status != RS_SUCCESS) {
        if (call->state == norv_call::in_flight)
            unlink(t, call);
        else
            --t->reserved;
        give_back(t, call);
        *failure = sent;
        wake_all(t);
        return nullptr;
    }
    if (no_time && call->state == norv_call::in_flight)
        complete_with(t, call, RS_TIMED_OUT);
    return call;
}

rpc_status flight_end(norv_call *call, rpc_error *error, rpc_msg *reply, bool *replied)
{
    flight_table *t = call->table;
    bool last;
    rpc_status status;
    {
        std::unique_lock<std::mutex> hold = hold_for_wait(t->lock);
        wait_on(t, hold, deadline::never(), call,
                [call] { return call->state == norv_call::complete; });
        // A call that no reader will ever complete: its client is gone.
        if (call->state != norv_call::complete)
            complete_with(t, call, RS_INTR);
        status = call->error.status;
        if (error != nullptr)
            *error = call->error;
        if (replied != nullptr)
            *replied = call->reply_usable;
        if (reply != nullptr && call->reply_usable)
            *reply = call->reply;
        last = give_back(t, call);
    }
    if (last)
        destroy_table(t);
    return status;
}

int32_t flight_wait_any(norv_call *const *calls, uint32_t count, int32_t wait_ms)
{
    const deadline until = wait_ms < 0 ? deadline::never() : deadline::after_ms(wait_ms);
    flight_table *shared = nullptr;
    bool mixed = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (calls[i] == nullptr)
            continue;
        if (shared == nullptr)
            shared = calls[i]->table;
        else if (calls[i]->table != shared)
            mixed = true;
    }
    if (shared == nullptr)
        return -1;
    int32_t found = -1;
    auto any_complete = [&] {
        for (uint32_t i = 0; i < count; ++i) {
            if (calls[i] != nullptr && calls[i]->table == shared &&
                calls[i]->state == norv_call::complete) {
                found = static_cast<int32_t>(i);
                return true;
            }
        }
        return false;
    };
    if (!mixed) {
        std::unique_lock<std::mutex> hold = hold_for_wait(shared->lock);
        return wait_on(shared, hold, until, nullptr, any_complete) ? found : -1;
    }
    // Calls of several clients: each table in turn gets a short wait.
    for (;;) {
        for (uint32_t i = 0; i < count; ++i) {
            if (calls[i] == nullptr)
                continue;
            flight_table *t = calls[i]->table;
            bool seen = false;
            for (uint32_t j = 0; j < i && !seen; ++j)
                seen = calls[j] != nullptr && calls[j]->table == t;
            if (seen)
                continue;
            shared = t;
            deadline slice = deadline::after_ms(2);
            std::unique_lock<std::mutex> hold = hold_for_wait(t->lock);
            if (wait_on(t, hold, until < slice ? until : slice, nullptr, any_complete))
                return found;
        }
        if (until.passed())
            return -1;
    }
}

void flight_cancel(norv_call *call)
{
    flight_table *t = call->table;
    held hold(t->lock);
    if (call->state == norv_call::in_flight)
        complete_with(t, call, RS_INTR);
}

flight_exclusive::flight_exclusive(flight_table *table) : table_(table)
{
    {
        std::unique_lock<std::mutex> hold = hold_for_wait(table_->lock);
        table_->changed.wait(hold, [this] { return !table_->reading && !table_->exclusive; });
        table_->exclusive = true;
    }
    table_->send.lock();
}

flight_exclusive::~flight_exclusive()
{
    table_->send.unlock();
    held hold(table_->lock);
    table_->exclusive = false;
    wake_all(table_);
}

}  // namespace norv
