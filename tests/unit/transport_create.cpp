// Client creation on a transport: the kind of client each entry gives, the
// texts it copies, which sockets it opens, binds and closes (seen through
// the socket-call table), and the failures that leave a status for the
// creation layer above.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "client/transport_create.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/loopback_peer.h"
#include "support/socket_override.h"
#include "transport/netconfig.h"

namespace sys = norv::sys;
using norv_test::bytes;
using norv_test::parsed_call;

namespace {

constexpr uint32_t test_prog = 0x20000303;

// The netid alone decides the entry: a leading "tcp" selects the stream fields, and a '6' anywhere
// selects inet6. So "tcp6" gives tpi_cots_ord, "inet6", "tcp" and "/dev/tcp-test", while "udp"
// gives tpi_clts, "inet", "udp" and "/dev/udp-test". The entry only borrows its texts: netid stays
// the caller's pointer and the others are literals behind a const_cast, so nothing may write to or
// free them, and netid must outlive the entry.
norv::netconfig entry_for(const char *netid)
{
    bool stream = std::strncmp(netid, "tcp", 3) == 0;
    bool six = std::strchr(netid, '6') != nullptr;
    norv::netconfig e{};
    e.netid = const_cast<char *>(netid);
    e.semantics = stream ? norv::tpi_cots_ord : norv::tpi_clts;
    e.flags = norv::nc_visible;
    e.protocol_family = const_cast<char *>(six ? "inet6" : "inet");
    e.protocol_name = const_cast<char *>(stream ? "tcp" : "udp");
    e.device = const_cast<char *>(stream ? "/dev/tcp-test" : "/dev/udp-test");
    return e;
}

// Sockets opened and closed while a test watches.
std::mutex watch_mutex;
// watch_mutex guards both containers. The closes are kept in a vector so that closes() counts
// repeated closes of one handle value, which a set would merge.
std::set<sys::socket_t> opened;
std::vector<sys::socket_t> closed;
std::atomic<bool> watching{false};

// Goes to default_calls() to reach the real open instead of the override that leads here. A failed
// open is passed through unrecorded, so the set holds only handles that somebody has to close.
sys::socket_t watched_open(int family, int type, int protocol)
{
    sys::socket_t s = sys::default_calls().open(family, type, protocol);
    if (watching && s != sys::invalid_socket) {
        std::lock_guard<std::mutex> hold(watch_mutex);
        opened.insert(s);
    }
    return s;
}

// The handle is noted before the real close, because afterwards the system may give the same value
// to a new socket. The note is made whatever the real close returns.
int watched_close(sys::socket_t s)
{
    if (watching) {
        std::lock_guard<std::mutex> hold(watch_mutex);
        closed.push_back(s);
    }
    return sys::default_calls().close(s);
}

class TransportCreate : public ::testing::Test {
protected:
    void SetUp() override
    {
        opened.clear();
        closed.clear();
        sockets_.set(&sys::socket_calls::open, watched_open)
            .set(&sys::socket_calls::close, watched_close);
        // Switched on last, once the lists are empty and both overrides are in place.
        watching = true;
        // The create error belongs to the thread and outlives a single test, so a status left by
        // an earlier one has to be cleared here.
        norv::get_create_error()->status = RS_SUCCESS;
    }
    void TearDown() override
    {
        watching = false;
        sockets_.restore();
    }
    // Matches by handle value, so the answer covers any close of that value since the list was
    // last cleared.
    static bool was_closed(sys::socket_t s)
    {
        std::lock_guard<std::mutex> hold(watch_mutex);
        for (sys::socket_t c : closed)
            if (c == s)
                return true;
        return false;
    }
    static size_t closes()
    {
        std::lock_guard<std::mutex> hold(watch_mutex);
        return closed.size();
    }
    norv_test::socket_override sockets_;
};

// Sends the argument bytes back as the result, so a call with an xdr_int of 31 must decode 31. A
// datagram that does not parse gets no reply.
void echo_datagram(norv_test::udp_peer &peer, const norv_test::udp_peer::datagram &d)
{
    parsed_call call;
    if (norv_test::parse_call(d.data, &call))
        peer.reply(d, norv_test::accepted(call.xid, SUCCESS, call.args));
}

// Serves calls on one connection until reading fails, a record does not parse or a reply cannot be
// sent.
void echo_stream(sys::socket_t c)
{
    bytes record;
    while (norv_test::read_record(c, &record)) {
        parsed_call call;
        if (!norv_test::parse_call(record, &call) ||
            !norv_test::send_all(
                c, norv_test::as_record(norv_test::accepted(call.xid, SUCCESS, call.args))))
            return;
    }
}

}  // namespace

// Each entry gives a client of its kind on a socket of its own, bound
// before use, with copies of the entry's texts; destroy closes the socket.
class TransportCreateByEntry : public TransportCreate,
                               public ::testing::WithParamInterface<const char *> {};

TEST_P(TransportCreateByEntry, ClientOwnsItsBoundSocketAndCopiesTheTexts)
{
    const char *netid = GetParam();
    bool stream = std::strncmp(netid, "tcp", 3) == 0;
    int family = std::strchr(netid, '6') != nullptr ? sys::af_inet6 : sys::af_inet;
    if (family == sys::af_inet6 && !norv_test::ipv6_available())
        GTEST_SKIP() << "no IPv6 loopback on this host";
    norv_test::tcp_peer tcp(family, echo_stream);
    norv_test::udp_peer udp(family, echo_datagram);
    sys::sockaddr_any address = stream ? tcp.address() : udp.address();
    net_address server = norv_test::as_net_address(address, family);
    norv::netconfig entry = entry_for(netid);

    client_handle *client =
        norv::clnt_transport_create(sys::invalid_socket, &entry, &server, test_prog, 1, 0, 0);
    ASSERT_NE(client, nullptr) << norv::get_create_error()->status;
    ASSERT_NE(client->netid, nullptr);
    EXPECT_STREQ(client->netid, netid);
    EXPECT_NE(client->netid, entry.netid);
    EXPECT_STREQ(client->device, entry.device);
    EXPECT_NE(client->device, entry.device);

    sys::socket_t fd = sys::invalid_socket;
    ASSERT_TRUE(client->ops->control(client, CTL_GET_FD, &fd));
    {
        // The guard must go out of scope before destroy below: watched_close locks the same
        // non-recursive mutex on this thread and would otherwise deadlock.
        std::lock_guard<std::mutex> hold(watch_mutex);
        EXPECT_EQ(opened.count(fd), 1u);
    }
    // Bound at creation: a datagram socket has its port before any call.
    sys::sockaddr_any local{};
    int length = sizeof local;
    ASSERT_EQ(sys::calls().getsockname(fd, &local, &length), 0);
    // The IPv4 view serves IPv6 too, since the port lies at the same offset in both socket address
    // layouts. A comparison with 0 needs no byte swap.
    EXPECT_NE(local.in4.port, 0);

    // The result starts at a value other than the argument, so 31 can only come from the decoded
    // reply.
    int32_t argument = 31, result = 0;
    EXPECT_EQ(client->ops->call(client, 1, xdr_int, &argument, xdr_int, &result, {5, 0}),
              RS_SUCCESS);
    EXPECT_EQ(result, 31);
    client->ops->destroy(client);
    EXPECT_TRUE(was_closed(fd));
}

INSTANTIATE_TEST_SUITE_P(Entries, TransportCreateByEntry,
                         ::testing::Values("tcp", "udp", "tcp6", "udp6"));

TEST_F(TransportCreate, CallersSocketWithoutEntryStaysOpenAndHasEmptyTexts)
{
    norv_test::udp_peer udp(sys::af_inet, echo_datagram);
    sys::sockaddr_any address = udp.address();
    net_address server = norv_test::as_net_address(address, sys::af_inet);
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    client_handle *client = norv::clnt_transport_create(s, nullptr, &server, test_prog, 1, 0, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_STREQ(client->netid, "");
    EXPECT_STREQ(client->device, "");
    client->ops->destroy(client);
    // The test still owns s, and closes it itself at the end.
    EXPECT_FALSE(was_closed(s));
    // Still open: another client works on it.
    client = norv::clnt_transport_create(s, nullptr, &server, test_prog, 1, 0, 0);
    ASSERT_NE(client, nullptr);
    int32_t argument = 2, result = 0;
    EXPECT_EQ(client->ops->call(client, 1, xdr_int, &argument, xdr_int, &result, {5, 0}),
              RS_SUCCESS);
    client->ops->destroy(client);
    sys::close_socket(s);
}

// Every failure after the socket was opened closes it; a caller's socket is
// never closed.
TEST_F(TransportCreate, FailuresReportAStatusAndCloseOnlyTheLibrarysSocket)
{
    norv::netconfig udp = entry_for("udp");
    norv::netconfig tcp = entry_for("tcp");
    norv::netconfig bogus = entry_for("udp");
    // Only the netid differs from the working udp entry, so the failure can come from nothing
    // else.
    bogus.netid = const_cast<char *>("bogus");
    sys::sockaddr_any v4 = norv_test::loopback(sys::af_inet, 9);
    sys::sockaddr_any v6 = norv_test::loopback(sys::af_inet6, 9);
    net_address server4 = norv_test::as_net_address(v4, sys::af_inet);
    net_address server6 = norv_test::as_net_address(v6, sys::af_inet6);
    uint16_t refused_port = 0;
    {
        // The peer lives just long enough to obtain a real port. It is gone at the end of the
        // block, so the later connect to that port meets no listener.
        norv_test::tcp_peer gone(sys::af_inet, echo_stream);
        refused_port = gone.port();
    }
    sys::sockaddr_any refused = norv_test::loopback(sys::af_inet, refused_port);
    net_address refused_server = norv_test::as_net_address(refused, sys::af_inet);

    struct row {
        const char *name;
        const norv::netconfig *entry;
        const net_address *server;
        rpc_status status;
        int32_t error_number;  // -1: not checked
    };
    const row rows[] = {
        {"no socket, no entry", nullptr, &server4, RS_UNKNOWN_PROTO, -1},
        {"unknown netid", &bogus, &server4, RS_SYSTEM_ERROR, -1},
        {"IPv6 server, IPv4 entry", &udp, &server6, RS_UNKNOWN_HOST, -1},
        {"no server", &udp, nullptr, RS_UNKNOWN_ADDRESS, -1},
        {"refused connect", &tcp, &refused_server, RS_SYSTEM_ERROR, sys::wsa_econnrefused},
    };
    for (const row &r : rows) {
        opened.clear();
        closed.clear();
        // Reset for each row, so a status left by the previous row cannot satisfy this one.
        norv::get_create_error()->status = RS_SUCCESS;
        EXPECT_EQ(
            norv::clnt_transport_create(sys::invalid_socket, r.entry, r.server, test_prog, 1, 0, 0),
            nullptr)
            << r.name;
        EXPECT_EQ(norv::get_create_error()->status, r.status) << r.name;
        if (r.error_number >= 0) {
            EXPECT_EQ(norv::get_create_error()->detail.u1.error_number, r.error_number) << r.name;
        }
        std::lock_guard<std::mutex> hold(watch_mutex);
        // Comparing as sets ignores the order of the closes. A row that fails before any socket is
        // opened passes with both sides empty.
        EXPECT_EQ(std::set<sys::socket_t>(closed.begin(), closed.end()), opened) << r.name;
    }

    // A caller's IPv4 socket and an IPv6 server: refused, socket left open.
    sys::socket_t s = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    // Counted after the test's own open and compared right after the refused create, so any close
    // in between shows up.
    size_t before = closes();
    EXPECT_EQ(norv::clnt_transport_create(s, nullptr, &server6, test_prog, 1, 0, 0), nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_UNKNOWN_HOST);
    EXPECT_EQ(closes(), before);
    sys::close_socket(s);
}
