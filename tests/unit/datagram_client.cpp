// The datagram client against in-process UDP peers on loopback: the
// request, retransmission at the retry interval, total and fractional
// time-outs, stray datagrams (foreign identifier, too short, wrong sender),
// asynchronous and connected modes, refreshes, every control request,
// slots, creation failures and threads sharing one handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/datagram_client.h"
#include "frame/alloc.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "rpc/auth.h"
#include "support/loopback_peer.h"
#include "support/wine.h"
#include "support/timing.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
using norv_test::bytes;
using norv_test::parsed_call;
using norv_test::udp_peer;

namespace {

// The peers in these tests answer whatever program number arrives, so this value matters just
// where a test compares it with the header that was sent.
constexpr uint32_t test_prog = 0x20000202;
constexpr uint32_t test_vers = 1;

// Encodes one integer as the four bytes an XDR int takes, ready to serve as the result part of an
// accepted reply. The cast to unsigned keeps the bit pattern of a negative value.
bytes int_result(int32_t value)
{
    bytes out;
    norv_test::put32(out, static_cast<uint32_t>(value));
    return out;
}

// The argument comes back as the result.
void echo_int(udp_peer &peer, const udp_peer::datagram &d)
{
    parsed_call call;
    // Anything that is not a call with at least one encoded integer gets no answer, so the client
    // sees silence rather than an error reply.
    if (!norv_test::parse_call(d.data, &call) || call.args.size() < 4)
        return;
    // An XDR int has the same four bytes as argument and as result, so they go back without being
    // decoded. Argument bytes after the first four are left out.
    bytes result(call.args.begin(), call.args.begin() + 4);
    peer.reply(d, norv_test::accepted(call.xid, SUCCESS, result));
}

// Sends nothing back. The peer still records what it receives, and that record is what the
// retransmission tests count.
void silent(udp_peer &, const udp_peer::datagram &) {}

client_handle *client_for(const udp_peer &peer, int family = sys::af_inet)
{
    // Both the socket address and the net_address made from it are locals of this function, while
    // the tests go on calling through the client after it has returned.
    sys::sockaddr_any address = peer.address();
    net_address server = norv_test::as_net_address(address, family);
    sys::socket_t s = sys::open_socket(family, sys::sock_dgram, sys::ipproto_udp);
    if (s == sys::invalid_socket)
        return nullptr;
    // The two zeros ask for the default buffer sizes, 8800 bytes each, which the oversized tests
    // rely on. The first of them is the send size, as the creation test shows by passing 8.
    client_handle *client = norv::clnt_dg_create(s, &server, test_prog, test_vers, 0, 0);
    if (client == nullptr) {
        // A failed creation leaves the socket with the caller, so it has to be closed here.
        sys::close_socket(s);
        return nullptr;
    }
    // From here on destroying the client also closes the socket, so a test that uses this helper
    // must destroy the client and must not close the socket itself.
    client->ops->control(client, CTL_SET_FD_CLOSE, nullptr);
    return client;
}

// The default time is generous: a loaded machine (Wine above all) can take
// seconds to schedule the peer's thread.
rpc_status call_int(client_handle *client, int32_t argument, int32_t *result,
                    norv_timeval timeout = {30, 0})
{
    // Procedure 2 is the number the header test looks for. Argument and result use the same
    // filter, which fits the echoing peers.
    return client->ops->call(client, 2, xdr_int, &argument, xdr_int, result, timeout);
}

// Returns a copy of the error the client holds for its latest call, so a test has to read it
// before it makes the next call.
rpc_error error_of(client_handle *client)
{
    rpc_error e{};
    client->ops->get_error(client, &e);
    return e;
}

// Tells whether the client accepted the value. The range test needs the refusals as well, so
// nothing is asserted here.
bool set_tv(client_handle *client, uint32_t request, norv_timeval tv)
{
    return client->ops->control(client, request, &tv) != 0;
}

// Waits (bounded) until the peer has seen at least n datagrams.
size_t await_datagrams(udp_peer &peer, size_t n)
{
    // At most 300 pauses of 10 ms, about three seconds. The count returned may be smaller than n,
    // so callers that need an exact number check it themselves.
    for (int i = 0; i < 300 && peer.received().size() < n; ++i)
        sys::sleep_ms(10);
    return peer.received().size();
}

}  // namespace

TEST(DatagramClient, CallCarriesTheHeaderAndAllocatesNothing)
{
    udp_peer peer(sys::af_inet, echo_int);
    ASSERT_TRUE(peer.ok());
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    // Read after the client exists, so what creation allocates is not counted and the comparison
    // covers the call alone.
    uint64_t before = norv::mem_allocation_count();
    EXPECT_EQ(call_int(client, 4321, &result), RS_SUCCESS);
    EXPECT_EQ(norv::mem_allocation_count(), before);
    EXPECT_EQ(result, 4321);
    std::vector<udp_peer::datagram> seen = peer.received();
    ASSERT_EQ(seen.size(), 1u);
    parsed_call call;
    ASSERT_TRUE(norv_test::parse_call(seen[0].data, &call));
    EXPECT_EQ(call.prog, test_prog);
    EXPECT_EQ(call.vers, test_vers);
    EXPECT_EQ(call.proc, 2u);
    EXPECT_EQ(call.cred_flavor, static_cast<uint32_t>(AUTH_NONE));
    // After a call, CTL_GET_XID gives the identifier that call used, so it must equal the one the
    // peer parsed from the datagram.
    uint32_t xid = 0;
    client->ops->control(client, CTL_GET_XID, &xid);
    EXPECT_EQ(call.xid, xid);
    client->ops->destroy(client);
}

TEST(DatagramClient, ResultsDecodedIntoMemoryAreFreedThroughTheClient)
{
    // An XDR string is encoded the same way as argument and as result. The peer can therefore
    // return the argument bytes whole, with their length word and padding.
    udp_peer peer(sys::af_inet, [](udp_peer &p, const udp_peer::datagram &d) {
        parsed_call call;
        if (norv_test::parse_call(d.data, &call))
            p.reply(d, norv_test::accepted(call.xid, SUCCESS, call.args));
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    const char *text = "datagram text";
    // The null start value makes the decoding filter allocate the string, and this allocation is
    // what free_results has to give back below.
    char *answer = nullptr;
    ASSERT_EQ(client->ops->call(client, 1, norv::xdr_unbounded_string, &text,
                                norv::xdr_unbounded_string, &answer, {5, 0}),
              RS_SUCCESS);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, text);
    // Runs the same filter over the result in freeing mode, which releases the string and sets the
    // pointer to null. The null keeps a second release from touching the old memory.
    EXPECT_TRUE(client->ops->free_results(client, norv::xdr_unbounded_string, &answer));
    EXPECT_EQ(answer, nullptr);
    client->ops->destroy(client);
}

// Checks the transmissions a silent peer saw during one call that began
// after start: the same datagram every time, as many as the call's time
// holds (the client charges each interval in full, so a loaded machine
// stretches the call but does not change the count), and none before its
// slot at the retry interval from the first send. A delayed send makes the
// gap to the next one short, so gaps are not judged.
void expect_paced_transmissions(udp_peer &peer, int64_t start, int64_t interval_ms, size_t count)
{
    // The peer's thread may not have read the last datagram yet.
    await_datagrams(peer, count);
    // A copy taken once, so the count and the contents checked below belong to the same moment.
    std::vector<udp_peer::datagram> seen = peer.received();
    // A failed assertion here leaves this helper but not the test that called it, so the caller
    // still reaches its destroy. It also keeps the loop from running on the wrong number of
    // datagrams.
    ASSERT_EQ(seen.size(), count);
    for (size_t k = 0; k < seen.size(); ++k) {
        // Equal bytes mean an equal identifier too: a retransmission repeats the request and does
        // not count as a new call.
        EXPECT_EQ(seen[k].data, seen[0].data) << k;
        // The start was read before the call began, so measuring from it makes an arrival look
        // later and cannot make a punctual one look early. With a 100 ms interval, transmission 3
        // is due 300 ms after the first send.
        EXPECT_GE(seen[k].arrived_ms - start,
                  norv_test::earliest_transmission_ms(static_cast<int64_t>(k), interval_ms))
            << "transmission " << k;
    }
}

// A silent server sees the same datagram at every retry interval until the
// call's time is spent; there is no back-off.
TEST(DatagramClient, RetransmitsAtTheRetryIntervalUntilTheTotalTime)
{
    udp_peer peer(sys::af_inet, silent);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    // Replaces the default interval of 15 seconds, with which a call this short would send one
    // datagram.
    ASSERT_TRUE(set_tv(client, CTL_SET_RETRY_TIMEOUT, {0, 100000}));
    int32_t result = 0;
    int64_t start = sys::monotonic_ms();
    // 350 ms hold the sends at 0, 100, 200 and 300 ms. A fifth would be due at 400 ms, after the
    // time is spent.
    EXPECT_EQ(call_int(client, 1, &result, {0, 350000}), RS_TIMED_OUT);
    int64_t elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 350 - norv_test::clock_tick_ms);
    // The upper bound is loose on purpose: it allows for a slow machine and still notices a call
    // that waits out a 15 second interval.
    EXPECT_LT(elapsed, 5000);
    // At 0, 100, 200 and 300 ms on an idle machine.
    expect_paced_transmissions(peer, start, 100, 4);
    client->ops->destroy(client);
}

// Waits below one second are waited in full: a 900 ms call succeeds
// against a 100 ms delay, and a 250 ms interval paces the retransmissions.
TEST(DatagramClient, FractionsOfASecondAreWaitedInFull)
{
    udp_peer delayed(sys::af_inet, [](udp_peer &p, const udp_peer::datagram &d) {
        sys::sleep_ms(100);
        echo_int(p, d);
    });
    client_handle *client = client_for(delayed);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    // If the microseconds were dropped, 0.9 seconds would become zero, and a call with zero time
    // sends nothing and times out. Success against the 100 ms delay shows that the fraction
    // counts.
    EXPECT_EQ(call_int(client, 8, &result, {0, 900000}), RS_SUCCESS);
    EXPECT_EQ(result, 8);
    client->ops->destroy(client);

    udp_peer peer(sys::af_inet, silent);
    // The variable is used again for a client of the second peer. The first client has been
    // destroyed just above, so nothing is lost.
    client = client_for(peer);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(set_tv(client, CTL_SET_RETRY_TIMEOUT, {0, 250000}));
    int64_t start = sys::monotonic_ms();
    // One second is exactly four intervals of 250 ms. The fifth send would fall at 1000 ms, where
    // the call ends, so four datagrams are expected and not five.
    EXPECT_EQ(call_int(client, 1, &result, {1, 0}), RS_TIMED_OUT);
    EXPECT_GE(sys::monotonic_ms() - start, 1000 - norv_test::clock_tick_ms);
    // At 0, 250, 500 and 750 ms on an idle machine.
    expect_paced_transmissions(peer, start, 250, 4);
    client->ops->destroy(client);
}

TEST(DatagramClient, SetTimeoutReplacesTheCallsTimeUnlessItsMicrosecondsAreMinusOne)
{
    udp_peer peer(sys::af_inet, silent);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;

    // The setter accepts this value, but microseconds of -1 mark the client's own time as not set.
    // The 200 ms given with the call therefore apply, and the limit of 3000 ms below would expose
    // a wait of five seconds.
    ASSERT_TRUE(set_tv(client, CTL_SET_TIMEOUT, {5, -1}));
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(call_int(client, 1, &result, {0, 200000}), RS_TIMED_OUT);
    int64_t elapsed = sys::monotonic_ms() - start;
    // The 20 ms below the nominal 200 allow for clocks and timers that are coarse.
    EXPECT_GE(elapsed, 180);
    EXPECT_LT(elapsed, 3000);

    // With valid microseconds the client's time wins over the argument of every later call. The
    // next call asks for 25 seconds and must still end after about 200 ms.
    ASSERT_TRUE(set_tv(client, CTL_SET_TIMEOUT, {0, 200000}));
    start = sys::monotonic_ms();
    EXPECT_EQ(call_int(client, 1, &result, {25, 0}), RS_TIMED_OUT);
    elapsed = sys::monotonic_ms() - start;
    EXPECT_GE(elapsed, 180);
    EXPECT_LT(elapsed, 3000);
    client->ops->destroy(client);
}

TEST(DatagramClient, ZeroTimeSendsNothingButUsesAnIdentifier)
{
    // This peer would answer at once, so a time-out from the call already suggests that no request
    // reached it.
    udp_peer peer(sys::af_inet, echo_int);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    uint32_t before = 0, after = 0;
    client->ops->control(client, CTL_GET_XID, &before);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result, {0, 0}), RS_TIMED_OUT);
    client->ops->control(client, CTL_GET_XID, &after);
    // The identifier moves on by one for the call although no datagram carried it. Both sides are
    // unsigned 32-bit values, so the comparison also holds where the identifier wraps to zero.
    EXPECT_EQ(after, before + 1);
    // Gives a datagram sent by mistake the time to reach the peer's thread before the record is
    // checked for being empty.
    sys::sleep_ms(50);
    EXPECT_TRUE(peer.received().empty());
    client->ops->destroy(client);
}

TEST(DatagramClient, RetryIntervalBelowAMillisecondStillEnds)
{
    udp_peer peer(sys::af_inet, silent);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    // All three could turn into a wait of no milliseconds: zero, 500 microseconds when cut to
    // whole milliseconds, and the pair -1, -1, which the setter accepts. Since each interval is
    // charged against the call's time, an interval that charges nothing would let the call go on
    // for ever.
    for (norv_timeval retry : {norv_timeval{0, 0}, norv_timeval{0, 500}, norv_timeval{-1, -1}}) {
        ASSERT_TRUE(set_tv(client, CTL_SET_RETRY_TIMEOUT, retry));
        int32_t result = 0;
        int64_t start = sys::monotonic_ms();
        EXPECT_EQ(call_int(client, 1, &result, {0, 50000}), RS_TIMED_OUT);
        EXPECT_LT(sys::monotonic_ms() - start, 5000);
    }
    client->ops->destroy(client);
}

TEST(DatagramClient, TimeoutsBeyondThirtyTwoBitMillisecondsWaitForTheReply)
{
    // The 100 ms delay matters: a wait that collapses to zero or to a negative number would end
    // before this reply arrives.
    udp_peer peer(sys::af_inet, [](udp_peer &p, const udp_peer::datagram &d) {
        sys::sleep_ms(100);
        echo_int(p, d);
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    // 2147484 seconds are 2147484000 ms, just above the signed 32-bit limit of 2147483647.
    // 100000000 seconds are the largest count the setters accept, and in milliseconds they exceed
    // the unsigned 32-bit range too.
    for (norv_timeval timeout : {norv_timeval{2147484, 0}, norv_timeval{100000000, 0}}) {
        // The interval is made as long as the call, so that the very first wait has the large
        // value. With the default 15 seconds each single wait would stay small.
        ASSERT_TRUE(set_tv(client, CTL_SET_RETRY_TIMEOUT, timeout));
        int32_t result = 0;
        EXPECT_EQ(call_int(client, 3, &result, timeout), RS_SUCCESS) << timeout.tv_sec;
        EXPECT_EQ(result, 3);
    }
    client->ops->destroy(client);
}

// A datagram that is not the reply is dropped and the wait goes on: the
// reply that follows it 50 ms later is taken without a retransmission, and
// a stray alone neither ends a call early nor brings retransmissions (the
// 15 s interval is longer than the call).
struct stray_case {
    // Becomes the suffix of the test's name, for which GoogleTest takes letters, digits and
    // underscores, and it must differ from case to case.
    const char *name;
    // Sends the unwanted datagram. It gets the parsed call so that it can use the right identifier
    // or change it on purpose.
    std::function<void(udp_peer &, const udp_peer::datagram &, const parsed_call &)> stray;
};

class DatagramStray : public ::testing::TestWithParam<stray_case> {};

TEST_P(DatagramStray, IsDroppedAndTheWaitGoesOn)
{
    const stray_case &c = GetParam();
    // Written by the test and read on the peer's thread, hence atomic. It is declared before the
    // peer because the handler refers to it and it has to outlive the handler.
    std::atomic<bool> answer{true};
    udp_peer peer(sys::af_inet, [&](udp_peer &p, const udp_peer::datagram &d) {
        parsed_call call;
        if (!norv_test::parse_call(d.data, &call))
            return;
        // The stray goes out first, and 50 ms before any real reply, so the client meets it while
        // it is waiting and has to get past it.
        c.stray(p, d, call);
        if (answer) {
            sys::sleep_ms(50);
            p.reply(d, norv_test::accepted(call.xid, SUCCESS, int_result(55)));
        }
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result, {10, 0}), RS_SUCCESS);
    // The strays carry the result 1 where they carry one at all, so 55 shows that the real reply
    // was the one taken.
    EXPECT_EQ(result, 55);
    EXPECT_EQ(peer.received().size(), 1u);

    // Changing this between the calls cannot disturb the first one: the handler read the flag
    // before it sent the reply that ended that call.
    answer = false;
    int64_t start = sys::monotonic_ms();
    EXPECT_EQ(call_int(client, 1, &result, {0, 300000}), RS_TIMED_OUT);
    int64_t elapsed = sys::monotonic_ms() - start;
    // The stray arrives soon after the request, so a call that ended because of it would finish
    // far below this bound.
    EXPECT_GE(elapsed, 280);
    EXPECT_LT(elapsed, 5000);
    await_datagrams(peer, 2);
    // One request for each of the two calls. A higher count would mean that a stray had set off a
    // retransmission.
    EXPECT_EQ(peer.received().size(), 2u);
    client->ops->destroy(client);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, DatagramStray,
    ::testing::Values(
        stray_case{"ForeignIdentifier",
                   [](udp_peer &p, const udp_peer::datagram &d, const parsed_call &call) {
                       // Exclusive or with a value that is not zero changes the identifier
                       // whatever it was, so this can never match the call by chance.
                       p.reply(d, norv_test::accepted(call.xid ^ 0x5A5A, SUCCESS, int_result(1)));
                   }},
        stray_case{"ThreeBytes",
                   [](udp_peer &p, const udp_peer::datagram &d, const parsed_call &) {
                       // An identifier takes four bytes, so there is nothing here to compare with
                       // the call's own.
                       p.reply(d, bytes{1, 2, 3});
                   }},
        stray_case{"RightReplyFromAnotherPort",
                   [](udp_peer &p, const udp_peer::datagram &d, const parsed_call &call) {
                       // The identifier and the contents are right, which leaves the sender's
                       // address as the one reason to drop it.
                       p.reply_from_other(d, norv_test::accepted(call.xid, SUCCESS, int_result(1)));
                   }},
        // Longer than the 8800-byte receive buffer: checked on its first bytes.
        stray_case{"OversizedForeignIdentifier",
                   [](udp_peer &p, const udp_peer::datagram &d, const parsed_call &call) {
                       bytes big = norv_test::accepted(call.xid ^ 0x5A5A, SUCCESS, int_result(1));
                       // Padding with zeros pushes the datagram past the buffer and leaves the
                       // foreign identifier in its first four bytes, where the client can still
                       // see it. On Windows such a receive reports an error even though the buffer
                       // has been filled.
                       big.resize(20000);
                       p.reply(d, big);
                   }},
        stray_case{"OversizedRightReplyFromAnotherPort",
                   [](udp_peer &p, const udp_peer::datagram &d, const parsed_call &call) {
                       // Were the sender not checked before the length, this would look like the
                       // call's own reply cut short and would end the call with
                       // RS_CANT_DECODE_RES.
                       bytes big = norv_test::accepted(call.xid, SUCCESS, int_result(1));
                       big.resize(20000);
                       p.reply_from_other(d, big);
                   }}),
    [](const ::testing::TestParamInfo<stray_case> &info) { return std::string(info.param.name); });

TEST(DatagramClient, UndecodableReplyFailsTheCallAndTheClientStaysUsable)
{
    std::atomic<int> requests{0};
    udp_peer peer(sys::af_inet, [&](udp_peer &p, const udp_peer::datagram &d) {
        parsed_call call;
        if (!norv_test::parse_call(d.data, &call))
            return;
        // The first request gets the damaged reply and later ones an ordinary echo, so the same
        // client can be tried again after its failure.
        if (++requests == 1) {
            bytes cut = norv_test::accepted(call.xid, SUCCESS);
            // Ten bytes keep the identifier and the message type and break off inside the next
            // word. The datagram therefore counts as the reply to this call, unlike the three-byte
            // stray that is dropped, but it cannot be decoded.
            cut.resize(10);
            p.reply(d, cut);
        } else {
            echo_int(p, d);
        }
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result), RS_CANT_DECODE_RES);
    // A success here shows that the failed decoding left nothing behind that spoils the next
    // exchange.
    EXPECT_EQ(call_int(client, 2, &result), RS_SUCCESS);
    EXPECT_EQ(result, 2);
    client->ops->destroy(client);
}

// The call's own reply, longer than the receive buffer, is cut: even when
// its first bytes would decode, the call fails at once rather than taking a
// part for the whole.
TEST(DatagramClient, ReplyLongerThanTheBufferFailsTheCall)
{
    std::atomic<int> requests{0};
    udp_peer peer(sys::af_inet, [&](udp_peer &p, const udp_peer::datagram &d) {
        parsed_call call;
        if (!norv_test::parse_call(d.data, &call))
            return;
        if (++requests == 1) {
            bytes big = norv_test::accepted(call.xid, SUCCESS, int_result(7));
            // One byte more than the receive buffer holds. The leading bytes still form a complete
            // reply with the result 7, so a client that ignored the cut would report success.
            big.resize(8801);
            p.reply(d, big);
        } else {
            echo_int(p, d);
        }
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    int64_t start = sys::monotonic_ms();
    // The call's time is below the 15 second interval, so the failure cannot come from a second
    // exchange. RS_CANT_DECODE_RES sets it apart from a reply that was dropped, which would end in
    // a time-out.
    EXPECT_EQ(call_int(client, 1, &result, {10, 0}), RS_CANT_DECODE_RES);
    EXPECT_LT(sys::monotonic_ms() - start, 5000);
    EXPECT_EQ(error_of(client).status, RS_CANT_DECODE_RES);
    EXPECT_EQ(call_int(client, 2, &result), RS_SUCCESS);
    EXPECT_EQ(result, 2);
    client->ops->destroy(client);
}

TEST(DatagramClient, AcceptedAndDeniedRepliesMapOntoTheError)
{
    udp_peer peer(sys::af_inet, [](udp_peer &p, const udp_peer::datagram &d) {
        parsed_call call;
        if (!norv_test::parse_call(d.data, &call))
            return;
        // The argument of the call chooses the reply, so one peer serves all four cases. Reading
        // it relies on call_int, which encodes exactly one integer.
        uint32_t kind = norv_test::get32(call.args.data());
        if (kind == 0)
            p.reply(d, norv_test::prog_mismatch(call.xid, 3, 4));
        else if (kind == 1)
            p.reply(d, norv_test::accepted(call.xid, GARBAGE_ARGS));
        else if (kind == 2)
            p.reply(d, norv_test::auth_denied(call.xid, AUTH_TOOWEAK));
        else
            p.reply(d, norv_test::rpc_mismatch_denied(call.xid, 2, 0x7777));
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    // The server's supported range travels with the mismatch: lowest 3 and highest 4, each in its
    // own field of the error.
    EXPECT_EQ(call_int(client, 0, &result), RS_PROG_VERS_MISMATCH);
    EXPECT_EQ(error_of(client).u1.low_version, 3u);
    EXPECT_EQ(error_of(client).u2.high_version, 4u);
    EXPECT_EQ(call_int(client, 1, &result), RS_CANT_DECODE_ARGS);
    // The peer gives the same denial to every request of this kind, so the outcome does not depend
    // on how often the client tries again.
    EXPECT_EQ(call_int(client, 2, &result), RS_AUTH_ERROR);
    EXPECT_EQ(error_of(client).u1.auth_reason, AUTH_TOOWEAK);
    // The fields of a denied reply share storage with an accepted reply's
    // verifier; none of them may be taken for a verifier to free.
    EXPECT_EQ(call_int(client, 3, &result), RS_VERS_MISMATCH);
    EXPECT_EQ(error_of(client).u1.low_version, 2u);
    EXPECT_EQ(error_of(client).u2.high_version, 0x7777u);
    client->ops->destroy(client);
}

// Connected, the socket itself keeps other senders out; the first call
// connects, and a failed connect is tried again by the next call.
TEST(DatagramClient, ConnectModeConnectsAtTheFirstCallAndRetriesAFailedConnect)
{
    udp_peer peer(sys::af_inet, echo_int);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    int32_t on = 1;
    // This records the wish and does not connect yet. The failure expected below comes from the
    // call and not from this request.
    ASSERT_TRUE(client->ops->control(client, CTL_SET_CONNECT, &on));

    // An IPv6 address cannot be connected to from an IPv4 socket.
    sys::sockaddr_any wrong = norv_test::loopback(sys::af_inet6, peer.port());
    net_address wrong_address = norv_test::as_net_address(wrong, sys::af_inet6);
    // The unsuitable address is accepted here because the setter does not try to connect either.
    ASSERT_TRUE(client->ops->control(client, CTL_SET_SVC_ADDR, &wrong_address));
    int32_t result = 0;
    // A failed connect is reported as a failure to send, with the system's error number in the
    // error record.
    EXPECT_EQ(call_int(client, 1, &result), RS_CANT_SEND);
    EXPECT_NE(error_of(client).u1.error_number, 0);

    sys::sockaddr_any right = peer.address();
    net_address right_address = norv_test::as_net_address(right, sys::af_inet);
    ASSERT_TRUE(client->ops->control(client, CTL_SET_SVC_ADDR, &right_address));
    // Nothing but the address has changed since the failure, so success shows that the client
    // tried to connect again instead of remembering the failed attempt.
    EXPECT_EQ(call_int(client, 2, &result), RS_SUCCESS);
    EXPECT_EQ(result, 2);
    sys::socket_t fd = sys::invalid_socket;
    client->ops->control(client, CTL_GET_FD, &fd);
    sys::sockaddr_any connected{};
    int length = sizeof connected;
    // The result alone would look the same over an unconnected socket. A socket has a peer name
    // just when it is connected, so this is the real proof.
    ASSERT_EQ(sys::calls().getpeername(fd, &connected, &length), 0);
    // Both ports are as the socket layer stores them, in network byte order, so they can be
    // compared without conversion.
    EXPECT_EQ(connected.in4.port, right.in4.port);
    client->ops->destroy(client);
}

// A connected client that is pointed elsewhere must stop sending to the old
// peer: the next call connects to the new address, and turning the option
// off leaves an unconnected socket that still reaches the server.
TEST(DatagramClient, ConnectedClientFollowsANewAddressAndCanBeUnconnected)
{
    udp_peer first(sys::af_inet, echo_int);
    udp_peer second(sys::af_inet, echo_int);
    client_handle *client = client_for(first);
    ASSERT_NE(client, nullptr);
    int32_t on = 1;
    ASSERT_TRUE(client->ops->control(client, CTL_SET_CONNECT, &on));
    int32_t result = 0;
    // This call makes the connection to the first peer, and without it the change of address below
    // would have no connection to undo.
    ASSERT_EQ(call_int(client, 1, &result), RS_SUCCESS);

    sys::sockaddr_any other = second.address();
    net_address address = norv_test::as_net_address(other, sys::af_inet);
    ASSERT_TRUE(client->ops->control(client, CTL_SET_SVC_ADDR, &address));
    ASSERT_EQ(call_int(client, 2, &result), RS_SUCCESS);
    EXPECT_EQ(result, 2);
    // The two counts together show where the second call went. A socket still connected to the old
    // peer would have left two datagrams there and none here.
    EXPECT_EQ(second.received().size(), 1u);
    EXPECT_EQ(first.received().size(), 1u);

    int32_t off = 0;
    ASSERT_TRUE(client->ops->control(client, CTL_SET_CONNECT, &off));
    sys::socket_t fd = sys::invalid_socket;
    client->ops->control(client, CTL_GET_FD, &fd);
    sys::sockaddr_any peer_address{};
    int length = sizeof peer_address;
    // No call has been made since the option was turned off, so the control request itself must
    // have dissolved the connection.
    EXPECT_NE(sys::calls().getpeername(fd, &peer_address, &length), 0);
    // The address set earlier outlives the connection: unconnected, the client has to name it with
    // each datagram, and the second peer gets this request as well.
    ASSERT_EQ(call_int(client, 3, &result), RS_SUCCESS);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(second.received().size(), 2u);
    client->ops->destroy(client);
}

// A port where nothing listens refuses the datagram; connected, the client
// hears of it at once instead of retransmitting until the time-out.
TEST(DatagramClient, ConnectedClientEndsAtARefusal)
{
    // Windows reports the refusal of a datagram to a connected socket as
    // WSAECONNRESET on the next receive; Wine does not pass on the host's
    // ICMP port unreachable at all, so there the call waits out its time.
    if (norv_test::running_under_wine())
        GTEST_SKIP() << "Wine reports no ICMP refusal on a connected UDP socket";
    sys::socket_t closed = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    ASSERT_NE(closed, sys::invalid_socket);
    // Port 0 lets the system pick a free port. The address is read back after the bind, and
    // closing the socket then leaves a port number where nothing listens.
    sys::sockaddr_any address = norv_test::loopback(sys::af_inet, 0);
    ASSERT_EQ(sys::calls().bind(closed, &address, sizeof address.in4), 0);
    int length = sizeof address;
    ASSERT_EQ(sys::calls().getsockname(closed, &address, &length), 0);
    sys::close_socket(closed);

    net_address server = norv_test::as_net_address(address, sys::af_inet);
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    ASSERT_NE(s, sys::invalid_socket);
    // Written out instead of using client_for, which takes its address from a running peer, and
    // here there is none.
    client_handle *client = norv::clnt_dg_create(s, &server, test_prog, test_vers, 0, 0);
    ASSERT_NE(client, nullptr);
    client->ops->control(client, CTL_SET_FD_CLOSE, nullptr);
    int32_t on = 1;
    ASSERT_TRUE(client->ops->control(client, CTL_SET_CONNECT, &on));
    // Shorter than the default, so that several datagrams can be refused well before the 30 second
    // limit below if the first refusal goes unnoticed.
    norv_timeval retry{2, 0};
    client->ops->control(client, CTL_SET_RETRY_TIMEOUT, &retry);

    int64_t started = sys::monotonic_ms();
    int32_t result = 0;
    // A minute is twice the limit checked below, so a call that merely timed out cannot pass for
    // one ended by the refusal.
    rpc_status status = call_int(client, 1, &result, {60, 0});
    int64_t took = sys::monotonic_ms() - started;
    // The system hands a pending refusal to whichever operation comes next on the socket, a
    // receive or a repeated send, so either status is right.
    EXPECT_TRUE(status == RS_CANT_RECV || status == RS_CANT_SEND) << status;
    // Linux reports the refusal as ECONNREFUSED (10061), Windows as
    // WSAECONNRESET (10054).
    int32_t code = error_of(client).u1.error_number;
    EXPECT_TRUE(code == sys::wsa_econnrefused || code == sys::wsa_econnreset) << code;
    EXPECT_LT(took, 30000);
    client->ops->destroy(client);
}

TEST(DatagramClient, SetServerAddressRedirectsLaterCalls)
{
    udp_peer first(sys::af_inet, echo_int);
    udp_peer second(sys::af_inet, echo_int);
    client_handle *client = client_for(first);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 1, &result), RS_SUCCESS);
    sys::sockaddr_any other = second.address();
    net_address address = norv_test::as_net_address(other, sys::af_inet);
    ASSERT_TRUE(client->ops->control(client, CTL_SET_SVC_ADDR, &address));
    EXPECT_EQ(call_int(client, 2, &result), RS_SUCCESS);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(first.received().size(), 1u);
    EXPECT_EQ(second.received().size(), 1u);
    net_address too_long = address;
    // One more than the 128 bytes an address may take here, the limit that is read back as maxlen
    // below.
    too_long.len = 129;
    EXPECT_FALSE(client->ops->control(client, CTL_SET_SVC_ADDR, &too_long));
    net_address now{};
    // Read after the refused request, so it also shows that the refusal left the second peer's
    // address in place.
    ASSERT_TRUE(client->ops->control(client, CTL_GET_SVC_ADDR, &now));
    EXPECT_EQ(now.maxlen, 128u);
    // 16 is the size of an IPv4 socket address, so the length kept is the one that was given and
    // not the size of the storage.
    EXPECT_EQ(now.len, 16u);
    EXPECT_EQ(std::memcmp(now.bytes, other.bytes, 16), 0);
    client->ops->destroy(client);
}

// Asynchronous mode (exactly 1): any datagram of four bytes or more is the
// reply; a null argument filter sends nothing and only waits, sending empty
// datagrams when an interval passes. Mode 2 is not asynchronous.
TEST(DatagramClient, AsynchronousMode)
{
    udp_peer peer(sys::af_inet, [](udp_peer &p, const udp_peer::datagram &d) {
        parsed_call call;
        if (norv_test::parse_call(d.data, &call))
            p.reply(d, norv_test::accepted(call.xid + 1000, SUCCESS, int_result(12)));
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    int32_t mode = 2;
    ASSERT_TRUE(client->ops->control(client, CTL_SET_ASYNC, &mode));
    // Mode 2 is accepted by the setter, yet the identifier is still checked: the reply is dropped
    // and the call times out.
    EXPECT_EQ(call_int(client, 1, &result, {0, 200000}), RS_TIMED_OUT);
    mode = 1;
    ASSERT_TRUE(client->ops->control(client, CTL_SET_ASYNC, &mode));
    EXPECT_EQ(call_int(client, 1, &result), RS_SUCCESS);
    EXPECT_EQ(result, 12);
    // Waits until both requests so far are in the record, because their number is the index at
    // which the empty datagrams are looked for.
    size_t sent_before = await_datagrams(peer, 2);

    // Nothing arrives and nothing is encoded: the empty datagrams of the
    // retransmissions are all that leaves.
    ASSERT_TRUE(set_tv(client, CTL_SET_RETRY_TIMEOUT, {0, 100000}));
    // The filter is null, so nothing leaves at the start. Empty datagrams follow at 100 and 200
    // ms, and the next would be due at 300 ms, after the 250 ms are over. The peer cannot parse
    // them and stays quiet.
    EXPECT_EQ(client->ops->call(client, 1, nullptr, nullptr, xdr_int, &result, {0, 250000}),
              RS_TIMED_OUT);
    // After the first and the second interval; the peer's thread may not
    // have read the last one yet.
    await_datagrams(peer, sent_before + 2);
    std::vector<udp_peer::datagram> seen = peer.received();
    ASSERT_EQ(seen.size(), sent_before + 2);
    EXPECT_TRUE(seen[sent_before].data.empty());
    EXPECT_TRUE(seen[sent_before + 1].data.empty());

    // With no time at all, only a datagram already waiting can answer.
    EXPECT_EQ(client->ops->call(client, 1, nullptr, nullptr, xdr_int, &result, {0, 0}),
              RS_TIMED_OUT);
    // The test has to send to the client unasked, so it needs the client's own port, which the
    // system chose when the socket was first used.
    sys::socket_t fd = sys::invalid_socket;
    client->ops->control(client, CTL_GET_FD, &fd);
    sys::sockaddr_any mine{};
    int length = sizeof mine;
    ASSERT_EQ(sys::calls().getsockname(fd, &mine, &length), 0);
    mine.in4.addr[0] = 127;
    mine.in4.addr[3] = 1;
    // A socket of its own gives this datagram a sender address other than the server's.
    sys::socket_t sender = sys::open_socket(sys::af_inet, sys::sock_dgram, 0);
    // In this mode the identifier is not compared, so any number will do. The result 99 differs
    // from the earlier 12 and shows which datagram was taken.
    bytes unsolicited = norv_test::accepted(7, SUCCESS, int_result(99));
    ASSERT_EQ(sys::calls().sendto(sender, unsolicited.data(), static_cast<int>(unsolicited.size()),
                                  &mine, 16),
              static_cast<int>(unsolicited.size()));
    // A call with zero time looks just at what has already arrived, so the datagram must be at the
    // client before the call is made.
    sys::sleep_ms(50);
    // The sender check still holds: this one came from elsewhere.
    EXPECT_EQ(client->ops->call(client, 1, nullptr, nullptr, xdr_int, &result, {0, 0}),
              RS_TIMED_OUT);
    sys::close_socket(sender);
    // An invented request that holds nothing but the client's address. Replying to it makes the
    // peer send from its own socket, and so from the address the client expects.
    udp_peer::datagram to_client{};
    to_client.from = mine;
    to_client.from_length = 16;
    peer.reply(to_client, unsolicited);
    sys::sleep_ms(50);
    EXPECT_EQ(client->ops->call(client, 1, nullptr, nullptr, xdr_int, &result, {0, 0}), RS_SUCCESS);
    EXPECT_EQ(result, 99);
    client->ops->destroy(client);
}

// Only an AUTH_ERROR is refreshed, at most twice; a refused verifier ends
// the call at once.
struct scripted_auth {
    // Must stay the first member: the callbacks receive a pointer to the handle and cast it back
    // to the whole object.
    auth_handle handle{};
    auth_ops ops{};
    bool validate_result = true;
    // Counts on the thread that makes the call, since the client runs refresh there. The tests
    // read it after the call has returned.
    int refreshes = 0;

    scripted_auth()
    {
        ops.next_verifier = [](auth_handle *) {};
        ops.marshal = [](auth_handle *, xdr_stream *s) -> norv_bool {
            // Sixteen zero bytes are four XDR words: flavour and length of the credentials, then
            // of the verifier. Zero in all of them means AUTH_NONE with empty bodies.
            static const uint8_t none[16] = {};
            return s->ops->put_bytes(s, none, sizeof none);
        };
        ops.validate = [](auth_handle *a, opaque_auth *) -> norv_bool {
            return reinterpret_cast<scripted_auth *>(a)->validate_result ? 1 : 0;
        };
        ops.refresh = [](auth_handle *a, rpc_msg *) -> norv_bool {
            ++reinterpret_cast<scripted_auth *>(a)->refreshes;
            // Always reports success, so the number of attempts is limited by the client and not
            // by the authenticator.
            return 1;
        };
        // Does nothing, because the tests keep these objects on the stack.
        ops.destroy = [](auth_handle *) {};
        // The handle points into its own object, so an instance must not be copied or moved once
        // it has been built.
        handle.ops = &ops;
    }
};

TEST(DatagramClient, RefreshesFollowOnlyAuthenticationErrors)
{
    struct row {
        const char *name;
        std::function<bytes(uint32_t)> reply;
        bool validate_result;
        rpc_status status;
        int requests;
        // A negative value means that the row has no authentication reason to check.
        int32_t auth_reason;
    };
    // The first row expects three requests: the original and one after each of the two refreshes.
    // In the last row the server accepts the call and the client itself refuses the verifier, so
    // the reason AUTH_INVALIDRESP is its own and does not come from the wire.
    const row rows[] = {
        {"auth error", [](uint32_t x) { return norv_test::auth_denied(x, AUTH_REJECTEDCRED); },
         true, RS_AUTH_ERROR, 3, AUTH_REJECTEDCRED},
        {"proc unavail", [](uint32_t x) { return norv_test::accepted(x, PROC_UNAVAIL); }, true,
         RS_PROC_UNAVAIL, 1, -1},
        {"refused verifier",
         [](uint32_t x) { return norv_test::accepted(x, SUCCESS, int_result(1)); }, false,
         RS_AUTH_ERROR, 1, AUTH_INVALIDRESP},
    };
    for (const row &r : rows) {
        std::atomic<int> requests{0};
        udp_peer peer(sys::af_inet, [&](udp_peer &p, const udp_peer::datagram &d) {
            parsed_call call;
            if (norv_test::parse_call(d.data, &call)) {
                ++requests;
                // Answers with the identifier of the request at hand, so the reply matches whether
                // or not a refreshed request gets a new one.
                p.reply(d, r.reply(call.xid));
            }
        });
        client_handle *client = client_for(peer);
        ASSERT_NE(client, nullptr);
        scripted_auth auth;
        auth.validate_result = r.validate_result;
        // Kept so that it can be put back before the client is destroyed. The scripted
        // authenticator belongs to this pass of the loop and must not stay attached.
        auth_handle *original = client->auth;
        client->auth = &auth.handle;
        int32_t result = 0;
        EXPECT_EQ(call_int(client, 1, &result), r.status) << r.name;
        if (r.auth_reason >= 0) {
            EXPECT_EQ(error_of(client).u1.auth_reason, r.auth_reason) << r.name;
        }
        EXPECT_EQ(requests.load(), r.requests) << r.name;
        // Each refresh leads to exactly one more request, so three requests go with two refreshes
        // and one request with none.
        EXPECT_EQ(auth.refreshes, r.requests - 1) << r.name;
        client->auth = original;
        client->ops->destroy(client);
    }
}

// A call sent again after a refresh goes on with the time it has left:
// the wait that brought the refused reply counts. Each reply comes 300 ms
// after its request, so of a 500 ms call no second reply can be in time.
TEST(DatagramClient, RefreshedCallKeepsItsRemainingTime)
{
    udp_peer peer(sys::af_inet, [](udp_peer &p, const udp_peer::datagram &d) {
        parsed_call call;
        if (!norv_test::parse_call(d.data, &call))
            return;
        sys::sleep_ms(300);
        p.reply(d, norv_test::auth_denied(call.xid, AUTH_REJECTEDCRED));
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    scripted_auth auth;
    auth_handle *original = client->auth;
    client->auth = &auth.handle;
    int32_t result = 0;
    // The first denial arrives at 300 ms and leaves 200 ms, while the second is due at 600 ms. If
    // the refresh started the 500 ms anew, that second denial would be in time, and a further
    // refresh would follow.
    EXPECT_EQ(call_int(client, 1, &result, {0, 500000}), RS_TIMED_OUT);
    EXPECT_EQ(auth.refreshes, 1);
    client->auth = original;
    client->ops->destroy(client);
}

// The authenticator may change between calls: each request carries the
// credentials of the one in force, and the null credentials after a longer
// AUTH_SYS credential leave nothing of it behind in the request.
TEST(DatagramClient, EachRequestCarriesTheCredentialsOfItsAuthenticator)
{
    udp_peer peer(sys::af_inet, echo_int);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    auth_handle *none = client->auth;
    const int32_t groups[] = {5, 6};
    // The long host name and the two groups make the credentials much longer than the null ones,
    // so leftovers would show in the size of the next request.
    auth_handle *unix_auth = norv::authunix_create("host-with-a-long-name", 11, 12, 2, groups);
    ASSERT_NE(unix_auth, nullptr);
    // Alternating covers both changes, from short to long and back, more than once.
    auth_handle *sequence[] = {none, unix_auth, none, unix_auth, none};
    for (size_t i = 0; i < std::size(sequence); ++i) {
        client->auth = sequence[i];
        int32_t result = 0;
        // Stops the test at a failure, because the checks below match the datagrams to the
        // sequence by position.
        ASSERT_EQ(call_int(client, static_cast<int32_t>(i), &result), RS_SUCCESS);
        EXPECT_EQ(result, static_cast<int32_t>(i));
    }
    // The client must be back on its own authenticator before the AUTH_SYS one is destroyed below.
    client->auth = none;
    std::vector<udp_peer::datagram> got = peer.received();
    ASSERT_EQ(got.size(), std::size(sequence));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        parsed_call call;
        ASSERT_TRUE(norv_test::parse_call(got[i].data, &call));
        bool is_unix = sequence[i] == unix_auth;
        EXPECT_EQ(call.cred_flavor, is_unix ? uint32_t{AUTH_SYS} : uint32_t{AUTH_NONE});
        EXPECT_EQ(call.cred_body.empty(), !is_unix);
        EXPECT_EQ(call.verf_flavor, uint32_t{AUTH_NONE});
        EXPECT_TRUE(call.verf_body.empty());
        EXPECT_EQ(call.args, int_result(static_cast<int32_t>(i)));
        // 44 bytes are eleven words: six of fixed header, two each for flavour and length of
        // credentials and verifier, and one for the argument. Anything beyond that must be the
        // credential body.
        EXPECT_EQ(got[i].data.size(), 44 + call.cred_body.size());
    }
    unix_auth->ops->destroy(unix_auth);
    client->ops->destroy(client);
}

TEST(DatagramClient, HeaderFieldsSetThroughControlReachTheRequest)
{
    udp_peer peer(sys::af_inet, echo_int);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    uint32_t xid = 500, prog = 0x20000777, vers = 9;
    // Sets the identifier of the very next call: that call carries 500, not 501, and reading it
    // back afterwards gives 500 again.
    ASSERT_TRUE(client->ops->control(client, CTL_SET_XID, &xid));
    ASSERT_TRUE(client->ops->control(client, CTL_SET_PROG, &prog));
    ASSERT_TRUE(client->ops->control(client, CTL_SET_VERS, &vers));
    int32_t result = 0;
    // The echoing peer does not look at program or version, so the call succeeds with the altered
    // header.
    EXPECT_EQ(call_int(client, 1, &result), RS_SUCCESS);
    uint32_t got = 0;
    client->ops->control(client, CTL_GET_XID, &got);
    EXPECT_EQ(got, 500u);
    client->ops->control(client, CTL_GET_PROG, &got);
    EXPECT_EQ(got, prog);
    client->ops->control(client, CTL_GET_VERS, &got);
    EXPECT_EQ(got, vers);
    parsed_call call;
    // The access is checked, so an empty record throws instead of reading past the end. The
    // temporary record lives until the parse is done.
    ASSERT_TRUE(norv_test::parse_call(peer.received().at(0).data, &call));
    EXPECT_EQ(call.xid, 500u);
    EXPECT_EQ(call.prog, prog);
    EXPECT_EQ(call.vers, vers);
    client->ops->destroy(client);
}

TEST(DatagramClient, ControlRequestsTheDatagramKindAcceptsAndRefuses)
{
    udp_peer peer(sys::af_inet, echo_int);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    norv_timeval tv{};
    ASSERT_TRUE(client->ops->control(client, CTL_GET_TIMEOUT, &tv));
    // A pair of -1 is the state in which the time given with each call is used.
    EXPECT_EQ(tv.tv_sec, -1);
    EXPECT_EQ(tv.tv_usec, -1);
    ASSERT_TRUE(client->ops->control(client, CTL_GET_RETRY_TIMEOUT, &tv));
    // The default interval, which several tests rely on being longer than their calls so that no
    // retransmission gets in.
    EXPECT_EQ(tv.tv_sec, 15);
    EXPECT_EQ(tv.tv_usec, 0);

    struct row {
        uint32_t request;
        // The results expected with an argument and with a null pointer. The two requests about
        // closing the socket need no argument, so they succeed both ways, and numbers the client
        // does not know fail both ways.
        norv_bool with_argument;
        norv_bool without_argument;
    };
    const row rows[] = {
        {CTL_SET_TIMEOUT, 1, 0},
        {CTL_GET_TIMEOUT, 1, 0},
        {CTL_GET_SERVER_ADDR, 1, 0},
        {CTL_SET_RETRY_TIMEOUT, 1, 0},
        {CTL_GET_RETRY_TIMEOUT, 1, 0},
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
        {CTL_SET_SVC_ADDR, 1, 0},
        {17, 0, 0},
        {18, 0, 0},
        {CTL_SET_ASYNC, 1, 0},
        {CTL_SET_CONNECT, 1, 0},
        {0, 0, 0},
        {21, 0, 0},
    };
    sys::sockaddr_any server = peer.address();
    for (const row &r : rows) {
        // Rebuilt for each row, since a getter overwrites it. It is aligned for the structures the
        // requests read or write and larger than the 128 bytes of a stored address.
        alignas(8) uint8_t argument[256] = {};
        // One second is a valid value for both time setters, so this content serves every request
        // that needs nothing more particular.
        norv_timeval one{1, 0};
        std::memcpy(argument, &one, sizeof one);
        if (r.request == CTL_SET_SVC_ADDR) {
            net_address a = norv_test::as_net_address(server, sys::af_inet);
            std::memcpy(argument, &a, sizeof a);
        } else if (r.request == CTL_SET_VERS || r.request == CTL_SET_PROG ||
                   r.request == CTL_SET_ASYNC || r.request == CTL_SET_CONNECT) {
            // Program and version are set to what they already are and the two modes to off, so
            // that the client can still make an ordinary call after the table.
            uint32_t v = r.request == CTL_SET_PROG   ? test_prog
                         : r.request == CTL_SET_VERS ? test_vers
                                                     : 0;
            std::memcpy(argument, &v, sizeof v);
        }
        EXPECT_EQ(client->ops->control(client, r.request, argument), r.with_argument) << r.request;
        EXPECT_EQ(client->ops->control(client, r.request, nullptr), r.without_argument)
            << r.request;
    }
    // The table ends with the request not to close the socket in force, so closing is turned on
    // again before the destroy below.
    client->ops->control(client, CTL_SET_FD_CLOSE, nullptr);
    uint8_t copy[128] = {};
    // This request writes the raw socket address into the caller's storage, so the buffer must
    // have room for 128 bytes. It does not fill in a net_address.
    ASSERT_TRUE(client->ops->control(client, CTL_GET_SERVER_ADDR, copy));
    EXPECT_EQ(std::memcmp(copy, server.bytes, 16), 0);
    int32_t result = 0;
    // The table left the client's time at one second, and that replaces the 30 seconds which
    // call_int passes.
    EXPECT_EQ(call_int(client, 5, &result), RS_SUCCESS);  // still usable after the table
    client->ops->destroy(client);
}

TEST(DatagramClient, TimeoutRangeOfBothSetters)
{
    udp_peer peer(sys::af_inet, echo_int);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    struct row {
        norv_timeval tv;
        bool accepted;
    };
    // Each limit is tried from both sides: -1 passes and -2 does not, and 100000000 seconds and
    // 1000000 microseconds pass while one more of either fails.
    const row rows[] = {{{-2, 0}, false},      {{0, -2}, false}, {{100000001, 0}, false},
                        {{0, 1000001}, false}, {{-1, -1}, true}, {{100000000, 1000000}, true},
                        {{5, -1}, true}};
    for (uint32_t set : {CTL_SET_TIMEOUT, CTL_SET_RETRY_TIMEOUT}) {
        uint32_t get = set == CTL_SET_TIMEOUT ? CTL_GET_TIMEOUT : CTL_GET_RETRY_TIMEOUT;
        for (const row &r : rows) {
            norv_timeval before{}, after{};
            // Read anew for each row, because a refused value has to leave whatever the last
            // accepted row stored.
            client->ops->control(client, get, &before);
            EXPECT_EQ(set_tv(client, set, r.tv), r.accepted)
                << set << ": " << r.tv.tv_sec << "," << r.tv.tv_usec;
            client->ops->control(client, get, &after);
            norv_timeval expected = r.accepted ? r.tv : before;
            EXPECT_EQ(after.tv_sec, expected.tv_sec);
            EXPECT_EQ(after.tv_usec, expected.tv_usec);
        }
    }
    client->ops->destroy(client);
}

TEST(DatagramClient, HandlesOfTheKindShareOneVector)
{
    udp_peer peer(sys::af_inet, echo_int);
    client_handle *a = client_for(peer);
    client_handle *b = client_for(peer);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The table of operations belongs to the kind and not to the handle, so changing it through
    // one client would change all of them.
    EXPECT_EQ(a->ops, b->ops);
    a->ops->destroy(a);
    b->ops->destroy(b);
}

TEST(DatagramClient, SlotsRunOutAtTheTableSizeAndComeBack)
{
    udp_peer peer(sys::af_inet, echo_int);
    // All the clients share this one socket. None of them is told to close it, so destroying them
    // leaves it open and the test closes it at the end.
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    sys::sockaddr_any address = peer.address();
    net_address server = norv_test::as_net_address(address, sys::af_inet);
    // More than twice the table's 1024 places, so a slot that destroy did not give back would make
    // a creation fail well before the end.
    for (int i = 0; i < 2100; ++i) {
        client_handle *c = norv::clnt_dg_create(s, &server, test_prog, test_vers, 0, 0);
        ASSERT_NE(c, nullptr) << i;
        c->ops->destroy(c);
    }
    std::vector<client_handle *> live;
    // Fills the table to its last place. A client left alive elsewhere in the process would take
    // one of these slots, so this also needs the earlier tests to have destroyed theirs.
    for (int i = 0; i < 1024; ++i) {
        client_handle *c = norv::clnt_dg_create(s, &server, test_prog, test_vers, 0, 0);
        ASSERT_NE(c, nullptr) << i;
        live.push_back(c);
    }
    EXPECT_EQ(norv::clnt_dg_create(s, &server, test_prog, test_vers, 0, 0), nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_SYSTEM_ERROR);
    // A full table is reported with the system code for too many open files, although no system
    // call has failed.
    EXPECT_EQ(norv::get_create_error()->detail.u1.error_number, sys::wsa_emfile);
    live[1023]->ops->destroy(live[1023]);
    // Just one slot is free at this point, so success means that the released slot was used again.
    live[1023] = norv::clnt_dg_create(s, &server, test_prog, test_vers, 0, 0);
    ASSERT_NE(live[1023], nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(live[1023], 6, &result), RS_SUCCESS);
    // The list holds the replacement in its last place, so each live client is destroyed once.
    for (client_handle *c : live)
        c->ops->destroy(c);
    sys::close_socket(s);
}

TEST(DatagramClient, CreationFailures)
{
    udp_peer peer(sys::af_inet, echo_int);
    sys::sockaddr_any address = peer.address();
    net_address server = norv_test::as_net_address(address, sys::af_inet);
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    // The record is fetched once and read again after every attempt, which relies on it staying at
    // the same address for this thread.
    create_error *record = norv::get_create_error();

    // Reset before each attempt, so that the status of an earlier failure cannot pass for that of
    // the present one.
    record->status = RS_SUCCESS;
    EXPECT_EQ(norv::clnt_dg_create(s, nullptr, test_prog, test_vers, 0, 0), nullptr);
    EXPECT_EQ(record->status, RS_UNKNOWN_ADDRESS);

    net_address too_long = server;
    too_long.len = 129;
    record->status = RS_SUCCESS;
    EXPECT_EQ(norv::clnt_dg_create(s, &too_long, test_prog, test_vers, 0, 0), nullptr);
    EXPECT_EQ(record->status, RS_UNKNOWN_ADDRESS);

    record->status = RS_SUCCESS;
    // Eight bytes hold the identifier and the message type and nothing further, so the fixed part
    // of the call header does not fit. The failure already shows at creation and not at the first
    // call.
    EXPECT_EQ(norv::clnt_dg_create(s, &server, test_prog, test_vers, 8, 0), nullptr);
    EXPECT_EQ(record->status, RS_CANT_ENCODE_ARGS);

    sys::socket_t closed = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    // Leaves a handle value that no longer stands for a socket.
    sys::close_socket(closed);
    record->status = RS_SUCCESS;
    EXPECT_EQ(norv::clnt_dg_create(closed, &server, test_prog, test_vers, 0, 0), nullptr);
    EXPECT_EQ(record->status, RS_TRANSPORT_ERROR);
    EXPECT_EQ(record->detail.u1.error_number, 0);

    int failures = 0;
    // Makes the first allocation fail, then the second, and so on, until creation gets through
    // because it needs fewer than nth. With two allocations, rounds 1 and 2 fail, round 3
    // succeeds, and two failures are counted.
    for (uint64_t nth = 1; nth < 20; ++nth) {
        record->status = RS_SUCCESS;
        norv::mem_set_failure(nth, false);
        client_handle *c = norv::clnt_dg_create(s, &server, test_prog, test_vers, 0, 0);
        // Turned off before anything else, so that destroying a client or checking the record does
        // not meet the planned failure.
        norv::mem_set_failure(0, false);
        if (c != nullptr) {
            // The same socket has been through every failed attempt, and success with it shows
            // that those attempts did not close it.
            c->ops->destroy(c);
            break;
        }
        ++failures;
        EXPECT_EQ(record->status, RS_SYSTEM_ERROR) << nth;
    }
    EXPECT_GE(failures, 2);  // the handle and the record with its buffers
    sys::close_socket(s);
}

// Arguments beyond the default 8800-byte send buffer cannot be encoded; the
// same client then makes an ordinary call.
TEST(DatagramClient, ArgumentsLargerThanTheSendBufferCannotBeEncoded)
{
    udp_peer peer(sys::af_inet, echo_int);
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    // 3000 integers of four bytes are 12000 bytes, more than the buffer holds. The vector is
    // static because a lambda without captures, which alone converts to a plain filter pointer,
    // can still reach it.
    static std::vector<int32_t> big(3000, 7);
    xdr_filter large = [](xdr_stream *s, void *) -> norv_bool {
        return xdr_vector(s, big.data(), static_cast<uint32_t>(big.size()), 4, xdr_int);
    };
    int32_t result = 0;
    EXPECT_EQ(client->ops->call(client, 1, large, nullptr, xdr_int, &result, {1, 0}),
              RS_CANT_ENCODE_ARGS);
    // The failed encoding must not leave the stream where it stopped, or this small argument would
    // not fit either.
    EXPECT_EQ(call_int(client, 4, &result), RS_SUCCESS);
    client->ops->destroy(client);
}

TEST(DatagramClient, CallsOnASharedHandleAreSerialised)
{
    udp_peer peer(sys::af_inet, [](udp_peer &p, const udp_peer::datagram &d) {
        // Stretches each exchange, so that calls which were not kept apart would almost surely
        // overlap.
        sys::sleep_ms(5);
        echo_int(p, d);
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    // Static for the same reason as any variable used by a lambda that has to convert to a plain
    // filter pointer.
    static std::atomic<int> inside{0};
    static std::atomic<int> most{0};
    // Static variables keep their values when the test is repeated in one process, so both are
    // reset here.
    inside = 0;
    most = 0;
    // Runs while the client encodes the argument, and its counterpart runs while it decodes the
    // result. The counter therefore covers the whole exchange between the two, with the wait in
    // the middle.
    xdr_filter enter = [](xdr_stream *s, void *v) -> norv_bool {
        int now = ++inside;
        int seen = most.load();
        // Raises the maximum without a lock. When another thread changes it first, the exchange
        // loads the new value into seen, and the loop goes on only while this count is still
        // higher.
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
                // Different for each of the 40 calls: call 7 of thread 3 sends 307. A reply handed
                // to the wrong caller therefore shows as a wrong result.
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
    // Two or more would mean overlapping calls, and zero would mean that the filter had not run at
    // all.
    EXPECT_EQ(most.load(), 1);
    client->ops->destroy(client);
}

// The peer answers 300 ms after the request reached it, so a destroy that
// waits for the call cannot return before then. The destroy starts only
// once the request is at the peer, that is inside the call. (Comparing with
// a time the caller reads after its call returns would race: the call
// leaves the handle before the caller's thread reads the clock.)
TEST(DatagramClient, DestroyWaitsForTheCallInProgress)
{
    udp_peer peer(sys::af_inet, [](udp_peer &p, const udp_peer::datagram &d) {
        sys::sleep_ms(300);
        echo_int(p, d);
    });
    client_handle *client = client_for(peer);
    ASSERT_NE(client, nullptr);
    // Written by the calling thread and read here after the join, so it needs no lock. The start
    // value is a failure, so success has to come from the call.
    rpc_status status = RS_FAILED;
    std::thread caller([&] {
        int32_t result = 0;
        status = call_int(client, 5, &result, {30, 0});
    });
    // Polls for up to 2000 pauses of 10 ms, about 20 seconds, which is still less than the 30
    // seconds the call itself is given.
    for (int i = 0; i < 2000 && peer.received().empty(); ++i)
        sys::sleep_ms(10);
    ASSERT_FALSE(peer.received().empty()) << "the request never came; the caller is stuck";
    int64_t arrived = peer.received()[0].arrived_ms;
    client->ops->destroy(client);
    // Read before the join, so the time the calling thread takes to finish cannot make up for a
    // destroy that returned too early.
    int64_t destroyed = sys::monotonic_ms();
    caller.join();
    EXPECT_EQ(status, RS_SUCCESS);
    EXPECT_GE(destroyed - arrived, 300 - norv_test::clock_tick_ms);
}

TEST(DatagramClient, WorksOverIPv6AndChecksTheSenderThere)
{
    if (!norv_test::ipv6_available())
        GTEST_SKIP() << "no IPv6 loopback on this host";
    std::atomic<int> requests{0};
    udp_peer peer(sys::af_inet6, [&](udp_peer &p, const udp_peer::datagram &d) {
        parsed_call call;
        if (!norv_test::parse_call(d.data, &call))
            return;
        ++requests;
        // The right identifier from the wrong port goes out before the true answer. A client that
        // compared IPv6 senders badly would return 1 instead of 66.
        p.reply_from_other(d, norv_test::accepted(call.xid, SUCCESS, int_result(1)));
        sys::sleep_ms(20);
        echo_int(p, d);
    });
    ASSERT_TRUE(peer.ok());
    client_handle *client = client_for(peer, sys::af_inet6);
    ASSERT_NE(client, nullptr);
    int32_t result = 0;
    EXPECT_EQ(call_int(client, 66, &result), RS_SUCCESS);
    EXPECT_EQ(result, 66);
    // One request means that the stray was passed over within the first wait, with no
    // retransmission.
    EXPECT_EQ(requests.load(), 1);
    client->ops->destroy(client);
}
