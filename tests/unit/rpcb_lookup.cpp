// Tests of the rpcbind lookup against an in-process binding service on the
// loopback interface. The service is reached through the address cache
// under a host name that does not resolve, so every lookup here also shows
// that a cache hit needs no name resolution. The service answers each query
// with what the test scripts and records what it was asked.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/locks.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/fake_binder.h"
#include "support/loopback_peer.h"
#include "support/netconfig_file.h"
#include "transport/address.h"
#include "transport/netconfig.h"
#include "transport/rpcb_cache.h"
#include "transport/rpcb_lookup.h"

namespace sys = norv::sys;
using norv_test::by_version;
using norv_test::bytes;
using norv_test::entry_storage;
using norv_test::fake_binder;
using norv_test::mismatch_reply;
using norv_test::parsed_call;
using norv_test::port_reply;
using norv_test::seen_query;
using norv_test::status_reply;
using norv_test::uaddr_of;
using norv_test::uaddr_reply;
using norv_test::xdr_text;
using norv_test::xdr_unit;

namespace {

// Resolves nowhere (the .invalid domain is reserved for that).
constexpr const char *binder_host = "rpcb-fake.invalid";
constexpr uint32_t test_prog = 0x20000101;
constexpr uint32_t test_vers = 3;

// Handed straight to the lookup as the caller's transport. They are separate from the database
// text in netconfig_lines, so a test can take a line out of the database and still look up with
// the matching entry.
const entry_storage udp4("udp", norv::tpi_clts, "inet", "udp");
const entry_storage tcp4("tcp", norv::tpi_cots_ord, "inet", "tcp");
const entry_storage udp6("udp6", norv::tpi_clts, "inet6", "udp");
const entry_storage tcp6("tcp6", norv::tpi_cots_ord, "inet6", "tcp");

// Each line holds netid, semantics, flag, family, protocol, device and a dash for no
// name-to-address library. The first, second, fourth and fifth fields must agree with the four
// entries above.
constexpr const char *netconfig_lines = "udp tpi_clts v inet udp /dev/udp -\n"
                                        "tcp tpi_cots_ord v inet tcp /dev/tcp -\n"
                                        "udp6 tpi_clts v inet6 udp /dev/udp6 -\n"
                                        "tcp6 tpi_cots_ord v inet6 tcp /dev/tcp6 -\n";

// The expected GETADDR arguments.
bytes getaddr_args(const char *netid, const std::string &r_addr)
{
    // Five fields in wire order: program, version, network id, the service's universal address and
    // an empty owner. An XDR string is a length unit plus text padded to four bytes, so "udp" with
    // "127.0.0.1.0.111" gives 4 + 4 + 8 + 20 + 4 = 40 bytes.
    bytes out = xdr_unit(test_prog);
    norv_test::put32(out, test_vers);
    for (const std::string &text : {std::string(netid), r_addr, std::string()}) {
        bytes piece = xdr_text(text);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// The family, address bytes and port of a lookup's result.
struct found_address {
    int family = -1;
    std::string host;
    int port = -1;
};

found_address describe(const net_address *address)
{
    found_address out;
    if (address == nullptr || address->len < 16)
        return out;
    sys::sockaddr_any a{};
    std::memcpy(&a, address->bytes, address->len);
    out.family = a.family;
    // The port lies at the same offset in the IPv4 and the IPv6 socket address, so reading it
    // through in4 serves both families. It is in network order: the bytes 08 01 give 8 * 256 + 1 =
    // 2049.
    out.port = sys::net_to_host16(a.in4.port);
    char text[65];
    if (a.family == sys::af_inet)
        norv::inet_addr_to_text(sys::af_inet, a.in4.addr, text, sizeof text);
    else
        norv::inet_addr_to_text(sys::af_inet6, a.in6.addr, text, sizeof text);
    out.host = text;
    return out;
}

// Runs one lookup and keeps what it gave.
struct lookup_run {
    net_address *address = nullptr;
    client_handle *client = nullptr;
    create_error error{};

    lookup_run(const norv::netconfig *entry, const char *host,
               const norv_timeval *timeout = nullptr, bool want_client = true)
    {
        address = norv::rpcb_find_address(test_prog, test_vers, entry, host,
                                          want_client ? &client : nullptr, timeout);
        // Copied at once, because get_create_error() points to a record that later calls may write
        // again. Tests can then read run.error after they have used the client.
        error = *norv::get_create_error();
    }
    ~lookup_run()
    {
        norv::net_address_free(address);
        if (client != nullptr)
            client->ops->destroy(client);
    }
};

class RpcbLookup : public testing::Test {
protected:
    void SetUp() override
    {
        // The cache outlives a single test, so it is emptied on both sides. A leftover entry for
        // the same host would lead a lookup to a binder that no longer exists.
        norv::rpcb_cache_release();
        // A recognisable previous content shows what a lookup leaves alone.
        *norv::get_create_error() = create_error{RS_CANT_SEND, {RS_CANT_SEND, {4242}, {0}}};
    }
    void TearDown() override { norv::rpcb_cache_release(); }

    norv_test::netconfig_file netconfig_{netconfig_lines};
};

// Zero seconds and 400000 microseconds, that is 400 ms: ample for an answer over loopback, and
// short enough that tests with a silent service end soon.
const norv_timeval short_wait{0, 400000};

}  // namespace

// ---- portmapper --------------------------------------------------------------

struct pmap_case {
    const char *name;
    const entry_storage *entry;
    uint32_t prot;
    // The portmapper is asked over UDP for both entries, so only the udp entry can be given that
    // client. A TCP caller gets the address alone.
    bool hands_back_client;
};
void PrintTo(const pmap_case &c, std::ostream *os) { *os << c.name; }

class RpcbLookupPortmapper : public RpcbLookup, public testing::WithParamInterface<pmap_case> {};

TEST_P(RpcbLookupPortmapper, PortAnswerGivesTheServiceAddressWithThatPort)
{
    // The three replies are for the portmapper, rpcbind version 4 and rpcbind version 3, in that
    // order. A null one leaves the query unanswered.
    fake_binder binder(sys::af_inet, by_version(port_reply(2049), nullptr, nullptr));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    lookup_run run(GetParam().entry->get(), binder_host);
    ASSERT_NE(run.address, nullptr) << run.error.status;
    found_address found = describe(run.address);
    EXPECT_EQ(found.family, sys::af_inet);
    EXPECT_EQ(found.host, "127.0.0.1");
    EXPECT_EQ(found.port, 2049);
    EXPECT_EQ(run.address->len, 16u);
    EXPECT_EQ(run.address->maxlen, 16u);

    // Only the portmapper was asked, over UDP, with the entry's protocol.
    std::vector<seen_query> queries = binder.queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_FALSE(queries[0].over_tcp);
    EXPECT_EQ(queries[0].vers, 2u);
    EXPECT_EQ(queries[0].proc, 3u);
    // GETPORT arguments are four units: program, version, protocol and a port that is 0 in a
    // query. The tcp case expects 20000101 00000003 00000006 00000000.
    bytes expected = xdr_unit(test_prog);
    for (uint32_t unit : {test_vers, GetParam().prot, 0u})
        norv_test::put32(expected, unit);
    EXPECT_EQ(queries[0].args, expected);

    ASSERT_EQ(run.client != nullptr, GetParam().hands_back_client);
    if (run.client != nullptr) {
        // The handed-back client still talks to the portmapper.
        net_address service{};
        // The address found has port 2049, while the peer of this client is the binder's own UDP
        // address. A caller cannot assume that the client already points at the address returned
        // with it.
        ASSERT_TRUE(run.client->ops->control(run.client, CTL_GET_SVC_ADDR, &service));
        sys::sockaddr_any expected_address = binder.udp_address();
        ASSERT_EQ(service.len, 16u);
        EXPECT_EQ(std::memcmp(service.bytes, &expected_address, 16), 0);
    }
    EXPECT_EQ(run.error.status, RS_CANT_SEND) << "a lookup that succeeds changes no create_error";
}

TEST_P(RpcbLookupPortmapper, PortZeroIsNotRegistered)
{
    // Either rpcbind reply would yield port 9. That the lookup still fails, and that versions()
    // shows a lone 2, proves that a zero port is a final answer and not a reason to ask further.
    fake_binder binder(sys::af_inet, by_version(port_reply(0), uaddr_reply("127.0.0.1.0.9"),
                                                uaddr_reply("127.0.0.1.0.9")));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    lookup_run run(GetParam().entry->get(), binder_host);
    EXPECT_EQ(run.address, nullptr);
    EXPECT_EQ(run.client, nullptr);
    EXPECT_EQ(run.error.status, RS_PROG_NOT_REGISTERED);
    EXPECT_EQ(binder.versions(), "2");
}

// The portmapper not serving the request leads to rpcbind version 4, which
// a TCP entry asks over a TCP connection of its own.
TEST_P(RpcbLookupPortmapper, UnservedRequestFallsToRpcbindVersion4)
{
    for (auto refusal : {status_reply(PROG_UNAVAIL), mismatch_reply(3, 4)}) {
        // The previous pass left this host cached at the address of a binder that was destroyed
        // when that pass ended.
        norv::rpcb_cache_release();
        fake_binder binder(sys::af_inet,
                           by_version(refusal, uaddr_reply("10.0.0.5.8.1"), uaddr_reply("x")));
        ASSERT_TRUE(binder.ok());
        // The second argument is the universal address stored with the cache entry. It comes back
        // as the address string in the version 4 query, which the last check of this loop
        // compares.
        binder.cache(binder_host, "127.0.0.1.0.111");

        lookup_run run(GetParam().entry->get(), binder_host);
        ASSERT_NE(run.address, nullptr) << run.error.status;
        found_address found = describe(run.address);
        EXPECT_EQ(found.host, "10.0.0.5");
        EXPECT_EQ(found.port, 2049);
        EXPECT_EQ(run.client != nullptr, GetParam().hands_back_client);

        std::vector<seen_query> queries = binder.queries();
        ASSERT_EQ(queries.size(), 2u) << "version 3 is not asked after an answer";
        EXPECT_EQ(queries[1].vers, 4u);
        EXPECT_EQ(queries[1].proc, 3u);
        EXPECT_EQ(queries[1].over_tcp, GetParam().prot == 6);
        EXPECT_EQ(queries[1].args, getaddr_args(GetParam().entry->entry.netid, "127.0.0.1.0.111"));
    }
}

TEST_P(RpcbLookupPortmapper, FailedExchangeIsAPortmapperFailure)
{
    // No version gets an answer, so the portmapper step ends by time-out. The outer status names
    // the step that failed and the detail status gives its cause.
    fake_binder binder(sys::af_inet, by_version(nullptr, nullptr, nullptr));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    int64_t started = sys::monotonic_ms();
    lookup_run run(GetParam().entry->get(), binder_host, &short_wait);
    int64_t elapsed = sys::monotonic_ms() - started;
    EXPECT_EQ(run.address, nullptr);
    EXPECT_EQ(run.client, nullptr);
    EXPECT_EQ(run.error.status, RS_PMAP_FAILURE);
    EXPECT_EQ(run.error.detail.status, RS_TIMED_OUT);
    EXPECT_LT(elapsed, 10000) << "the caller's time-out bounds the exchange";
    EXPECT_EQ(binder.versions().substr(0, 1), "2");
}

INSTANTIATE_TEST_SUITE_P(Entries, RpcbLookupPortmapper,
                         testing::Values(pmap_case{"udp", &udp4, 17, true},
                                         pmap_case{"tcp", &tcp4, 6, false}),
                         [](const testing::TestParamInfo<pmap_case> &info) {
                             return std::string(info.param.name);
                         });

// ---- rpcbind answers -----------------------------------------------------------

struct answer_case {
    const char *name;
    // A null maker means silence. Where version 3 must not be asked, v3 is either null or a usable
    // answer that would change the outcome if it were taken.
    norv_test::reply_maker v4, v3;
    rpc_status status;  // RS_SUCCESS: an address is expected
    const char *host;   // of the address found
    int port;
    const char *versions;  // asked after the portmapper
};
void PrintTo(const answer_case &c, std::ostream *os) { *os << c.name; }

class RpcbLookupAnswers : public RpcbLookup, public testing::WithParamInterface<answer_case> {};

// The portmapper refuses, so every row runs the rpcbind step on the UDP
// client; the host has no colon, so the IPv4 answer rules apply.
TEST_P(RpcbLookupAnswers, AnswerDecidesTheOutcome)
{
    const answer_case &c = GetParam();
    fake_binder binder(sys::af_inet, by_version(status_reply(PROG_UNAVAIL), c.v4, c.v3));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    lookup_run run(udp4.get(), binder_host, &short_wait);
    EXPECT_EQ(binder.versions(), std::string("2 ") + c.versions);
    if (c.status == RS_SUCCESS) {
        ASSERT_NE(run.address, nullptr) << run.error.status;
        found_address found = describe(run.address);
        EXPECT_EQ(found.host, c.host);
        EXPECT_EQ(found.port, c.port);
        EXPECT_NE(run.client, nullptr);
        return;
    }
    EXPECT_EQ(run.address, nullptr);
    EXPECT_EQ(run.client, nullptr);
    EXPECT_EQ(run.error.status, c.status);
}

norv_test::reply_maker long_uaddr_reply(size_t length)
{
    // The prefix is 13 characters and the subtraction is unsigned, so length must be at least 13.
    // A length of 2000 adds 1987 nines.
    return uaddr_reply("127.0.0.1.0.7" + std::string(length - 13, '9'));
}

// A length that announces 2 GiB of text in a datagram of a few bytes.
norv_test::reply_maker huge_length_reply()
{
    // Only the length unit is sent, with no text behind it. 0x7FFFFFF0 is still positive as a
    // signed 32-bit number, so a decoder cannot reject it merely for being negative.
    return [](uint32_t xid) { return norv_test::accepted(xid, SUCCESS, xdr_unit(0x7FFFFFF0u)); };
}

// In these rows version 3 is reached only when version 4 is unavailable or reports a mismatch
// whose lowest version is 3. An empty or reserved answer, text that does not convert, a server
// error, silence or an undecodable reply ends the lookup with that row's status. The last two
// numbers of a universal address are the high and low byte of the port: 8.1 is 8 * 256 + 1 = 2049,
// and 1.0 is 256.
INSTANTIATE_TEST_SUITE_P(
    Answers, RpcbLookupAnswers,
    testing::Values(answer_case{"v4_address", uaddr_reply("10.0.0.5.8.1"), nullptr, RS_SUCCESS,
                                "10.0.0.5", 2049, "4"},
                    answer_case{"v4_empty", uaddr_reply(""), uaddr_reply("10.0.0.5.8.1"),
                                RS_PROG_NOT_REGISTERED, "", 0, "4"},
                    answer_case{"v4_reserved_128_168_0", uaddr_reply("128.168.0.3.0.99"),
                                uaddr_reply("10.0.0.5.8.1"), RS_PROG_NOT_REGISTERED, "", 0, "4"},
                    answer_case{"v4_unconvertible", uaddr_reply("not-an-address"), nullptr,
                                RS_ADDR_CONVERSION_FAILED, "", 0, "4"},
                    answer_case{"v4_unavailable_v3_address", status_reply(PROG_UNAVAIL),
                                uaddr_reply("127.0.0.1.0.99"), RS_SUCCESS, "127.0.0.1", 99, "4 3"},
                    answer_case{"v4_low_3_v3_address", mismatch_reply(3, 3),
                                uaddr_reply("127.0.0.1.1.0"), RS_SUCCESS, "127.0.0.1", 256, "4 3"},
                    answer_case{"both_unavailable", status_reply(PROG_UNAVAIL),
                                status_reply(PROG_UNAVAIL), RS_PROG_NOT_REGISTERED, "", 0, "4 3"},
                    answer_case{"v4_system_error", status_reply(SYSTEM_ERR),
                                uaddr_reply("127.0.0.1.0.99"), RS_SYSTEM_ERROR, "", 0, "4"},
                    answer_case{"v4_silent", nullptr, uaddr_reply("127.0.0.1.0.99"), RS_TIMED_OUT,
                                "", 0, "4"},
                    // An answer longer than any universal address is refused while
                    // decoding, before it can drive an allocation.
                    answer_case{"v4_overlong_uaddr", long_uaddr_reply(2000), nullptr,
                                RS_CANT_DECODE_RES, "", 0, "4"},
                    answer_case{"v4_length_of_2_GiB", huge_length_reply(), nullptr,
                                RS_CANT_DECODE_RES, "", 0, "4"}),
    [](const testing::TestParamInfo<answer_case> &info) { return std::string(info.param.name); });

// A version 4 mismatch whose lowest version is above 4 ends the lookup
// without a word in create_error.
TEST_F(RpcbLookup, LowestVersionAboveFourLeavesCreateErrorAsItWas)
{
    fake_binder binder(sys::af_inet, by_version(status_reply(PROG_UNAVAIL), mismatch_reply(5, 6),
                                                uaddr_reply("127.0.0.1.0.99")));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    lookup_run run(udp4.get(), binder_host);
    EXPECT_EQ(run.address, nullptr);
    EXPECT_EQ(run.client, nullptr);
    EXPECT_EQ(binder.versions(), "2 4");
    // Both values come from SetUp(). A caller that reports create_error after this kind of failure
    // sees whatever an earlier call left there.
    EXPECT_EQ(run.error.status, RS_CANT_SEND);
    EXPECT_EQ(run.error.detail.u1.error_number, 4242);
}

TEST_F(RpcbLookup, TimeOutOfVersion4EndsTheLookupWithinTheCallersTime)
{
    fake_binder binder(sys::af_inet, by_version(status_reply(PROG_UNAVAIL), nullptr,
                                                uaddr_reply("127.0.0.1.0.99")));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    // Both passes share one binder and one cache fill, so the recorded versions add up to "2 4 2
    // 4" after the loop.
    for (const entry_storage *entry : {&udp4, &tcp4}) {
        SCOPED_TRACE(entry->netid);
        int64_t started = sys::monotonic_ms();
        lookup_run run(entry->get(), binder_host, &short_wait);
        int64_t elapsed = sys::monotonic_ms() - started;
        EXPECT_EQ(run.address, nullptr);
        EXPECT_EQ(run.error.status, RS_TIMED_OUT);
        EXPECT_EQ(run.error.detail.status, RS_TIMED_OUT);
        // The lower bound shows that the lookup really waited, and lies under the 400 ms time-out
        // to allow for clock granularity. The upper bound leaves room for a loaded machine.
        EXPECT_GE(elapsed, 300);
        EXPECT_LT(elapsed, 10000);
    }
    EXPECT_EQ(binder.versions(), "2 4 2 4");
}

// ---- IPv6 hosts --------------------------------------------------------------

class RpcbLookupIpv6 : public RpcbLookup {
protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp() has run. GoogleTest then passes over the test
        // body but still calls TearDown().
        if (!norv_test::ipv6_available())
            GTEST_SKIP() << "no IPv6 loopback on this system";
        RpcbLookup::SetUp();
    }
};

// An inet6 entry never asks the portmapper; an answer counts when the
// service asked is at the host's own address.
TEST_F(RpcbLookupIpv6, AnswerFromTheHostsOwnServiceIsTaken)
{
    // The portmapper reply would give port 7 and the version 3 reply port 9, so the 2049 checked
    // below can only come from version 4.
    fake_binder binder(sys::af_inet6,
                       by_version(port_reply(7), uaddr_reply("::1.8.1"), uaddr_reply("::1.0.9")));
    ASSERT_TRUE(binder.ok());
    binder.cache("::1");

    for (const entry_storage *entry : {&udp6, &tcp6}) {
        SCOPED_TRACE(entry->netid);
        lookup_run run(entry->get(), "::1");
        ASSERT_NE(run.address, nullptr) << run.error.status;
        found_address found = describe(run.address);
        EXPECT_EQ(found.family, sys::af_inet6);
        EXPECT_EQ(found.host, "0000:0000:0000:0000:0000:0000:0000:0001");
        EXPECT_EQ(found.port, 2049);
        EXPECT_EQ(run.address->len, 28u);
        EXPECT_EQ(run.client != nullptr, entry == &udp6);
    }
    // One query per pass, udp6 first. That there are just two shows that neither pass asked the
    // portmapper.
    std::vector<seen_query> queries = binder.queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_FALSE(queries[0].over_tcp);
    EXPECT_TRUE(queries[1].over_tcp);
    EXPECT_EQ(queries[0].vers, 4u);
    EXPECT_EQ(queries[0].args, getaddr_args("udp6", uaddr_of(binder.udp_address(), sys::af_inet6)));
}

TEST_F(RpcbLookupIpv6, AnswerFromAnotherAddressOrEmptyGoesOnToVersion3)
{
    {
        // The service was reached at an address other than the host's.
        fake_binder binder(sys::af_inet6,
                           by_version(nullptr, uaddr_reply("::1.8.1"), uaddr_reply("::1.8.1")));
        ASSERT_TRUE(binder.ok());
        // The stored universal address names ::2 while the host is ::1. Both versions answer with
        // a well-formed address, yet neither is taken, and once version 3 is used up the program
        // counts as not registered.
        binder.cache("::1", "0000:0000:0000:0000:0000:0000:0000:0002.0.111");
        lookup_run run(udp6.get(), "::1");
        EXPECT_EQ(run.address, nullptr);
        EXPECT_EQ(run.error.status, RS_PROG_NOT_REGISTERED);
        EXPECT_EQ(binder.versions(), "4 3");
    }
    // Otherwise the entry for ::1 from the first block would still be there, with the address of a
    // destroyed binder and the ::2 text.
    norv::rpcb_cache_release();
    {
        // For an IPv4 host an empty version 4 answer ends the lookup. Here it leads on to version
        // 3, whose trailing 0.99 gives port 99.
        fake_binder binder(sys::af_inet6,
                           by_version(nullptr, uaddr_reply(""), uaddr_reply("::1.0.99")));
        ASSERT_TRUE(binder.ok());
        binder.cache("::1");
        lookup_run run(udp6.get(), "::1");
        ASSERT_NE(run.address, nullptr) << run.error.status;
        EXPECT_EQ(describe(run.address).port, 99);
        EXPECT_EQ(binder.versions(), "4 3");
    }
}

// ---- the client to the binding service ---------------------------------------

TEST_F(RpcbLookup, DeadCachedAddressIsDroppedAndTheHostResolvedAfresh)
{
    // A TCP port on which nothing listens any more.
    sys::sockaddr_any dead{};
    {
        norv_test::tcp_peer gone(sys::af_inet, [](sys::socket_t) {});
        ASSERT_TRUE(gone.ok());
        dead = gone.address();
    }
    net_address dead_address = norv_test::as_net_address(dead, sys::af_inet);
    norv::rpcb_cache_add(binder_host, "tcp", &dead_address, "127.0.0.1.0.1");
    ASSERT_EQ(norv::rpcb_cache_count(), 1u);

    char *uaddr = nullptr;
    // Connecting to the cached address fails, so its entry is removed and the name is resolved.
    // The .invalid name does not resolve either, which leaves a null client and a uaddr that is
    // still null.
    client_handle *client = norv::rpcb_client_for_host(binder_host, tcp4.get(), &uaddr);
    EXPECT_EQ(client, nullptr);
    // The fresh resolution of the name is what failed last.
    EXPECT_EQ(norv::get_create_error()->status, RS_UNKNOWN_HOST);
    EXPECT_EQ(norv::rpcb_cache_count(), 0u);
    EXPECT_EQ(uaddr, nullptr);
}

TEST_F(RpcbLookup, CachedClientHandsOutAFreshCopyOfTheUniversalAddress)
{
    fake_binder binder(sys::af_inet, by_version(nullptr, nullptr, nullptr));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host, "127.0.0.1.0.111");

    // A text the caller holds is released when the new one is stored.
    char *uaddr = norv::mem_strdup("old text");
    // Because the call releases the old text, that text has to come from the library's allocator;
    // a string literal would not do. The caller in turn frees the new text with mem_free().
    client_handle *client = norv::rpcb_client_for_host(binder_host, udp4.get(), &uaddr);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(uaddr, nullptr);
    EXPECT_STREQ(uaddr, "127.0.0.1.0.111");
    {
        // The entry belongs to the cache, so it is read only while the cache lock is held.
        // EXPECT_NE compares the two pointers and not their text: with a shared string, the
        // caller's mem_free() would leave the cache holding a dead pointer.
        norv::lock_guard guard(norv::LOCK_RPCB_CACHE);
        EXPECT_NE(norv::rpcb_cache_find(binder_host, "udp")->uaddr, uaddr);
    }
    uint32_t vers = 0, prog = 0;
    ASSERT_TRUE(client->ops->control(client, CTL_GET_VERS, &vers));
    ASSERT_TRUE(client->ops->control(client, CTL_GET_PROG, &prog));
    EXPECT_EQ(prog, 100000u);
    EXPECT_EQ(vers, 4u);
    EXPECT_STREQ(client->netid, "udp");
    client->ops->destroy(client);
    norv::mem_free(uaddr);
    EXPECT_EQ(norv::rpcb_cache_count(), 2u) << "a hit neither adds nor removes";
}

TEST_F(RpcbLookup, EntriesWithoutATransportAreUnknownProtocols)
{
    // The first entry differs from the usable tcp4 only in lacking orderly release, the second
    // only in its netid and protocol. The host is numeric, so name resolution cannot be what
    // fails.
    const entry_storage cots("tcp", norv::tpi_cots, "inet", "tcp");
    const entry_storage foreign("sctp", norv::tpi_cots_ord, "inet", "sctp");
    for (const norv::netconfig *entry : {cots.get(), foreign.get()}) {
        norv::get_create_error()->status = RS_SUCCESS;
        EXPECT_EQ(norv::rpcb_client_for_host("127.0.0.1", entry, nullptr), nullptr);
        EXPECT_EQ(norv::get_create_error()->status, RS_UNKNOWN_PROTO);
    }
    norv::get_create_error()->status = RS_SUCCESS;
    lookup_run run(nullptr, binder_host);
    EXPECT_EQ(run.address, nullptr);
    EXPECT_EQ(run.error.status, RS_UNKNOWN_PROTO);
}

TEST_F(RpcbLookup, UnresolvableHostIsUnknown)
{
    // Nothing is cached here, so each lookup has to resolve the name and fails before it has a
    // service to ask. The zero count at the end shows that a failed resolution is not remembered.
    for (const entry_storage *entry : {&udp4, &tcp4, &udp6, &tcp6}) {
        SCOPED_TRACE(entry->netid);
        lookup_run run(entry->get(), binder_host);
        EXPECT_EQ(run.address, nullptr);
        EXPECT_EQ(run.client, nullptr);
        EXPECT_EQ(run.error.status, RS_UNKNOWN_HOST);
    }
    EXPECT_EQ(norv::rpcb_cache_count(), 0u);
}

// A TCP lookup asks the portmapper over the database's "udp" entry.
TEST_F(RpcbLookup, TcpLookupWithoutAUdpEntryIsAnUnknownProtocol)
{
    // tcp4 itself stays usable, but the portmapper step can no longer find its udp entry. It fails
    // before any query is sent, although the binder is cached and would answer with port 2049.
    netconfig_.rewrite("tcp tpi_cots_ord v inet tcp /dev/tcp -\n");
    fake_binder binder(sys::af_inet, by_version(port_reply(2049), nullptr, nullptr));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);
    lookup_run run(tcp4.get(), binder_host);
    EXPECT_EQ(run.address, nullptr);
    EXPECT_EQ(run.error.status, RS_UNKNOWN_PROTO);
    EXPECT_TRUE(binder.queries().empty());
}

// ---- link-local scope ------------------------------------------------------------

namespace {

// Counter and script for fake_interfaces(), which takes no context argument. The tests below share
// them, so SetUp() resets both.
int interface_listings = 0;
bool interface_listing_fails = false;

int fake_interfaces(sys::interface_record *records, int capacity)
{
    ++interface_listings;
    if (interface_listing_fails) {
        sys::set_last_socket_error(sys::wsa_enetdown);
        return -1;
    }
    if (capacity < 1)
        return 0;
    records[0] = sys::interface_record{};
    records[0].flags = sys::iff_up | sys::iff_broadcast;
    records[0].address.family = sys::af_inet;
    records[0].address.addr[0] = 192;
    records[0].address.addr[1] = 168;
    records[0].address.addr[3] = 7;
    records[0].netmask.family = sys::af_inet;
    std::memset(records[0].netmask.addr, 255, 3);
    return 1;
}

// Sets the first two bytes and the last one: 0xfe, 0x80 gives fe80::1, and 0x20, 0x01 gives
// 2001::1. A scope of 0 means unscoped.
sys::resolved_address v6_result(uint8_t first, uint8_t second, uint32_t scope)
{
    sys::resolved_address r{};
    r.family = sys::af_inet6;
    r.address_length = 28;
    r.address.in6.family = sys::af_inet6;
    r.address.in6.addr[0] = first;
    r.address.in6.addr[1] = second;
    r.address.in6.addr[15] = 1;
    r.address.in6.scope_id = scope;
    return r;
}

sys::resolved_address v4_result()
{
    sys::resolved_address r{};
    r.family = sys::af_inet;
    r.address_length = 16;
    r.address.in4.family = sys::af_inet;
    r.address.in4.addr[0] = 127;
    r.address.in4.addr[3] = 1;
    return r;
}

class LinkLocalScope : public testing::Test {
protected:
    void SetUp() override
    {
        interface_listings = 0;
        interface_listing_fails = false;
        // The source stays set beyond this test, so TearDown() has to withdraw it or later tests
        // would see the fake interface.
        sys::set_interface_source(fake_interfaces);
    }
    void TearDown() override { sys::set_interface_source(nullptr); }
};

}  // namespace

// The interface list holds IPv4 addresses only, so no link-local answer
// gains a scope; what the table checks is when the list is read at all.
TEST_F(LinkLocalScope, InterfacesAreListedOnlyForUnscopedLinkLocalAnswers)
{
    struct scope_case {
        const char *name;
        std::vector<sys::resolved_address> results;
        int listings;
    };
    // Link-local is fe80::/10, so only the top two bits of the second byte count: 0x80 and 0xbf
    // match, 0xc0 does not. The first row shows that a leading IPv4 answer prevents the listing
    // even with an unscoped link-local answer behind it, the last that one listing serves two
    // answers.
    const scope_case cases[] = {
        {"ipv4_first", {v4_result(), v6_result(0xfe, 0x80, 0)}, 0},
        {"global_only", {v6_result(0x20, 0x01, 0), v6_result(0xfe, 0xc0, 0)}, 0},
        {"scoped_link_local", {v6_result(0xfe, 0x80, 3)}, 0},
        {"two_unscoped_link_local", {v6_result(0xfe, 0x80, 0), v6_result(0xfe, 0xbf, 0)}, 1},
    };
    for (const scope_case &c : cases) {
        SCOPED_TRACE(c.name);
        interface_listings = 0;
        // The function works on the array in place, so it gets a copy and the case keeps the
        // original for the comparison.
        std::vector<sys::resolved_address> results = c.results;
        norv::fill_link_local_scope(results.data(), static_cast<int>(results.size()));
        EXPECT_EQ(interface_listings, c.listings);
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(std::memcmp(&results[i], &c.results[i], sizeof results[i]), 0) << i;
    }
}

TEST_F(LinkLocalScope, FailedListingLeavesTheAnswersAlone)
{
    interface_listing_fails = true;
    std::vector<sys::resolved_address> results = {v6_result(0xfe, 0x80, 0)};
    testing::internal::CaptureStderr();
    norv::fill_link_local_scope(results.data(), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(interface_listings, 1);
    EXPECT_EQ(results[0].address.in6.scope_id, 0u);
    // With a count of zero there is nothing to scope, so the interfaces must not be listed and the
    // counter stays at 1.
    norv::fill_link_local_scope(results.data(), 0);
    EXPECT_EQ(interface_listings, 1);
}
