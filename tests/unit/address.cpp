// Tests of the transport and address helpers: the transport table, socket
// classification, buffer sizes, universal addresses both ways and the IPv6
// scope repair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "support/socket_override.h"
#include "transport/address.h"

namespace {

namespace sys = norv::sys;
using norv::net_address_free;
using norv::sock_info;

// Runs the helpers over tables of rows, each giving an input and its exact outcome, with failures
// listed beside successes. Handmade netconfig entries lead to a socket description, then to a real
// socket whose properties are read back and compared. Universal addresses are parsed into
// net_address records, inspected byte by byte and turned back into text. Records the library
// returns are released with net_address_free and texts with mem_free, while records built over
// local variables are only borrowed and must not be released.
norv::netconfig entry_for(const char *netid, uint32_t semantics)
{
    norv::netconfig e{};
    // The casts only satisfy the non-const fields. The entry borrows its strings, so netid must
    // outlive it and nothing may write to or free them.
    e.netid = const_cast<char *>(netid);
    e.semantics = semantics;
    e.protocol_family = const_cast<char *>("inet");
    e.protocol_name = const_cast<char *>("-");
    e.device = const_cast<char *>("-");
    return e;
}

TEST(SemanticsMapping, BothWays)
{
    EXPECT_EQ(norv::semantics_to_socktype(norv::tpi_clts), sys::sock_dgram);
    EXPECT_EQ(norv::semantics_to_socktype(norv::tpi_cots_ord), sys::sock_stream);
    EXPECT_EQ(norv::semantics_to_socktype(norv::tpi_raw), sys::sock_raw);
    // Plain tpi_cots has no socket type, unlike tpi_cots_ord. The other tests use this to build an
    // entry that fails although its netid is known.
    EXPECT_EQ(norv::semantics_to_socktype(norv::tpi_cots), -1);
    EXPECT_EQ(norv::semantics_to_socktype(0), -1);
    EXPECT_EQ(norv::semantics_to_socktype(5), -1);
    EXPECT_EQ(norv::socktype_to_semantics(sys::sock_stream), static_cast<int>(norv::tpi_cots_ord));
    EXPECT_EQ(norv::socktype_to_semantics(sys::sock_dgram), static_cast<int>(norv::tpi_clts));
    EXPECT_EQ(norv::socktype_to_semantics(sys::sock_raw), static_cast<int>(norv::tpi_raw));
    EXPECT_EQ(norv::socktype_to_semantics(0), -1);
    EXPECT_EQ(norv::socktype_to_semantics(5), -1);
}

TEST(SockinfoFromNetconfig, TransportTable)
{
    struct row {
        const char *netid;
        uint32_t semantics;
        bool ok;
        sock_info expected;
    };
    // Expected values are family, protocol, socket type and address length, where 16 and 28 are
    // the sizes of the IPv4 and IPv6 socket addresses. The netid picks family and protocol; local
    // and windows leave the protocol 0.
    const row rows[] = {
        {"udp", norv::tpi_clts, true, {sys::af_inet, 17, sys::sock_dgram, 16}},
        {"tcp", norv::tpi_cots_ord, true, {sys::af_inet, 6, sys::sock_stream, 16}},
        {"udp6", norv::tpi_clts, true, {sys::af_inet6, 17, sys::sock_dgram, 28}},
        {"tcp6", norv::tpi_cots_ord, true, {sys::af_inet6, 6, sys::sock_stream, 28}},
        {"local", norv::tpi_clts, true, {sys::af_inet, 0, sys::sock_dgram, 16}},
        {"windows", norv::tpi_cots_ord, true, {sys::af_inet, 0, sys::sock_stream, 16}},
        // The semantics decides the type, whatever the netid suggests.
        {"udp6", norv::tpi_raw, true, {sys::af_inet6, 17, sys::sock_raw, 28}},
        {"tcp", norv::tpi_cots, false, {}},
        {"TCP", norv::tpi_cots_ord, false, {}},  // netids are exact
        {"bogus", norv::tpi_cots_ord, false, {}},
        {"", norv::tpi_clts, false, {}},
    };
    for (const row &r : rows) {
        norv::netconfig e = entry_for(r.netid, r.semantics);
        // No valid field is -7, so one that a successful call forgot to fill shows up in the
        // comparison.
        sock_info info{-7, -7, -7, -7};
        int ok = norv::sockinfo_from_netconfig(&e, &info);
        EXPECT_EQ(ok, r.ok ? 1 : 0) << r.netid;
        // For a refused row only the return value is checked; its expected record is empty.
        if (!r.ok)
            continue;
        EXPECT_EQ(info.family, r.expected.family) << r.netid;
        EXPECT_EQ(info.protocol, r.expected.protocol) << r.netid;
        EXPECT_EQ(info.socket_type, r.expected.socket_type) << r.netid;
        EXPECT_EQ(info.address_length, r.expected.address_length) << r.netid;
    }
}

// A socket made for an entry is, as the system reports it, what the entry
// says it should be.
TEST(SocketFromNetconfig, TheSystemAgreesWithTheTable)
{
    struct row {
        const char *netid;
        uint32_t semantics;
        // Kept apart from the table's protocol because local and windows ask for 0, and the system
        // then reports the default for the socket type: 6 for a stream, 17 for a datagram.
        int protocol;  // as the system reports it
    };
    const row rows[] = {
        {"udp", norv::tpi_clts, 17},      {"tcp", norv::tpi_cots_ord, 6},
        {"udp6", norv::tpi_clts, 17},     {"tcp6", norv::tpi_cots_ord, 6},
        {"local", norv::tpi_cots_ord, 6}, {"windows", norv::tpi_clts, 17},
    };
    for (const row &r : rows) {
        norv::netconfig e = entry_for(r.netid, r.semantics);
        sock_info expected{};
        ASSERT_EQ(norv::sockinfo_from_netconfig(&e, &expected), 1);
        sys::socket_t s = norv::socket_from_netconfig(&e);
        // Only a missing IPv6 stack excuses a row. Any other error, or the same error for an IPv4
        // entry, falls through to the assertion below.
        if (s == sys::invalid_socket && expected.family == sys::af_inet6 &&
            sys::last_socket_error() == sys::wsa_eafnosupport) {
            std::printf("no IPv6 sockets on this host: %s skipped\n", r.netid);
            continue;
        }
        ASSERT_NE(s, sys::invalid_socket) << r.netid << " error " << sys::last_socket_error();
        sock_info got{};
        EXPECT_EQ(norv::sockinfo_from_socket(s, &got), 1);
        EXPECT_EQ(got.family, expected.family) << r.netid;
        EXPECT_EQ(got.socket_type, expected.socket_type) << r.netid;
        EXPECT_EQ(got.protocol, r.protocol) << r.netid;
        EXPECT_EQ(got.address_length, expected.address_length) << r.netid;
        sys::close_socket(s);
    }
}

// Covers refusal by semantics, refusal by netid, an error from the socket call itself and a query
// on an invalid socket.
TEST(SocketFromNetconfig, Failures)
{
    norv::netconfig cots = entry_for("tcp", norv::tpi_cots);
    EXPECT_EQ(norv::socket_from_netconfig(&cots), sys::invalid_socket);
    norv::netconfig unknown = entry_for("ipx", norv::tpi_clts);
    EXPECT_EQ(norv::socket_from_netconfig(&unknown), sys::invalid_socket);

    // The socket call's own error stays for the caller.
    {
        norv_test::socket_override no_sockets;
        // The replacement open sets the error and fails, so the check after the call shows that
        // nothing in between overwrote it.
        no_sockets.set(&sys::socket_calls::open, [](int, int, int) {
            sys::set_last_socket_error(sys::wsa_emfile);
            return sys::invalid_socket;
        });
        norv::netconfig tcp = entry_for("tcp", norv::tpi_cots_ord);
        EXPECT_EQ(norv::socket_from_netconfig(&tcp), sys::invalid_socket);
        EXPECT_EQ(sys::last_socket_error(), sys::wsa_emfile);
    }

    // Distinct values make any write visible: a failed query has to leave the caller's record as
    // it was.
    sock_info untouched{1, 2, 3, 4};
    EXPECT_EQ(norv::sockinfo_from_socket(sys::invalid_socket, &untouched), 0);
    EXPECT_EQ(untouched.family, 1);
    EXPECT_EQ(untouched.address_length, 4);
}

TEST(TransportBufferSize, DefaultsAndCap)
{
    struct row {
        int protocol;
        int32_t requested;
        int32_t expected;
    };
    // A request of 0 selects the default for the protocol: 65536 for 6, 8800 for 17 and 9000 for
    // anything else. Other requests are kept up to 262144 and cut to that above it, so 262145
    // loses one byte. A request of -1 passes through; an unsigned comparison would see 4294967295
    // and return the cap.
    const row rows[] = {
        {6, 0, 65536},       {17, 0, 8800},        {0, 0, 9000},        {99, 0, 9000},
        {6, 300000, 262144}, {17, 262145, 262144}, {6, 262144, 262144}, {6, 4096, 4096},
        {17, 4096, 4096},    {0, 4096, 4096},      {17, -1, -1},  // compared as signed
    };
    for (const row &r : rows)
        EXPECT_EQ(norv::transport_buffer_size(sys::af_inet, r.protocol, r.requested), r.expected)
            << r.protocol << "/" << r.requested;
}

// ---- Universal addresses --------------------------------------------------------

std::string host_text(const net_address *a)
{
    char buffer[65];
    uint16_t family = 0;
    // The family is copied out rather than read through a cast pointer, since bytes is a plain
    // byte buffer with no promised alignment.
    std::memcpy(&family, a->bytes, 2);
    // The host starts at offset 4 in an IPv4 socket address, after family and port, and at offset
    // 8 in an IPv6 one, where the flow information comes first. Any family other than IPv4 is read
    // as IPv6, so callers must pass one of the two.
    if (family == sys::af_inet)
        return norv::inet_addr_to_text(sys::af_inet, a->bytes + 4, buffer, sizeof buffer);
    return norv::inet_addr_to_text(sys::af_inet6, a->bytes + 8, buffer, sizeof buffer);
}

TEST(UniversalAddress, TextToAddress)
{
    struct row {
        int family;
        const char *uaddr;
        const char *host;  // null: no address
        uint16_t port;
    };
    // The last two dotted pieces are the high and low octet of the port: 8.1 is 8 * 256 + 1 =
    // 2049. Each piece must be one to three digits with a value up to 255, so 001 passes and 0001
    // does not. Without the range check, 390.159 would come to 99999 and be cut to port 34463.
    const row rows[] = {
        {sys::af_inet, "192.168.1.10.0.111", "192.168.1.10", 111},
        {sys::af_inet, "10.0.0.1.8.1", "10.0.0.1", 2049},
        {sys::af_inet, "0.0.0.0.0.0", "0.0.0.0", 0},
        {sys::af_inet, "10.0.0.1.255.255", "10.0.0.1", 65535},
        {sys::af_inet, "10.0.0.1.08.001", "10.0.0.1", 2049},  // leading zeros
        {sys::af_inet6, "::1.8.1", "0000:0000:0000:0000:0000:0000:0000:0001", 2049},
        {sys::af_inet6, "fe80::2:3.0.111", "fe80:0000:0000:0000:0000:0000:0002:0003", 111},
        {sys::af_inet6, "2001:0db8:0000:0000:0000:0000:0000:00ff.255.255",
         "2001:0db8:0000:0000:0000:0000:0000:00ff", 65535},
        // Port pieces that name no octet are refused, not taken to 16 bits.
        {sys::af_inet, "1.2.3.4.1.300", nullptr, 0},
        {sys::af_inet, "1.2.3.4.0.65537", nullptr, 0},
        {sys::af_inet6, "::1.390.159", nullptr, 0},
        {sys::af_inet, "1.2.3.4.256.0", nullptr, 0},
        {sys::af_inet, "1.2.3.4.1.-1", nullptr, 0},
        {sys::af_inet, "1.2.3.4.1.", nullptr, 0},
        {sys::af_inet, "1.2.3.4.x.1", nullptr, 0},
        {sys::af_inet, "1.2.3.4.1.0001", nullptr, 0},
        {sys::af_inet, "1.2.3.4.1. 1", nullptr, 0},
        {sys::af_inet, "10.111", nullptr, 0},  // fewer than two dots
        {sys::af_inet, "10111", nullptr, 0},
        {sys::af_inet, "", nullptr, 0},
        {sys::af_inet, "::1.0.111", nullptr, 0},  // host text of the other family
        {99, "10.0.0.1.0.111", nullptr, 0},
    };
    for (const row &r : rows) {
        net_address *a = norv::uaddr_to_address_by_family(r.family, r.uaddr);
        if (r.host == nullptr) {
            EXPECT_EQ(a, nullptr) << r.uaddr;
            // In a passing run this receives null, so net_address_free has to accept it; the call
            // matters when the expectation failed and a record did come back.
            net_address_free(a);
            continue;
        }
        ASSERT_NE(a, nullptr) << r.uaddr;
        const uint32_t length = r.family == sys::af_inet ? 16 : 28;
        EXPECT_EQ(a->maxlen, length);
        EXPECT_EQ(a->len, length);
        uint16_t family = 0;
        uint16_t port = 0;
        std::memcpy(&family, a->bytes, 2);
        std::memcpy(&port, a->bytes + 2, 2);
        EXPECT_EQ(family, r.family) << r.uaddr;
        // The port is stored in network byte order and must be swapped before it is compared with
        // the row's number.
        EXPECT_EQ(sys::net_to_host16(port), r.port) << r.uaddr;
        EXPECT_EQ(host_text(a), r.host) << r.uaddr;
        if (r.family == sys::af_inet6) {
            // Text carries neither a scope nor flow information, so both must come out as zero and
            // not as leftover memory.
            sys::sockaddr_in6 sa;
            std::memcpy(&sa, a->bytes, sizeof sa);
            EXPECT_EQ(sa.scope_id, 0u);
            EXPECT_EQ(sa.flowinfo, 0u);
        } else {
            // The last 8 bytes of an IPv4 socket address are padding, which must be cleared too.
            const uint8_t zero[8] = {};
            EXPECT_EQ(std::memcmp(a->bytes + 8, zero, 8), 0);
        }
        net_address_free(a);
    }
}

TEST(UniversalAddress, RoundTripGivesFullForm)
{
    struct row {
        int family;
        const char *in;
        const char *out;
    };
    // Input and output are separate columns because IPv6 hosts come back as eight groups of four
    // digits, never shortened: ::1 returns in full. IPv4 rows come back unchanged.
    const row rows[] = {
        {sys::af_inet, "10.0.0.1.8.1", "10.0.0.1.8.1"},
        {sys::af_inet, "127.0.0.1.0.111", "127.0.0.1.0.111"},
        {sys::af_inet, "192.0.2.255.0.0", "192.0.2.255.0.0"},
        {sys::af_inet, "255.255.255.255.255.255", "255.255.255.255.255.255"},
        {sys::af_inet6, "::1.0.111", "0000:0000:0000:0000:0000:0000:0000:0001.0.111"},
        {sys::af_inet6, "2001:db8::1.8.1", "2001:0db8:0000:0000:0000:0000:0000:0001.8.1"},
        {sys::af_inet6, "::.0.0", "0000:0000:0000:0000:0000:0000:0000:0000.0.0"},
        {sys::af_inet6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff.255.255",
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff.255.255"},
    };
    for (const row &r : rows) {
        net_address *a = norv::uaddr_to_address_by_family(r.family, r.in);
        ASSERT_NE(a, nullptr) << r.in;
        char *text = norv::address_to_uaddr_by_family(r.family, a);
        ASSERT_NE(text, nullptr) << r.in;
        EXPECT_STREQ(text, r.out);
        norv::mem_free(text);
        net_address_free(a);
    }
}

TEST(UniversalAddress, AddressToTextFailures)
{
    sys::sockaddr_in4 sa{};
    sa.family = static_cast<uint16_t>(sys::af_inet);
    sa.port = sys::host_to_net16(111);
    // The record borrows sa from the stack, so it is never released; only len changes from check
    // to check.
    net_address a{16, 16, reinterpret_cast<uint8_t *>(&sa)};
    a.len = 0;
    EXPECT_EQ(norv::address_to_uaddr_by_family(sys::af_inet, &a), nullptr);
    // A buffer shorter than the family's address is not read past its end.
    a.len = 8;
    EXPECT_EQ(norv::address_to_uaddr_by_family(sys::af_inet, &a), nullptr);
    // Sixteen bytes suffice for IPv4 but not for the 28 of an IPv6 address, so the same record is
    // refused for one family and converted for the other further down.
    a.len = 16;
    EXPECT_EQ(norv::address_to_uaddr_by_family(sys::af_inet6, &a), nullptr);
    EXPECT_EQ(norv::address_to_uaddr_by_family(99, &a), nullptr);
    // Success on the same record shows that the refusals above came from the length or the family
    // argument, not from its contents.
    char *ok = norv::address_to_uaddr_by_family(sys::af_inet, &a);
    EXPECT_STREQ(ok, "0.0.0.0.0.111");
    norv::mem_free(ok);
}

// The family comes from the entry and not from the text, so an IPv6 host given with the tcp entry
// yields null instead of an IPv6 address.
TEST(UniversalAddress, ByEntryUsesTheEntrysFamily)
{
    norv::netconfig udp6 = entry_for("udp6", norv::tpi_clts);
    norv::netconfig tcp = entry_for("tcp", norv::tpi_cots_ord);
    norv::netconfig cots = entry_for("tcp", norv::tpi_cots);

    net_address *a6 = norv::uaddr_to_address(&udp6, "::1.0.111");
    ASSERT_NE(a6, nullptr);
    EXPECT_EQ(a6->len, 28u);
    char *t6 = norv::address_to_uaddr(&udp6, a6);
    EXPECT_STREQ(t6, "0000:0000:0000:0000:0000:0000:0000:0001.0.111");
    norv::mem_free(t6);

    net_address *a4 = norv::uaddr_to_address(&tcp, "10.0.0.1.8.1");
    ASSERT_NE(a4, nullptr);
    EXPECT_EQ(a4->len, 16u);
    EXPECT_EQ(norv::uaddr_to_address(&tcp, "::1.0.111"), nullptr);

    // An entry whose semantics maps to no socket type fails in both directions, even with the
    // known netid tcp and an address that the tcp entry has just produced.
    EXPECT_EQ(norv::uaddr_to_address(&cots, "10.0.0.1.8.1"), nullptr);
    EXPECT_EQ(norv::address_to_uaddr(&cots, a4), nullptr);
    net_address_free(a4);
    net_address_free(a6);
}

TEST(UniversalAddress, AllocationFailuresGiveNull)
{
    // Three blocks are needed: the working copy, the record, the buffer.
    for (uint64_t nth = 1; nth <= 3; ++nth) {
        // Arms the failure of the nth allocation for the one call that follows. It is switched off
        // again before anything is checked, so that later allocations are not affected.
        norv::mem_set_failure(nth, false);
        net_address *a = norv::uaddr_to_address_by_family(sys::af_inet, "10.0.0.1.8.1");
        norv::mem_set_failure(0, false);
        EXPECT_EQ(a, nullptr) << nth;
        net_address_free(a);
    }
}

// ---- IPv6 scope ---------------------------------------------------------------------

struct scoped_v6 {
    sys::sockaddr_in6 sa{};
    // The record points at the sa of this same object. A copy of the struct would still point at
    // the original, so objects are built in place and not copied.
    net_address address{28, 28, reinterpret_cast<uint8_t *>(&sa)};
    scoped_v6(const char *text, uint32_t scope)
    {
        sa.family = static_cast<uint16_t>(sys::af_inet6);
        // Must be the non-fatal form, as the ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(norv::text_to_inet_addr(sys::af_inet6, text, sa.addr), 1);
        sa.scope_id = scope;
    }
};

TEST(CopyIpv6Scope, OnlyBetweenAddressesOfTheSameScope)
{
    struct row {
        const char *target;
        const char *reference;
        uint32_t expected;  // target's scope afterwards; it starts at 5, the reference's is 9
    };
    // The scope is taken over only if both addresses are link-local or both site-local, judged by
    // their top 10 bits. So febf::2 matches fe80::1, because 0xfebf & 0xffc0 is 0xfe80, and
    // feff::2 matches fec0::1 in the same way. Global addresses and the loopback keep their own
    // scope even when both sides are alike.
    const row rows[] = {
        {"fe80::1", "fe80::2", 9},     {"fe80::1", "febf::2", 9}, {"fec0::1", "feff::2", 9},
        {"fe80::1", "fec0::2", 5},     {"fec0::1", "fe80::2", 5}, {"2001:db8::1", "2001:db8::2", 5},
        {"fe80::1", "2001:db8::2", 5}, {"::1", "::1", 5},
    };
    for (const row &r : rows) {
        scoped_v6 target(r.target, 5);
        scoped_v6 reference(r.reference, 9);
        // The result is 1 whether or not a scope was copied, so callers cannot tell the two apart
        // by it.
        EXPECT_EQ(norv::copy_ipv6_scope(&target.address, &reference.address), 1);
        EXPECT_EQ(target.sa.scope_id, r.expected) << r.target << " from " << r.reference;
    }

    // A reference scope of 0 is copied too.
    scoped_v6 target("fe80::1", 5);
    scoped_v6 zero("fe80::2", 0);
    norv::copy_ipv6_scope(&target.address, &zero.address);
    EXPECT_EQ(target.sa.scope_id, 0u);

    // Families must match and be IPv6.
    scoped_v6 v6("fe80::1", 5);
    // A copy of v6 that differs only in family and scope: its address bytes are still link-local,
    // so the family alone must stop the copy. It is tried as reference first, then as target.
    sys::sockaddr_in6 other = v6.sa;
    other.family = static_cast<uint16_t>(sys::af_inet);
    other.scope_id = 9;
    net_address other_address{28, 28, reinterpret_cast<uint8_t *>(&other)};
    EXPECT_EQ(norv::copy_ipv6_scope(&v6.address, &other_address), 1);
    EXPECT_EQ(v6.sa.scope_id, 5u);
    EXPECT_EQ(norv::copy_ipv6_scope(&other_address, &v6.address), 1);
    EXPECT_EQ(other.scope_id, 9u);

    // An empty reference changes nothing.
    net_address empty{0, 0, nullptr};
    EXPECT_EQ(norv::copy_ipv6_scope(&v6.address, &empty), 1);
    EXPECT_EQ(v6.sa.scope_id, 5u);
}

}  // namespace
