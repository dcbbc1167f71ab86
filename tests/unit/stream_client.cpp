// The stream client against in-process TCP peers on loopback: the request
// it writes, batching and the send-only call, the reply search through
// foreign, broken and oddly framed records, waits and their limits,
// refreshes, every control request, slots, creation failures and threads
// sharing one handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/stream_client.h"
#include "frame/alloc.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/loopback_peer.h"
#include "support/socket_override.h"
#include "support/timing.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
using norv_test::bytes;
using norv_test::parsed_call;
using norv_test::tcp_peer;

namespace {

constexpr uint32_t test_prog = 0x20000101;
constexpr uint32_t test_vers = 2;

bytes int_result(int32_t value)
{
    bytes out;
    norv_test::put32(out, static_cast<uint32_t>(value));
    return out;
}

// Reads calls until the client goes away, answering each with answer();
// answer returns false to close the connection at once.
using answer_fn = std::function<bool(sys::socket_t, const parsed_call &)>;
tcp_peer::handler serve_calls(answer_fn answer, std::atomic<int> *calls = nullptr)
{
    return [answer, calls](sys::socket_t connection) {
        bytes record;
        while (norv_test::read_record(connection, &record)) {
            parsed_call call;
            if (!norv_test::parse_call(record, &call))
                return;
            if (calls != nullptr)
                ++*calls;
            if (!answer(connection, call))
                return;
        }
    };
}

// The argument of the ADD-like test procedure comes back as the result.
bool echo_int(sys::socket_t connection, const parsed_call &call)
{
    bytes result(call.args.begin(), call.args.begin() + 4);
    return norv_test::send_all(
        connection, norv_test::as_record(norv_test::accepted(call.xid, SUCCESS, result)));
}

client_handle *connect_to(const tcp_peer &peer, int family = sys::af_inet)
{
    sys::sockaddr_any address = peer.address();
    net_address server = norv_test::as_net_address(address, family);
    sys::socket_t s = sys::open_socket(family, sys::sock_stream, sys::ipproto_tcp);
    if (s == sys::invalid_socket)
        return nullptr;
    client_handle *client = norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0);
    if (client == nullptr) {
        sys::close_socket(s);
        return nullptr;
    }
    client->ops->control(client, CTL_SET_FD_CLOSE, nullptr);
    return client;
}

// The default time is generous: a loaded machine (Wine above all) can take
// seconds to schedule the peer's thread.
rpc_status call_int(client_handle *client, int32_t argument, int32_t *result,
                    norv_timeval timeout = {30, 0}, uint32_t procedure = 2)
{
    return client->ops->call(client, procedure, xdr_int, &argument, xdr_int, result, timeout);
}

rpc_error error_of(client_handle *client)
{
    rpc_error e{};
    client->ops->get_error(client, &e);
    return e;
}

// Counts the sends on one socket, to see how many writes a call makes.
std::atomic<sys::socket_t> watched{sys::invalid_socket};
std::atomic<int> watched_sends{0};
int counting_send(sys::socket_t s, const void *data, int length)
{
    if (s == watched.load())
        ++watched_sends;
    return sys::default_calls().send(s, data, length);
}

// A socket whose buffer stays full: every send finds no room, and each wait
// for room runs out (the time it was given is kept).
std::atomic<int> given_send_wait_ms{-2};
int full_send(sys::socket_t s, const void *data, int length)
{
    if (s != watched.load())
        return sys::default_calls().send(s, data, length);
    sys::set_last_socket_error(sys::wsa_ewouldblock);
    return -1;
}
int no_room_wait(sys::socket_t s, int milliseconds)
{
    if (s != watched.load())
        return sys::default_calls().wait_writable(s, milliseconds);
    given_send_wait_ms = milliseconds;
    return 0;
}

}  // namespace

TEST(StreamClient, CallCarriesTheHeaderAndDecodesTheResult)
{
    std::vector<parsed_call> seen;
    tcp_peer peer(sys::af_inet, serve_calls([&](sys::socket_t c, const parsed_call &call) {
                      seen.push_back(call);
                      return echo_int(c, call);
                  }));
    ASSERT_TRUE(peer.ok());
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1234, &result, {5, 0}, 7), RS_SUCCESS);
    EXPECT_EQ(result, 1234);
    EXPECT_EQ(error_of(client).status, RS_SUCCESS);
    client->ops->destroy(client);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].prog, test_prog);
    EXPECT_EQ(seen[0].vers, test_vers);
    EXPECT_EQ(seen[0].proc, 7u);
    EXPECT_EQ(seen[0].cred_flavor, static_cast<uint32_t>(AUTH_NONE));
    EXPECT_TRUE(seen[0].cred_body.empty());
    EXPECT_EQ(seen[0].verf_flavor, static_cast<uint32_t>(AUTH_NONE));
}

TEST(StreamClient, ResultsDecodedIntoMemoryAreFreedThroughTheClient)
{
    tcp_peer peer(sys::af_inet, serve_calls([](sys::socket_t c, const parsed_call &call) {
                      return norv_test::send_all(c, norv_test::as_record(norv_test::accepted(
                                                        call.xid, SUCCESS, call.args)));
                  }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    const char *text = "a string that travels both ways";
    char *answer = nullptr;
    ASSERT_EQ(client->ops->call(client, 1, norv::xdr_unbounded_string, &text,
                                norv::xdr_unbounded_string, &answer, {5, 0}),
              RS_SUCCESS);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, text);
    EXPECT_TRUE(client->ops->free_results(client, norv::xdr_unbounded_string, &answer));
    EXPECT_EQ(answer, nullptr);
    client->ops->destroy(client);
}

// A batched call (no results filter, no time) stays in the buffer; the
// next call takes it along in the same write.
TEST(StreamClient, BatchedCallGoesOutWithTheNextCallInOneWrite)
{
    std::vector<uint32_t> xids;
    tcp_peer peer(sys::af_inet, serve_calls([&](sys::socket_t c, const parsed_call &call) {
                      xids.push_back(call.xid);
                      return xids.size() < 2 || echo_int(c, call);
                  }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    sys::socket_t fd = sys::invalid_socket;
    ASSERT_TRUE(client->ops->control(client, CTL_GET_FD, &fd));
    watched = fd;
    watched_sends = 0;
    norv_test::socket_override counting;
    counting.set(&sys::socket_calls::send, counting_send);

    int32_t batched = 5;
    EXPECT_EQ(client->ops->call(client, 3, xdr_int, &batched, nullptr, nullptr, {0, 0}),
              RS_SUCCESS);
    EXPECT_EQ(watched_sends.load(), 0);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 6, &result), RS_SUCCESS);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(watched_sends.load(), 1);

    counting.restore();
    client->ops->destroy(client);
    ASSERT_EQ(xids.size(), 2u);
    EXPECT_EQ(xids[1], xids[0] - 1);  // the identifier descends per transmission
}

// Arguments of args_words 32-bit units, each its index.
int args_words = 0;
norv_bool NORV_CALL counted_words(xdr_stream *xs, void *)
{
    for (int32_t i = 0; i < args_words; ++i) {
        if (!xdr_int(xs, &i))
            return 0;
    }
    return 1;
}

// Batched calls fill the output buffer and are cut at its end wherever a
// call's header, procedure and credentials fall: each arrives whole and in
// order, with its own identifier and procedure, whatever the argument size
// that moves the cut.
TEST(StreamClient, BatchedCallsCutAtTheBufferEndArriveWhole)
{
    for (int words : {0, 1, 3, 9}) {
        SCOPED_TRACE("argument units " + std::to_string(words));
        args_words = words;
        std::vector<parsed_call> calls;
        tcp_peer peer(sys::af_inet, serve_calls([&](sys::socket_t c, const parsed_call &call) {
                          calls.push_back(call);
                          return call.proc != 1000 || echo_int(c, call);
                      }));
        client_handle *client = connect_to(peer);
        ASSERT_NE(client, nullptr);
        constexpr uint32_t batched = 300;
        for (uint32_t procedure = 0; procedure < batched; ++procedure) {
            ASSERT_EQ(client->ops->call(client, procedure, counted_words, nullptr, nullptr, nullptr,
                                        {0, 0}),
                      RS_SUCCESS);
        }
        args_words = 1;
        int32_t result = 0;
        EXPECT_EQ(call_int(client, 77, &result, {30, 0}, 1000), RS_SUCCESS);
        EXPECT_EQ(result, 77);
        client->ops->destroy(client);

        ASSERT_EQ(calls.size(), batched + 1);
        for (uint32_t i = 0; i < batched; ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            EXPECT_EQ(calls[i].proc, i);
            EXPECT_EQ(calls[i].prog, test_prog);
            EXPECT_EQ(calls[i].vers, test_vers);
            EXPECT_EQ(calls[i].cred_flavor, uint32_t{AUTH_NONE});
            EXPECT_TRUE(calls[i].cred_body.empty());
            EXPECT_EQ(calls[i].verf_flavor, uint32_t{AUTH_NONE});
            EXPECT_TRUE(calls[i].verf_body.empty());
            EXPECT_EQ(calls[i].args.size(), static_cast<size_t>(words) * 4);
            EXPECT_EQ(calls[i + 1].xid, calls[i].xid - 1);
        }
    }
}

// A call that finds no room to send before its time is spent ends with
// RS_TIMED_OUT. Nothing of it went out, so it is dropped: the server never
// sees it, and the next call goes out alone on the same connection.
TEST(StreamClient, CallWithNoRoomToSendTimesOutAndIsDropped)
{
    std::vector<uint32_t> procedures;
    tcp_peer peer(sys::af_inet, serve_calls([&](sys::socket_t c, const parsed_call &call) {
                      procedures.push_back(call.proc);
                      return echo_int(c, call);
                  }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    sys::socket_t fd = sys::invalid_socket;
    ASSERT_TRUE(client->ops->control(client, CTL_GET_FD, &fd));
    watched = fd;
    given_send_wait_ms = -2;
    norv_test::socket_override no_room;
    no_room.set(&sys::socket_calls::send, full_send)
        .set(&sys::socket_calls::wait_writable, no_room_wait);

    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result, {3, 0}, 7), RS_TIMED_OUT);
    EXPECT_EQ(error_of(client).status, RS_TIMED_OUT);
    // The wait got the call's time left, not an unbounded one.
    EXPECT_GT(given_send_wait_ms.load(), 0);
    EXPECT_LE(given_send_wait_ms.load(), 3000);

    no_room.restore();
    EXPECT_EQ(call_int(client, 2, &result, {5, 0}, 8), RS_SUCCESS);
    EXPECT_EQ(result, 2);
    client->ops->destroy(client);
    EXPECT_EQ(procedures, std::vector<uint32_t>{8});
}

TEST(StreamClient, ZeroTimeoutWithResultsFilterSendsAndReturnsAtOnce)
{
    std::atomic<int> calls{0};
    tcp_peer peer(sys::af_inet,
                  serve_calls([](sys::socket_t, const parsed_call &) { return true; }, &calls));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(call_int(client, 1, &result, {0, 0}), RS_TIMED_OUT);
    EXPECT_LT(sys::monotonic_ms() - start, 2000);
    for (int i = 0; i < 200 && calls.load() == 0; ++i)
        sys::sleep_ms(10);
    EXPECT_EQ(calls.load(), 1);
    client->ops->destroy(client);
}

// What the peer puts on the connection before (or instead of) the reply,
// and what the call makes of it. No case may allocate: the reply's fixed
// part and an int result need no memory, and lengths from the wire must
// never turn into allocations.
struct reply_case {
    const char *name;
    std::function<bool(sys::socket_t, const parsed_call &)> answer;
    rpc_status status;
    int32_t error_number;  // checked for RS_CANT_RECV
};

class StreamReplySearch : public ::testing::TestWithParam<reply_case> {};

TEST_P(StreamReplySearch, Outcome)
{
    const reply_case &c = GetParam();
    tcp_peer peer(sys::af_inet, serve_calls(c.answer));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    uint64_t before = norv::mem_allocation_count();
    rpc_status status = call_int(client, 77, &result);
    EXPECT_EQ(norv::mem_allocation_count(), before);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error_of(client).status, c.status);
    if (c.status == RS_SUCCESS) {
        EXPECT_EQ(result, 77);
    }
    if (c.status == RS_CANT_RECV) {
        EXPECT_EQ(error_of(client).u1.error_number, c.error_number);
    }
    client->ops->destroy(client);
}

bytes reply_77(uint32_t xid) { return norv_test::accepted(xid, SUCCESS, int_result(77)); }

INSTANTIATE_TEST_SUITE_P(
    Peers, StreamReplySearch,
    ::testing::Values(
        reply_case{"ForeignXidFirst",
                   [](sys::socket_t c, const parsed_call &call) {
                       return norv_test::send_all(c,
                                                  norv_test::as_record(reply_77(call.xid + 9))) &&
                              norv_test::send_all(c, norv_test::as_record(reply_77(call.xid)));
                   },
                   RS_SUCCESS, 0},
        reply_case{"NotAReplyFirst",
                   [](sys::socket_t c, const parsed_call &call) {
                       bytes junk = {1, 2, 3, 4, 5, 6, 7, 8};
                       return norv_test::send_all(c, norv_test::as_record(junk)) &&
                              norv_test::send_all(c, norv_test::as_record(reply_77(call.xid)));
                   },
                   RS_SUCCESS, 0},
        reply_case{"OneByteFragmentsWrittenOneByteAtATime",
                   [](sys::socket_t c, const parsed_call &call) {
                       bytes reply = reply_77(call.xid);
                       for (size_t i = 0; i < reply.size(); ++i) {
                           bytes piece;
                           norv_test::put32(piece, (i + 1 == reply.size() ? 0x80000000u : 0u) | 1u);
                           piece.push_back(reply[i]);
                           for (uint8_t b : piece)
                               if (!norv_test::send_all(c, bytes{b}))
                                   return false;
                       }
                       return true;
                   },
                   RS_SUCCESS, 0},
        reply_case{"OwnReplyUndecodableEndsTheCall",
                   [](sys::socket_t c, const parsed_call &call) {
                       bytes denied;  // MSG_DENIED with an unknown reject_stat
                       for (uint32_t v : {call.xid, 1u, 1u, 7u})
                           norv_test::put32(denied, v);
                       return norv_test::send_all(c, norv_test::as_record(denied)) &&
                              norv_test::send_all(c, norv_test::as_record(reply_77(call.xid)));
                   },
                   RS_CANT_DECODE_RES, 0},
        reply_case{"CloseInMidReply",
                   [](sys::socket_t c, const parsed_call &call) {
                       bytes record = norv_test::as_record(reply_77(call.xid));
                       record.resize(10);
                       norv_test::send_all(c, record);
                       return false;
                   },
                   RS_CANT_RECV, sys::wsa_econnreset},
        reply_case{"ZeroFragmentHeader",
                   [](sys::socket_t c, const parsed_call &) {
                       return norv_test::send_all(c, bytes{0, 0, 0, 0, 0, 0, 0, 0});
                   },
                   RS_CANT_RECV, 0},
        reply_case{"TwoGibFragmentHeaderThenClose",
                   [](sys::socket_t c, const parsed_call &call) {
                       bytes data = {0xFF, 0xFF, 0xFF, 0xFF};
                       norv_test::put32(data, call.xid);
                       norv_test::put32(data, REPLY);
                       norv_test::send_all(c, data);
                       return false;
                   },
                   RS_CANT_RECV, sys::wsa_econnreset}),
    [](const ::testing::TestParamInfo<reply_case> &info) { return std::string(info.param.name); });

// CTL_SET_TIMEOUT fixes the total time of every later call, whatever
// time-out the call brings; the request goes out once.
TEST(StreamClient, SetTimeoutBoundsEveryLaterCall)
{
    std::atomic<int> calls{0};
    tcp_peer peer(sys::af_inet,
                  serve_calls([](sys::socket_t, const parsed_call &) { return true; }, &calls));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    norv_timeval wait{0, 200000};
    ASSERT_TRUE(client->ops->control(client, CTL_SET_TIMEOUT, &wait));
    int32_t result = 0;
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(call_int(client, 1, &result, {25, 0}), RS_TIMED_OUT);
    int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 180);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(calls.load(), 1);
    client->ops->destroy(client);
}

// A call that timed out leaves the stream where its read stopped: before
// any reply, inside a reply cut short, or with the late reply still to come.
// The next call must still find its own reply.
TEST(StreamClient, CallAfterATimedOutCallGetsItsReply)
{
    enum late { nothing, whole_late_reply, half_then_rest };
    for (late mode : {nothing, whole_late_reply, half_then_rest}) {
        SCOPED_TRACE(mode);
        std::atomic<int> calls{0};
        bytes first_reply;
        tcp_peer peer(
            sys::af_inet, serve_calls([&](sys::socket_t c, const parsed_call &call) {
                bytes reply =
                    norv_test::as_record(norv_test::accepted(call.xid, SUCCESS, call.args));
                int n = ++calls;
                if (n == 1) {
                    first_reply = reply;
                    if (mode == half_then_rest)
                        return norv_test::send_all(c, bytes(reply.begin(), reply.begin() + 10));
                    return true;
                }
                if (n == 2 && mode == whole_late_reply && !norv_test::send_all(c, first_reply))
                    return false;
                if (n == 2 && mode == half_then_rest &&
                    !norv_test::send_all(c, bytes(first_reply.begin() + 10, first_reply.end())))
                    return false;
                return norv_test::send_all(c, reply);
            }));
        client_handle *client = connect_to(peer);
        ASSERT_NE(client, nullptr);
        int32_t result = 0;
        EXPECT_EQ(call_int(client, 1, &result, {0, 200000}), RS_TIMED_OUT);
        EXPECT_EQ(call_int(client, 2, &result), RS_SUCCESS);
        EXPECT_EQ(result, 2);
        EXPECT_EQ(call_int(client, 3, &result), RS_SUCCESS);
        EXPECT_EQ(result, 3);
        client->ops->destroy(client);
    }
}

// A fresh client given an invalid time-out keeps its (0, 0) wait: it polls.
TEST(StreamClient, InvalidTimeoutOnAFreshClientOnlyPolls)
{
    tcp_peer peer(sys::af_inet,
                  serve_calls([](sys::socket_t, const parsed_call &) { return true; }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(call_int(client, 1, &result, {-5, 0}), RS_TIMED_OUT);
    EXPECT_LT(sys::monotonic_ms() - start, 2000);
    client->ops->destroy(client);
}

// Time-outs whose milliseconds do not fit 32 bits wait (clamped) instead of
// wrapping into a negative wait that fails at once.
TEST(StreamClient, TimeoutsBeyondThirtyTwoBitMillisecondsWaitForTheReply)
{
    tcp_peer peer(sys::af_inet, serve_calls([](sys::socket_t c, const parsed_call &call) {
                      sys::sleep_ms(100);
                      return echo_int(c, call);
                  }));
    for (norv_timeval timeout : {norv_timeval{2147484, 0}, norv_timeval{100000000, 0}}) {
        client_handle *client = connect_to(peer);
        ASSERT_NE(client, nullptr);
        int32_t result = 0;
        EXPECT_EQ(call_int(client, 9, &result, timeout), RS_SUCCESS) << timeout.tv_sec;
        EXPECT_EQ(result, 9);
        client->ops->destroy(client);
    }
}

TEST(StreamClient, ProgramMismatchCarriesTheServersVersions)
{
    tcp_peer peer(sys::af_inet, serve_calls([](sys::socket_t c, const parsed_call &call) {
                      return norv_test::send_all(
                          c, norv_test::as_record(norv_test::prog_mismatch(call.xid, 1, 2)));
                  }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result), RS_PROG_VERS_MISMATCH);
    rpc_error e = error_of(client);
    EXPECT_EQ(e.u1.low_version, 1u);
    EXPECT_EQ(e.u2.high_version, 2u);
    client->ops->destroy(client);
}

// The fields of a denied reply share storage with an accepted reply's
// verifier; none of them may be taken for a verifier to free.
TEST(StreamClient, DeniedRepliesMapOntoTheError)
{
    tcp_peer peer(sys::af_inet, serve_calls([](sys::socket_t c, const parsed_call &call) {
                      bytes reply = norv_test::get32(call.args.data()) == 0
                                        ? norv_test::auth_denied(call.xid, AUTH_TOOWEAK)
                                        : norv_test::rpc_mismatch_denied(call.xid, 2, 0x7777);
                      return norv_test::send_all(c, norv_test::as_record(reply));
                  }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 0, &result), RS_AUTH_ERROR);
    EXPECT_EQ(error_of(client).u1.auth_reason, AUTH_TOOWEAK);
    EXPECT_EQ(call_int(client, 1, &result), RS_VERS_MISMATCH);
    EXPECT_EQ(error_of(client).u1.low_version, 2u);
    EXPECT_EQ(error_of(client).u2.high_version, 0x7777u);
    client->ops->destroy(client);
}

// An authenticator whose refresh and validate answers a test chooses.
struct scripted_auth {
    auth_handle handle{};
    auth_ops ops{};
    bool refresh_result = true;
    bool validate_result = true;
    int refreshes = 0;

    scripted_auth()
    {
        ops.next_verifier = [](auth_handle *) {};
        ops.marshal = [](auth_handle *, xdr_stream *s) -> norv_bool {
            static const uint8_t none[16] = {};
            return s->ops->put_bytes(s, none, sizeof none);
        };
        ops.validate = [](auth_handle *a, opaque_auth *) -> norv_bool {
            return reinterpret_cast<scripted_auth *>(a)->validate_result ? 1 : 0;
        };
        ops.refresh = [](auth_handle *a, rpc_msg *) -> norv_bool {
            auto *self = reinterpret_cast<scripted_auth *>(a);
            ++self->refreshes;
            return self->refresh_result ? 1 : 0;
        };
        ops.destroy = [](auth_handle *) {};
        handle.ops = &ops;
    }
};
static_assert(offsetof(scripted_auth, handle) == 0);

// The stream client refreshes after any failed status (at most twice); a
// refused verifier is final.
struct refresh_case {
    const char *name;
    std::function<bytes(uint32_t xid)> reply;
    bool refresh_result;
    bool validate_result;
    rpc_status status;
    int transmissions;
    int refreshes;
};

class StreamRefresh : public ::testing::TestWithParam<refresh_case> {};

TEST_P(StreamRefresh, Transmissions)
{
    const refresh_case &c = GetParam();
    std::atomic<int> calls{0};
    tcp_peer peer(sys::af_inet,
                  serve_calls(
                      [&c](sys::socket_t s, const parsed_call &call) {
                          return norv_test::send_all(s, norv_test::as_record(c.reply(call.xid)));
                      },
                      &calls));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    scripted_auth auth;
    auth.refresh_result = c.refresh_result;
    auth.validate_result = c.validate_result;
    auth_handle *original = client->auth;
    client->auth = &auth.handle;
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result), c.status);
    client->auth = original;
    client->ops->destroy(client);
    EXPECT_EQ(calls.load(), c.transmissions);
    EXPECT_EQ(auth.refreshes, c.refreshes);
}

INSTANTIATE_TEST_SUITE_P(
    Authenticator, StreamRefresh,
    ::testing::Values(
        refresh_case{"RejectedCredentialRefreshedTwice",
                     [](uint32_t x) { return norv_test::auth_denied(x, AUTH_REJECTEDCRED); }, true,
                     true, RS_AUTH_ERROR, 3, 2},
        refresh_case{"RefreshRefused",
                     [](uint32_t x) { return norv_test::auth_denied(x, AUTH_REJECTEDCRED); }, false,
                     true, RS_AUTH_ERROR, 1, 1},
        refresh_case{"AnyFailedStatusIsRefreshed",
                     [](uint32_t x) { return norv_test::accepted(x, PROC_UNAVAIL); }, true, true,
                     RS_PROC_UNAVAIL, 3, 2},
        refresh_case{"RefusedVerifierIsFinal", [](uint32_t x) { return reply_77(x); }, true, false,
                     RS_AUTH_ERROR, 1, 0}),
    [](const ::testing::TestParamInfo<refresh_case> &info) {
        return std::string(info.param.name);
    });

TEST(StreamClient, RefusedVerifierReportsInvalidResponse)
{
    tcp_peer peer(sys::af_inet, serve_calls(echo_int));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    scripted_auth auth;
    auth.validate_result = false;
    auth_handle *original = client->auth;
    client->auth = &auth.handle;
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result), RS_AUTH_ERROR);
    EXPECT_EQ(error_of(client).u1.auth_reason, AUTH_INVALIDRESP);
    client->auth = original;
    client->ops->destroy(client);
}

// Identifier, program and version set through control reach the wire.
TEST(StreamClient, HeaderFieldsSetThroughControlReachTheRequest)
{
    std::vector<parsed_call> seen;
    tcp_peer peer(sys::af_inet, serve_calls([&](sys::socket_t c, const parsed_call &call) {
                      seen.push_back(call);
                      return echo_int(c, call);
                  }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    uint32_t xid = 500, prog = 0x20000999, vers = 7;
    ASSERT_TRUE(client->ops->control(client, CTL_SET_XID, &xid));
    ASSERT_TRUE(client->ops->control(client, CTL_SET_PROG, &prog));
    ASSERT_TRUE(client->ops->control(client, CTL_SET_VERS, &vers));
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result), RS_SUCCESS);
    uint32_t got = 0;
    ASSERT_TRUE(client->ops->control(client, CTL_GET_XID, &got));
    EXPECT_EQ(got, 500u);
    ASSERT_TRUE(client->ops->control(client, CTL_GET_PROG, &got));
    EXPECT_EQ(got, prog);
    ASSERT_TRUE(client->ops->control(client, CTL_GET_VERS, &got));
    EXPECT_EQ(got, vers);
    EXPECT_EQ(call_int(client, 2, &result), RS_SUCCESS);
    client->ops->destroy(client);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].xid, 500u);
    EXPECT_EQ(seen[0].prog, prog);
    EXPECT_EQ(seen[0].vers, vers);
    EXPECT_EQ(seen[1].xid, 499u);
}

// Every request code with and without an argument.
TEST(StreamClient, ControlRequestsTheStreamKindAcceptsAndRefuses)
{
    tcp_peer peer(sys::af_inet, serve_calls(echo_int));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    struct row {
        uint32_t request;
        norv_bool with_argument;
        norv_bool without_argument;
    };
    const row rows[] = {
        {CTL_SET_TIMEOUT, 1, 0},
        {CTL_GET_TIMEOUT, 1, 0},
        {CTL_GET_SERVER_ADDR, 1, 0},
        {CTL_SET_RETRY_TIMEOUT, 0, 0},
        {CTL_GET_RETRY_TIMEOUT, 0, 0},
        {CTL_GET_FD, 1, 0},
        {CTL_GET_SVC_ADDR, 1, 0},
        {CTL_SET_FD_CLOSE, 1, 1},
        {CTL_SET_FD_NCLOSE, 1, 1},
        {CTL_GET_XID, 1, 0},
        {CTL_SET_XID, 1, 0},
        {CTL_GET_VERS, 1, 0},
        {CTL_SET_VERS, 1, 0},
        {CTL_GET_PROG, 1, 0},
        {CTL_SET_PROG, 1, 0},
        {CTL_SET_SVC_ADDR, 0, 0},
        {17, 0, 0},
        {18, 0, 0},
        {CTL_SET_ASYNC, 0, 0},
        {CTL_SET_CONNECT, 0, 0},
        {0, 0, 0},
        {21, 0, 0},
    };
    for (const row &r : rows) {
        // Room for any argument; a timeval in range and a version of 2 for
        // the setters, so the client stays usable.
        alignas(8) uint8_t argument[256] = {};
        norv_timeval tv{1, 0};
        std::memcpy(argument, &tv, sizeof tv);
        if (r.request == CTL_SET_VERS || r.request == CTL_SET_PROG || r.request == CTL_SET_XID) {
            uint32_t v = r.request == CTL_SET_PROG ? test_prog : 2;
            std::memcpy(argument, &v, sizeof v);
        }
        EXPECT_EQ(client->ops->control(client, r.request, argument), r.with_argument) << r.request;
        EXPECT_EQ(client->ops->control(client, r.request, nullptr), r.without_argument)
            << r.request;
    }
    client->ops->control(client, CTL_SET_FD_CLOSE, nullptr);

    sys::sockaddr_any expected = peer.address();
    uint8_t copy[128] = {};
    ASSERT_TRUE(client->ops->control(client, CTL_GET_SERVER_ADDR, copy));
    EXPECT_EQ(std::memcmp(copy, expected.bytes, 16), 0);
    net_address svc{};
    ASSERT_TRUE(client->ops->control(client, CTL_GET_SVC_ADDR, &svc));
    EXPECT_EQ(svc.len, 16u);
    EXPECT_EQ(std::memcmp(svc.bytes, expected.bytes, 16), 0);
    client->ops->destroy(client);
}

TEST(StreamClient, SetTimeoutRange)
{
    tcp_peer peer(sys::af_inet, serve_calls(echo_int));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    struct row {
        norv_timeval tv;
        norv_bool accepted;
    };
    for (row r : {row{{-1, 0}, 0}, row{{0, -1}, 0}, row{{100000001, 0}, 0}, row{{0, 1000001}, 0},
                  row{{100000000, 1000000}, 1}, row{{0, 0}, 1}}) {
        norv_timeval before{};
        client->ops->control(client, CTL_GET_TIMEOUT, &before);
        EXPECT_EQ(client->ops->control(client, CTL_SET_TIMEOUT, &r.tv), r.accepted)
            << r.tv.tv_sec << "," << r.tv.tv_usec;
        norv_timeval after{};
        client->ops->control(client, CTL_GET_TIMEOUT, &after);
        norv_timeval expected = r.accepted ? r.tv : before;
        EXPECT_EQ(after.tv_sec, expected.tv_sec);
        EXPECT_EQ(after.tv_usec, expected.tv_usec);
    }
    client->ops->destroy(client);
}

TEST(StreamClient, TwoClientsMadeAtOnceStartFromDifferentIdentifiers)
{
    tcp_peer peer(sys::af_inet, serve_calls(echo_int));
    client_handle *a = connect_to(peer);
    client_handle *b = connect_to(peer);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    uint32_t xa = 0, xb = 0;
    a->ops->control(a, CTL_GET_XID, &xa);
    b->ops->control(b, CTL_GET_XID, &xb);
    EXPECT_NE(xa, xb);
    a->ops->destroy(a);
    b->ops->destroy(b);
}

TEST(StreamClient, HandlesOfTheKindShareOneVector)
{
    tcp_peer peer(sys::af_inet, serve_calls(echo_int));
    client_handle *a = connect_to(peer);
    client_handle *b = connect_to(peer);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->ops, b->ops);
    EXPECT_EQ(a->auth, b->auth);  // the shared null authenticator
    a->ops->destroy(a);
    b->ops->destroy(b);
}

// All clients borrow one connected socket, so the slot table is what runs
// out, not descriptors.
TEST(StreamClient, SlotsRunOutAtTheTableSizeAndComeBack)
{
    // Making and destroying three thousand clients before the one call can
    // take longer than a peer's usual 10 s wait for a record on a loaded
    // machine; this peer waits a minute (closing s ends it sooner).
    tcp_peer peer(sys::af_inet, [](sys::socket_t connection) {
        bytes record;
        parsed_call call;
        while (norv_test::read_record(connection, &record, 60000) &&
               norv_test::parse_call(record, &call) && echo_int(connection, call)) {
        }
    });
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
    sys::sockaddr_any address = peer.address();
    ASSERT_EQ(sys::calls().connect(s, &address, 16), 0);
    net_address server = norv_test::as_net_address(address, sys::af_inet);

    for (int i = 0; i < 2100; ++i) {  // made and destroyed in turn: slots come back
        client_handle *c = norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0);
        ASSERT_NE(c, nullptr) << i;
        c->ops->destroy(c);
    }
    std::vector<client_handle *> live;
    for (int i = 0; i < 1024; ++i) {
        client_handle *c = norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0);
        ASSERT_NE(c, nullptr) << i;
        live.push_back(c);
    }
    EXPECT_EQ(norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0), nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_SYSTEM_ERROR);
    EXPECT_EQ(norv::get_create_error()->detail.u1.error_number, sys::wsa_emfile);
    live[500]->ops->destroy(live[500]);
    live[500] = norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0);
    EXPECT_NE(live[500], nullptr);
    for (client_handle *c : live)
        if (c != nullptr)
            c->ops->destroy(c);
    // The borrowed socket is still open and usable.
    client_handle *c = norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0);
    ASSERT_NE(c, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(c, 3, &result), RS_SUCCESS);
    c->ops->destroy(c);
    sys::close_socket(s);
}

TEST(StreamClient, RefusedConnectFailsWithTheSocketError)
{
    uint16_t port = 0;
    {
        tcp_peer closed(sys::af_inet, serve_calls(echo_int));
        port = closed.port();
    }
    sys::sockaddr_any address = norv_test::loopback(sys::af_inet, port);
    net_address server = norv_test::as_net_address(address, sys::af_inet);
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
    norv::get_create_error()->status = RS_SUCCESS;
    EXPECT_EQ(norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0), nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_SYSTEM_ERROR);
    EXPECT_EQ(norv::get_create_error()->detail.u1.error_number, sys::wsa_econnrefused);
    sys::close_socket(s);
}

// A connect that never completes (the socket calls say "in progress", then
// every wait runs out) fails like a refused one, with the time-out's code
// and status; the wait gets the creation's time-out, or 60 s without one.
int given_connect_wait_ms = -1;

TEST(StreamClient, ConnectThatRunsOutOfTimeFailsLikeARefusedOne)
{
    struct row {
        const norv_timeval *timeout;
        int wait_ms;
    };
    const norv_timeval one_and_a_half{1, 500000};
    const norv_timeval none{0, 0};
    const row rows[] = {{&one_and_a_half, 1500}, {nullptr, 60000}, {&none, 0}};
    norv_test::socket_override never_connected;
    never_connected
        .set(&sys::socket_calls::connect,
             [](sys::socket_t, const void *, int) {
                 sys::set_last_socket_error(sys::wsa_einprogress);
                 return -1;
             })
        .set(&sys::socket_calls::wait_connected, [](sys::socket_t, int milliseconds) {
            given_connect_wait_ms = milliseconds;
            return 0;
        });
    sys::sockaddr_any address = norv_test::loopback(sys::af_inet, 7201);
    net_address server = norv_test::as_net_address(address, sys::af_inet);
    for (const row &r : rows) {
        SCOPED_TRACE(r.wait_ms);
        sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
        norv::get_create_error()->status = RS_SUCCESS;
        testing::internal::CaptureStdout();
        client_handle *c = norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0, r.timeout);
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(given_connect_wait_ms, r.wait_ms);
        EXPECT_EQ(norv::get_create_error()->status, RS_TIMED_OUT);
        EXPECT_EQ(norv::get_create_error()->detail.u1.error_number, sys::wsa_etimedout);
        EXPECT_EQ(out.rfind("connect failed, family = 2, port = 7201: wsaerr = 10060\n", 0), 0u)
            << out;
        sys::close_socket(s);
    }
}

TEST(StreamClient, MissingServerAddressFailsCreation)
{
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
    norv::get_create_error()->status = RS_SUCCESS;
    EXPECT_EQ(norv::clnt_vc_create(s, nullptr, test_prog, test_vers, 0, 0), nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_UNKNOWN_ADDRESS);
    sys::close_socket(s);
}

// Each allocation of a creation fails in turn: every one gives null with
// RS_SYSTEM_ERROR and frees what it took (the sanitizer build sees leaks),
// the failing record-stream buffers included.
TEST(StreamClient, EveryAllocationFailureFailsCreationCleanly)
{
    tcp_peer peer(sys::af_inet, serve_calls(echo_int));
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_stream, sys::ipproto_tcp);
    sys::sockaddr_any address = peer.address();
    ASSERT_EQ(sys::calls().connect(s, &address, 16), 0);
    net_address server = norv_test::as_net_address(address, sys::af_inet);
    create_error *record = norv::get_create_error();
    int failures = 0;
    for (uint64_t nth = 1; nth < 50; ++nth) {
        record->status = RS_SUCCESS;
        norv::mem_set_failure(nth, false);
        client_handle *c = norv::clnt_vc_create(s, &server, test_prog, test_vers, 0, 0);
        norv::mem_set_failure(0, false);
        if (c != nullptr) {
            int32_t result = 0;
            EXPECT_EQ(call_int(c, 4, &result), RS_SUCCESS);
            c->ops->destroy(c);
            break;
        }
        ++failures;
        EXPECT_EQ(record->status, RS_SYSTEM_ERROR) << nth;
        EXPECT_NE(record->detail.u1.error_number, 0) << nth;
    }
    EXPECT_GE(failures, 5);  // handle, record, address copy, record stream state and buffers
    sys::close_socket(s);
}

// Threads sharing one handle: the busy flag lets one call run at a time
// (no encoding starts while another call waits for its reply), and each
// thread gets its own answer.
TEST(StreamClient, CallsOnASharedHandleAreSerialised)
{
    tcp_peer peer(sys::af_inet, serve_calls([](sys::socket_t c, const parsed_call &call) {
                      sys::sleep_ms(5);
                      return echo_int(c, call);
                  }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    static std::atomic<int> inside{0};
    static std::atomic<int> most{0};
    inside = 0;
    most = 0;
    xdr_filter enter = [](xdr_stream *s, void *v) -> norv_bool {
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        return xdr_int(s, v);
    };
    xdr_filter leave = [](xdr_stream *s, void *v) -> norv_bool {
        --inside;
        return xdr_int(s, v);
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                int32_t argument = t * 100 + i, result = -1;
                if (client->ops->call(client, 2, enter, &argument, leave, &result, {5, 0}) !=
                        RS_SUCCESS ||
                    result != argument)
                    ++wrong;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(most.load(), 1);
    client->ops->destroy(client);
}

// The peer answers 300 ms after the request reached it, so a destroy that
// waits for the call cannot return before then. The destroy starts only
// once the request is at the peer, that is inside the call. (Comparing with
// a time the caller reads after its call returns would race: the call
// leaves the handle before the caller's thread reads the clock.)
TEST(StreamClient, DestroyWaitsForTheCallInProgress)
{
    std::atomic<int64_t> arrived{0};
    tcp_peer peer(sys::af_inet, serve_calls([&](sys::socket_t c, const parsed_call &call) {
                      arrived = sys::monotonic_ms();
                      sys::sleep_ms(300);
                      return echo_int(c, call);
                  }));
    client_handle *client = connect_to(peer);
    ASSERT_NE(client, nullptr);
    rpc_status status = RS_FAILED;
    std::thread caller([&] {
        int32_t result = 0;
        status = call_int(client, 5, &result, {30, 0});
    });
    for (int i = 0; i < 2000 && arrived.load() == 0; ++i)
        sys::sleep_ms(10);
    ASSERT_NE(arrived.load(), 0) << "the request never came; the caller is stuck";
    client->ops->destroy(client);
    int64_t destroyed = sys::monotonic_ms();
    caller.join();
    EXPECT_EQ(status, RS_SUCCESS);
    EXPECT_GE(destroyed - arrived.load(), 300 - norv_test::clock_tick_ms);
}

TEST(StreamClient, WorksOverIPv6)
{
    if (!norv_test::ipv6_available())
        GTEST_SKIP() << "no IPv6 loopback on this host";
    tcp_peer peer(sys::af_inet6, serve_calls(echo_int));
    ASSERT_TRUE(peer.ok());
    client_handle *client = connect_to(peer, sys::af_inet6);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 66, &result), RS_SUCCESS);
    EXPECT_EQ(result, 66);
    client->ops->destroy(client);
}
