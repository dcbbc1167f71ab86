// Tests of the broadcast call without other hosts: destinations from a fake
// interface list, the requests as an independent decoder reads them, and
// answers from an in-process peer on loopback, to which a tap on the socket
// table redirects the library's broadcast datagrams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/broadcast.h"
#include "frame/alloc.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/netconfig_file.h"
#include "support/socket_override.h"
#include "transport/netconfig.h"
#include "xdr/xdr.h"

namespace {

namespace sys = norv::sys;
using bytes = std::vector<uint8_t>;

// ---- XDR by hand, independent of the library's filters ----------------------

struct wire_writer {
    // Every method appends whole 4-byte words, so the size is a multiple of 4 between calls. The
    // padding loop in opaque() counts on that.
    bytes out;
    // Writes big-endian by shifting the high byte out first: 0x11223344 becomes 11 22 33 44. It
    // returns the writer itself so that calls can be chained in wire order.
    wire_writer &u32(uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    // Writes a length word, the bytes, then zeros up to the next word boundary. "udp" becomes 00
    // 00 00 03, the three letters and one zero byte. The length word counts the text without its
    // padding.
    wire_writer &opaque(std::string_view data)
    {
        u32(static_cast<uint32_t>(data.size()));
        for (char c : data)
            out.push_back(static_cast<uint8_t>(c));
        // This tests the size of the whole buffer, not of the data, which gives the same padding
        // because the buffer was word-aligned before the data went in.
        while (out.size() % 4 != 0)
            out.push_back(0);
        return *this;
    }
};

// Reads words and strings back from a byte buffer. A failed read clears ok, and nothing sets it
// again, so a caller may read a whole message straight through and test ok once at the end. The
// buffer is held by reference and must outlive the reader.
struct wire_reader {
    const bytes &in;
    size_t at = 0;
    bool ok = true;
    uint32_t u32()
    {
        // A short read returns 0 without moving on. The 0 looks like a real value, so ok has to be
        // consulted before a field is believed.
        if (at + 4 > in.size()) {
            ok = false;
            return 0;
        }
        uint32_t v = (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) |
                     (uint32_t{in[at + 2]} << 8) | in[at + 3];
        at += 4;
        return v;
    }
    std::string opaque()
    {
        uint32_t n = u32();
        // The length is rounded up to the next multiple of 4, so 5 gives 8 and 8 stays 8. It is
        // widened to size_t before the 3 is added.
        size_t padded = (size_t{n} + 3) & ~size_t{3};
        // When the length word itself could not be read, n is 0 and would pass the bounds check,
        // so ok is tested as well.
        if (!ok || at + padded > in.size()) {
            ok = false;
            return {};
        }
        // The string gets the n real bytes, while the position moves past the padding to the next
        // field.
        std::string s(reinterpret_cast<const char *>(in.data() + at), n);
        at += padded;
        return s;
    }
};

// A remote-call request as it went out.
struct parsed_call {
    // Set at the very end of parse_call, when both the datagram and the credential body inside it
    // have parsed. Until then the other fields may hold defaults or zeros from failed reads.
    bool ok = false;
    uint32_t xid = 0, mtype = 0, rpcvers = 0, prog = 0, vers = 0, proc = 0;
    uint32_t cred_flavor = 0;
    std::string machine;
    // The tests expect 0 here, so the default is another number: an id that was never read cannot
    // pass for a correct one. verf_flavor starts at 99 for the same reason.
    uint32_t uid = 99, gid = 99;
    std::vector<uint32_t> gids;
    uint32_t verf_flavor = 99;
    std::string verf_body;
    uint32_t target_prog = 0, target_vers = 0, target_proc = 0;
    std::string args;
    bool rest_empty = false;
};

// Decodes a request in wire order: call header, credential, verifier, then the target procedure
// and its arguments. The tap, the peer and the test bodies all use it. A malformed datagram is not
// an error here; it comes back with ok false.
parsed_call parse_call(const bytes &datagram)
{
    parsed_call c;
    wire_reader r{datagram};
    c.xid = r.u32();
    c.mtype = r.u32();
    c.rpcvers = r.u32();
    c.prog = r.u32();
    c.vers = r.u32();
    c.proc = r.u32();
    c.cred_flavor = r.u32();
    std::string cred = r.opaque();
    c.verf_flavor = r.u32();
    c.verf_body = r.opaque();
    c.target_prog = r.u32();
    c.target_vers = r.u32();
    c.target_proc = r.u32();
    c.args = r.opaque();
    // Tells whether the arguments end exactly where the datagram does. It means something only
    // together with ok: a datagram cut at a word boundary also stops with the position at its end.
    c.rest_empty = r.at == datagram.size();
    if (!r.ok)
        return c;
    // The credential is an opaque field with fields of its own, so a second reader decodes it. The
    // bytes need a named variable because the reader keeps a reference to them.
    bytes cred_bytes(cred.begin(), cred.end());
    wire_reader cr{cred_bytes};
    cr.u32();  // stamp
    c.machine = cr.opaque();
    c.uid = cr.u32();
    c.gid = cr.u32();
    uint32_t n = cr.u32();
    // The count comes from the datagram, so the loop also stops at the first failed read and after
    // 64 entries. A larger count leaves words unread, and the size comparison below then keeps ok
    // false.
    for (uint32_t i = 0; i < n && cr.ok && i < 64; ++i)
        c.gids.push_back(cr.u32());
    c.ok = cr.ok && cr.at == cred_bytes.size();
    return c;
}

// Reply headers: xid, REPLY, then the reply body.
bytes accepted(uint32_t xid, uint32_t accept_stat)
{
    // Six words, 24 bytes: the id, REPLY, accepted, an empty verifier (flavor 0, length 0) and the
    // accept status. Results, if there are any, follow directly.
    return wire_writer{}.u32(xid).u32(1).u32(0).u32(0).u32(0).u32(accept_stat).out;
}
// The head is taken by value, so the caller's buffer stays as it was and the nested calls below
// can pass temporaries.
bytes append(bytes head, const bytes &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}
// The results of the test procedure: one string.
bytes string_result(std::string_view text) { return wire_writer{}.opaque(text).out; }
// The results are encoded first because their encoded size goes in front of them. "real" takes 8
// bytes, a length word and four letters, so the word before it says 8, not 4.
bytes rpcb_success(uint32_t xid, std::string_view uaddr, std::string_view result)
{
    bytes results = string_result(result);
    wire_writer body;
    body.opaque(uaddr).u32(static_cast<uint32_t>(results.size()));
    return append(append(accepted(xid, 0), body.out), results);
}
// Same layout as the rpcbind answer, with a port number in place of the address text. The port is
// written as a full 32-bit word and not checked, so a row can send one that fits no real port.
bytes pmap_success(uint32_t xid, uint32_t port, std::string_view result)
{
    bytes results = string_result(result);
    return append(append(accepted(xid, 0),
                         wire_writer{}.u32(port).u32(static_cast<uint32_t>(results.size())).out),
                  results);
}
// Five words: the id, REPLY, denied, authentication error, and the reason. Such a reply carries no
// verifier and no results.
bytes denied_auth(uint32_t xid) { return wire_writer{}.u32(xid).u32(1).u32(1).u32(1).u32(1).out; }

// ---- Fake interface list -------------------------------------------------

std::vector<sys::interface_record> g_interfaces;
// A nonzero value makes the fake query fail with this code, whatever the list holds.
int g_interface_error = 0;

// Stands in for the system's interface query. It has no context argument, so it reads the globals
// at each call; a test can therefore replace g_interfaces while the fake is installed. Failures
// set the socket error and return -1.
int fake_interface_source(sys::interface_record *records, int capacity)
{
    if (g_interface_error != 0) {
        sys::set_last_socket_error(g_interface_error);
        return -1;
    }
    // A list that does not fit is refused as a whole rather than cut, so a test never runs on part
    // of its interfaces without notice.
    if (static_cast<int>(g_interfaces.size()) > capacity) {
        sys::set_last_socket_error(sys::wsa_efault);
        return -1;
    }
    for (size_t i = 0; i < g_interfaces.size(); ++i)
        records[i] = g_interfaces[i];
    return static_cast<int>(g_interfaces.size());
}

// Takes the port in host order and stores it in network order. Text that does not convert is
// recorded as a test failure naming the text, and the test goes on.
sys::sockaddr_in4 in4(const char *text, uint16_t port = 0)
{
    sys::sockaddr_in4 a{};
    a.family = sys::af_inet;
    a.port = sys::host_to_net16(port);
    EXPECT_EQ(norv::text_to_inet_addr(sys::af_inet, text, a.addr), 1) << text;
    return a;
}

// The flags are the last argument here but the first field of the record.
sys::interface_record interface(const char *address, const char *mask, uint32_t flags)
{
    return {flags, in4(address), in4(mask)};
}

std::string text_of(const sys::sockaddr_any &a)
{
    if (a.family != sys::af_inet)
        return "family " + std::to_string(a.family);
    return std::string(sys::ipv4_to_text(a.in4.addr)) + ":" +
           std::to_string(sys::net_to_host16(a.in4.port));
}

// The flags of an interface that should be broadcast on. Rows leave bits out or add iff_loopback
// to get interfaces that should be passed over.
constexpr uint32_t up_broadcast = sys::iff_up | sys::iff_broadcast | sys::iff_multicast;

// Installs the fake interface list for the lifetime of the object. The state behind it is global,
// so the destructor of one instance also removes what another has set up; keep one alive at a
// time.
class scoped_interfaces {
public:
    explicit scoped_interfaces(std::vector<sys::interface_record> list, int error = 0)
    {
        g_interfaces = std::move(list);
        g_interface_error = error;
        sys::set_interface_source(fake_interface_source);
    }
    ~scoped_interfaces()
    {
        sys::set_interface_source(nullptr);
        g_interfaces.clear();
        g_interface_error = 0;
    }
};

// ---- Tap on the socket table ---------------------------------------------

struct sent_datagram {
    bytes data;
    // The destination the library asked for. It is recorded before any redirection, so tests see
    // the broadcast address and not the peer's.
    sys::sockaddr_any to;
};

// What the tap saw and how it behaves. Only the library's calls go through
// the table; the peer below uses the backend's own table.
struct tap_state {
    // Held by tap_sendto and scoped_tap::sent() while they touch the list. The tests clear the
    // list directly, between runs.
    std::mutex lock;
    std::vector<sent_datagram> sent;
    bool forward = false;  // deliver to redirect instead of the destination
    sys::sockaddr_in4 redirect{};
    // Returns the count sendto reports, or -1 to fail; null sends normally.
    std::function<int(const parsed_call &, int length)> send_fault;
    std::function<int(sys::socket_t, int)> wait_override;  // null: the backend's
    std::function<int()> recv_fault;                       // nonzero: fail with this code
    // Counts successful opens alone, while closed counts each close call. The fixture compares the
    // two after a test to find a socket that was left open.
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
};
// The table entries are plain functions without a context argument, so they reach the state
// through this pointer. They do not test it for null: it must be set whenever they are installed.
tap_state *g_tap = nullptr;

sys::socket_t tap_open(int family, int type, int protocol)
{
    sys::socket_t s = sys::default_calls().open(family, type, protocol);
    if (s != sys::invalid_socket)
        ++g_tap->opened;
    return s;
}
int tap_close(sys::socket_t s)
{
    ++g_tap->closed;
    return sys::default_calls().close(s);
}
// The datagram is recorded first, then the fault is asked, then it is swallowed or forwarded. A
// send that is made to fail therefore still appears in the sent list, which is how the tests count
// attempts.
int tap_sendto(sys::socket_t s, const void *data, int length, const void *address,
               int address_length)
{
    sent_datagram d;
    d.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
    // The copy is limited by the smaller of the two sizes, since callers may pass a plain IPv4
    // address that is shorter than the union.
    std::memcpy(&d.to, address, std::min<size_t>(sizeof d.to, static_cast<size_t>(address_length)));
    {
        std::lock_guard<std::mutex> guard(g_tap->lock);
        g_tap->sent.push_back(d);
    }
    if (g_tap->send_fault) {
        int r = g_tap->send_fault(parse_call(d.data), length);
        // Returning the full length means no fault, and the datagram goes on as usual. Any other
        // value, -1 or a short count such as length - 1, is handed to the library as the result of
        // the send.
        if (r != length) {
            sys::set_last_socket_error(sys::wsa_enetunreach);
            return r;
        }
    }
    if (!g_tap->forward)
        return length;  // a silent network: the datagram goes nowhere
    // The datagram leaves through the library's own socket, so the peer sees that socket as the
    // sender and its replies arrive where the library is waiting.
    return sys::default_calls().sendto(s, data, length, &g_tap->redirect, sizeof g_tap->redirect);
}
int tap_wait(sys::socket_t s, int ms)
{
    if (g_tap->wait_override)
        return g_tap->wait_override(s, ms);
    return sys::default_calls().wait_readable(s, ms);
}
// A fault code of 0 lets the call through to the backend. With a nonzero code nothing is read, so
// a waiting datagram stays in the socket.
int tap_recvfrom(sys::socket_t s, void *data, int length, void *address, int *address_length)
{
    if (g_tap->recv_fault) {
        if (int code = g_tap->recv_fault()) {
            sys::set_last_socket_error(code);
            return -1;
        }
    }
    return sys::default_calls().recvfrom(s, data, length, address, address_length);
}

class scoped_tap {
public:
    scoped_tap()
    {
        // Set before the entries are installed, because they use the pointer without a check. The
        // destructor undoes the two steps in the opposite order.
        g_tap = &state;
        calls_.set(&sys::socket_calls::open, tap_open)
            .set(&sys::socket_calls::close, tap_close)
            .set(&sys::socket_calls::sendto, tap_sendto)
            .set(&sys::socket_calls::wait_readable, tap_wait)
            .set(&sys::socket_calls::recvfrom, tap_recvfrom);
    }
    ~scoped_tap()
    {
        calls_.restore();
        g_tap = nullptr;
    }
    // Returns a copy made under the lock, so a test can go through it without holding the lock.
    std::vector<sent_datagram> sent()
    {
        std::lock_guard<std::mutex> guard(state.lock);
        return state.sent;
    }
    tap_state state;

private:
    norv_test::socket_override calls_;
};

// ---- A peer on loopback ---------------------------------------------------

struct timed_reply {
    // Slept before this reply is sent. Delays in a list add up: 24 replies of 250 ms take about 6
    // seconds.
    int delay_ms;
    bytes data;
};
using responder = std::function<std::vector<timed_reply>(const parsed_call &)>;

// Answers each datagram it receives with what the responder returns, from
// its own thread, through the backend's socket table.
class reply_peer {
public:
    // Binds to port 0 on loopback and asks the system which port it got, so peers never compete
    // for a fixed one. Going through the backend's table keeps the peer's socket out of the tap's
    // counts.
    explicit reply_peer(responder r) : responder_(std::move(r))
    {
        const sys::socket_calls &c = sys::default_calls();
        socket_ = c.open(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
        EXPECT_NE(socket_, sys::invalid_socket);
        sys::sockaddr_in4 local = in4("127.0.0.1");
        EXPECT_EQ(c.bind(socket_, &local, sizeof local), 0);
        int length = sizeof address_;
        EXPECT_EQ(c.getsockname(socket_, &address_, &length), 0);
        // The thread starts in the constructor body, after the socket is ready. stop_ and
        // received_ are declared after thread_, so starting it in the initializer list would let
        // it run before they exist.
        thread_ = std::thread([this] { serve(); });
    }
    ~reply_peer()
    {
        // The order matters: the thread uses the socket until it has been joined, so the close
        // comes last.
        stop_ = true;
        thread_.join();
        sys::default_calls().close(socket_);
    }
    sys::sockaddr_in4 address() const { return address_; }
    int received() const { return received_; }

private:
    // Handles one request at a time and sends all its replies before reading the next. The rpcbind
    // request is sent first, so its answers also arrive first, and the tests rely on that order.
    void serve()
    {
        const sys::socket_calls &c = sys::default_calls();
        std::vector<uint8_t> buffer(9000);
        while (!stop_) {
            // The wait is kept to 50 ms so that the loop looks at stop_ often. A time out and a
            // failed wait are treated alike: try again.
            if (c.wait_readable(socket_, 50) != 1)
                continue;
            sys::sockaddr_any from{};
            int from_length = sizeof from;
            int n = c.recvfrom(socket_, buffer.data(), static_cast<int>(buffer.size()), &from,
                               &from_length);
            if (n < 0)
                continue;
            ++received_;
            bytes request(buffer.begin(), buffer.begin() + n);
            for (const timed_reply &reply : responder_(parse_call(request))) {
                // Checked before each reply, so a peer with thousands of replies left can be
                // destroyed without sending them. At most one reply's delay is waited out.
                if (stop_)
                    break;
                if (reply.delay_ms > 0)
                    sys::sleep_ms(reply.delay_ms);
                c.sendto(socket_, reply.data.data(), static_cast<int>(reply.data.size()), &from,
                         from_length);
            }
        }
    }

    responder responder_;
    sys::socket_t socket_ = sys::invalid_socket;
    sys::sockaddr_in4 address_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
};

// Both requests go to program 100000 and use procedure 5; the version alone tells them apart, 3
// for rpcbind and 2 for the portmapper.
bool is_rpcbind(const parsed_call &c) { return c.prog == 100000 && c.vers == 3 && c.proc == 5; }
bool is_portmapper(const parsed_call &c) { return c.prog == 100000 && c.vers == 2 && c.proc == 5; }

// ---- The caller's side ------------------------------------------------------

constexpr uint32_t test_program = 0x20049999;
constexpr uint32_t test_version = 1;
constexpr uint32_t test_procedure = 7;

// Counts what the results filter allocated and freed, so a test can see that
// every decoded answer is released.
std::atomic<int> g_live_results{0};
// Affects decoding alone, so results that exist already can still be freed.
bool g_results_throw = false;

// Wraps the library's string filter and watches the pointer: null to non-null while decoding is an
// allocation, non-null to null while freeing is a release. If each decoded answer is freed, the
// count ends at 0.
norv_bool NORV_CALL string_results(xdr_stream *stream, void *object)
{
    auto *text = static_cast<char **>(object);
    // Has to be read before the filter runs, because the filter changes the pointer.
    const bool had = *text != nullptr;
    // Thrown before anything is decoded, so the count is unaffected and no string exists yet.
    if (stream->direction == XD_DECODE && g_results_throw)
        throw std::runtime_error("results filter fault");
    norv_bool ok = norv::xdr_unbounded_string(stream, object);
    if (stream->direction == XD_DECODE && !had && *text != nullptr)
        ++g_live_results;
    if (stream->direction == XD_FREE && had && *text == nullptr)
        --g_live_results;
    return ok;
}

// The default argument of the runs. Its four bytes all differ, so a wrong byte order would show in
// the encoded request.
uint32_t g_argument = 0x11223344;

struct answer {
    std::string result;
    std::string server;  // "a.b.c.d:port"
    std::string netid;
};

struct callback_log {
    std::vector<answer> answers;
    norv_bool verdict = 0;  // what the callback returns
    // The answer is recorded before the exception is thrown, so a test still sees that the
    // callback was reached.
    bool throw_on_answer = false;
};
callback_log *g_log = nullptr;

// The library hands over the address of the result variable, here a char pointer, so one more
// indirection leads to the text.
std::string result_text(void *results)
{
    char *text = *static_cast<char **>(results);
    return text != nullptr ? text : "(null)";
}

// The callback the runs use. It copies everything it is given, because the decoded result is freed
// during the run and the tests look at the log afterwards.
norv_bool record_answer(void *results, net_address *server, const norv::netconfig *entry)
{
    answer a;
    a.result = result_text(results);
    sys::sockaddr_any address{};
    std::memcpy(&address, server->bytes, std::min<size_t>(sizeof address, server->len));
    a.server = text_of(address);
    a.netid = entry->netid;
    g_log->answers.push_back(a);
    if (g_log->throw_on_answer)
        throw std::runtime_error("callback fault");
    return g_log->verdict;
}

// A netconfig entry with texts of its own.
struct entry_fixture {
    // The entry below points into these strings. A copied or moved fixture would keep pointers
    // into the old object's strings, so the rows construct it in place.
    std::string netid, family, protocol, device = "-";
    norv::netconfig entry{};
    entry_fixture(std::string id, uint32_t semantics, std::string fam, std::string proto)
        : netid(std::move(id)), family(std::move(fam)), protocol(std::move(proto))
    {
        entry.netid = netid.data();
        entry.semantics = semantics;
        entry.flags = norv::nc_visible;
        entry.protocol_family = family.data();
        entry.protocol_name = protocol.data();
        entry.device = device.data();
    }
};

std::vector<std::string> answer_servers(const std::vector<answer> &answers)
{
    std::vector<std::string> out;
    for (const answer &a : answers)
        out.push_back(a.result + "@" + a.server + "/" + a.netid);
    return out;
}

// The name that the request's credential is expected to carry as its machine name.
std::string local_host_name()
{
    char name[256] = {};
    EXPECT_EQ(sys::host_name(name, sizeof name), 0);
    return name;
}

int64_t since(int64_t start) { return sys::monotonic_ms() - start; }

// ---- Destinations -------------------------------------------------------------

TEST(BroadcastDestinations, UpBroadcastInterfacesInOrderWithoutDuplicates)
{
    struct row {
        const char *name;
        std::vector<sys::interface_record> interfaces;
        int family;
        std::vector<std::string> expected;
    };
    const row rows[] = {
        {"two subnets",
         {interface("192.168.1.10", "255.255.255.0", up_broadcast),
          interface("10.1.2.3", "255.0.0.0", up_broadcast)},
         sys::af_inet,
         {"192.168.1.255:111", "10.255.255.255:111"}},
        {"two interfaces on one subnet",
         {interface("192.168.1.10", "255.255.255.0", up_broadcast),
          interface("192.168.1.20", "255.255.255.0", up_broadcast)},
         sys::af_inet,
         {"192.168.1.255:111"}},
        {"down, point-to-point and loopback interfaces",
         {interface("192.168.1.10", "255.255.255.0", sys::iff_broadcast),
          interface("10.0.0.1", "255.0.0.0", sys::iff_up | sys::iff_pointtopoint),
          interface("127.0.0.1", "255.0.0.0", up_broadcast | sys::iff_loopback),
          interface("172.16.5.1", "255.255.255.0", up_broadcast)},
         sys::af_inet,
         {"172.16.5.255:111"}},
        {"only loopback",
         {interface("127.0.0.1", "255.0.0.0", sys::iff_up | sys::iff_loopback)},
         sys::af_inet,
         {}},
        // The interface list holds IPv4 interfaces only.
        {"IPv6 transport",
         {interface("192.168.1.10", "255.255.255.0", up_broadcast)},
         sys::af_inet6,
         {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        scoped_interfaces fake(r.interfaces);
        norv::broadcast_destination *list = nullptr;
        int added = norv::collect_broadcast_destinations(r.family, sys::ipproto_udp,
                                                         sys::sock_dgram, &list);
        std::vector<std::string> found;
        for (auto *d = list; d != nullptr; d = d->next) {
            found.push_back(text_of(d->address));
            EXPECT_EQ(d->if_index, 0);
        }
        EXPECT_EQ(found, r.expected);
        // The return value is the number of entries added, which equals the list's length here
        // because each row starts from an empty list.
        EXPECT_EQ(added, static_cast<int>(r.expected.size()));
        norv::free_broadcast_destinations(list);
    }
}

int collect_udp(norv::broadcast_destination **list)
{
    return norv::collect_broadcast_destinations(sys::af_inet, sys::ipproto_udp, sys::sock_dgram,
                                                list);
}

TEST(BroadcastDestinations, AppendsAfterTheListAndSkipsKnownAddresses)
{
    scoped_interfaces fake({interface("10.1.2.3", "255.0.0.0", up_broadcast),
                            interface("192.168.1.10", "255.255.255.0", up_broadcast)});
    // Taken from the library's allocator because free_broadcast_destinations later releases it
    // together with the entries the library appended.
    auto *known = static_cast<norv::broadcast_destination *>(
        norv::mem_calloc(1, sizeof(norv::broadcast_destination)));
    ASSERT_NE(known, nullptr);
    known->address.in4 = in4("10.255.255.255", 111);
    norv::broadcast_destination *list = known;

    EXPECT_EQ(collect_udp(&list), 1);
    EXPECT_EQ(collect_udp(&list), 0);
    std::vector<std::string> found;
    for (auto *d = list; d != nullptr; d = d->next)
        found.push_back(text_of(d->address));
    EXPECT_EQ(found, (std::vector<std::string>{"10.255.255.255:111", "192.168.1.255:111"}));
    // New entries go to the tail, so the caller's head pointer must not change.
    EXPECT_EQ(list, known);
    norv::free_broadcast_destinations(list);
}

TEST(BroadcastDestinations, FailedInterfaceQueryAddsNothing)
{
    scoped_interfaces fake({interface("10.1.2.3", "255.0.0.0", up_broadcast)}, sys::wsa_enetdown);
    norv::broadcast_destination *list = nullptr;
    // The failure may print a message. It is captured to keep the test output quiet, and its text
    // is not checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(collect_udp(&list), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(list, nullptr);
}

// ---- Runs over one transport ------------------------------------------------

// One subnet in 127/8, so that even a datagram that escaped the tap would
// stay on this machine. The tap redirects or swallows every datagram.
class BroadcastRun : public testing::Test {
protected:
    void SetUp() override
    {
        g_log = &log;
        g_live_results = 0;
        g_results_throw = false;
    }
    // Runs before the fixture's members are destroyed, so the tap and its counters can still be
    // read here.
    void TearDown() override
    {
        EXPECT_EQ(results, nullptr) << "decoded results were not freed";
        EXPECT_EQ(g_live_results.load(), 0);
        EXPECT_EQ(tap.state.opened.load(), tap.state.closed.load()) << "a socket was left open";
        g_log = nullptr;
    }

    // Cycle times are in milliseconds: 1000 and 2000 give a cycle of 1 s and one of 2 s, while
    // 1000 and 1000 give a single cycle. The results pointer is the fixture's and is expected to
    // be null again after the run.
    rpc_status run(const norv::netconfig &entry, int32_t initial, int32_t longest,
                   xdr_filter args_filter = xdr_u_long, void *args = &g_argument)
    {
        return norv::clnt_bcast(test_program, test_version, test_procedure, args_filter, args,
                                string_results, &results, record_answer, initial, longest, "udp",
                                &entry);
    }
    void forward_to(const reply_peer &peer)
    {
        tap.state.redirect = peer.address();
        tap.state.forward = true;
    }

    scoped_interfaces interfaces{{interface("127.1.0.1", "255.255.0.0", up_broadcast)}};
    scoped_tap tap;
    callback_log log;
    char *results = nullptr;
    entry_fixture udp{"udp", norv::tpi_clts, "inet", "udp"};
};

TEST_F(BroadcastRun, RequestsAreBuiltOnceAndResentEveryCycle)
{
    g_interfaces = {interface("127.1.0.1", "255.255.0.0", up_broadcast),
                    interface("127.2.0.9", "255.255.0.0", up_broadcast)};
    const int64_t start = sys::monotonic_ms();
    // Nothing is forwarded in this test, so no answer can come and both cycles run to their end.
    EXPECT_EQ(run(udp.entry, 1000, 2000), RS_TIMED_OUT);
    const int64_t elapsed = since(start);
    EXPECT_GE(elapsed, 2900);  // a 1 s and a 2 s cycle
    EXPECT_LT(elapsed, 30000);

    const auto sent = tap.sent();
    // Two cycles, two destinations and two requests for each make 8. The indexing below needs that
    // number, hence the ASSERT.
    ASSERT_EQ(sent.size(), 8u);
    const char *destinations[] = {"127.1.255.255:111", "127.1.255.255:111", "127.2.255.255:111",
                                  "127.2.255.255:111"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(text_of(sent[i].to), destinations[i]) << i;
        // The comparison covers the whole datagram, so the transaction id must also stay the same
        // from one cycle to the next.
        EXPECT_EQ(sent[i + 4].data, sent[i].data) << "cycle 2 resends datagram " << i;
    }
    EXPECT_EQ(sent[2].data, sent[0].data);
    EXPECT_EQ(sent[3].data, sent[1].data);

    // The checks above show that the other datagrams repeat these two, so decoding the first pair
    // is enough.
    const parsed_call rpcb = parse_call(sent[0].data);
    const parsed_call pmap = parse_call(sent[1].data);
    const std::string host = local_host_name();
    for (const parsed_call *c : {&rpcb, &pmap}) {
        ASSERT_TRUE(c->ok);
        EXPECT_EQ(c->mtype, 0u);
        EXPECT_EQ(c->rpcvers, 2u);
        EXPECT_EQ(c->prog, 100000u);
        EXPECT_EQ(c->proc, 5u);
        EXPECT_EQ(c->cred_flavor, 1u);  // AUTH_SYS
        EXPECT_EQ(c->machine, host);
        EXPECT_EQ(c->uid, 0u);
        EXPECT_EQ(c->gid, 0u);
        EXPECT_EQ(c->gids, std::vector<uint32_t>{0});
        EXPECT_EQ(c->verf_flavor, 0u);
        EXPECT_EQ(c->verf_body, "");
        EXPECT_EQ(c->target_prog, test_program);
        EXPECT_EQ(c->target_vers, test_version);
        EXPECT_EQ(c->target_proc, test_procedure);
        EXPECT_EQ(c->args, std::string("\x11\x22\x33\x44"));
        EXPECT_TRUE(c->rest_empty);
    }
    EXPECT_EQ(rpcb.vers, 3u);
    EXPECT_EQ(pmap.vers, 2u);
    // The two requests use neighbouring ids. The sum is 32-bit, so an id of 0xFFFFFFFF is
    // correctly followed by 0.
    EXPECT_EQ(pmap.xid, rpcb.xid + 1);
}

TEST_F(BroadcastRun, TransportsThatCannotBroadcastSendNothing)
{
    struct row {
        const char *name;
        entry_fixture entry;
        std::vector<sys::interface_record> interfaces;
    };
    const std::vector<sys::interface_record> subnet = {
        interface("127.1.0.1", "255.255.0.0", up_broadcast)};
    const row rows[] = {
        {"IPv6 entry", {"udp6", norv::tpi_clts, "inet6", "udp"}, subnet},
        {"stream entry", {"tcp", norv::tpi_cots_ord, "inet", "tcp"}, subnet},
        {"netid without a socket type", {"nosuch", norv::tpi_clts, "inet", "udp"}, subnet},
        {"only loopback",
         {"udp", norv::tpi_clts, "inet", "udp"},
         {interface("127.0.0.1", "255.0.0.0", sys::iff_up | sys::iff_loopback)}},
        {"no interface", {"udp", norv::tpi_clts, "inet", "udp"}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Replaces the list of the fixture's fake source, which reads it anew at each query.
        g_interfaces = r.interfaces;
        EXPECT_EQ(run(r.entry.entry, 1000, 2000), RS_CANT_BROADCAST);
    }
    // Checked once after the loop. The tap's list is not cleared between rows, so a datagram sent
    // in any row would show up here.
    EXPECT_TRUE(tap.sent().empty());
    EXPECT_TRUE(log.answers.empty());
}

// Answers from the peer, one cycle each; the callback says go on unless the
// row says stop.
TEST_F(BroadcastRun, AnswersReachTheCallbackOnlyWhenAcceptedAndWellFormed)
{
    using replies = std::vector<timed_reply>;
    struct row {
        const char *name;
        std::function<replies(const parsed_call &)> rpcb;  // answers to the rpcbind request
        std::function<replies(const parsed_call &)> pmap;  // answers to the portmapper request
        // Most rows that expect no answer set this to 1. Should the bad reply reach the callback
        // after all, the run would also end with success, and the status check would fail along
        // with the list.
        norv_bool verdict;
        rpc_status status;
        std::vector<std::string> answers;
    };
    auto none = [](const parsed_call &) { return replies{}; };
    auto rpcb_ok = [](const parsed_call &c) {
        // The last two numbers of a universal address are the high and low byte of the port: 4 *
        // 256 + 1 = 1025.
        return replies{{0, rpcb_success(c.xid, "127.0.0.1.4.1", "from rpcbind")}};
    };
    auto pmap_ok = [](const parsed_call &c) {
        return replies{{0, pmap_success(c.xid, 2049, "from portmapper")}};
    };
    // 1100 digits and the six characters of ".0.111" make 1106, beyond the 1023 characters
    // accepted.
    const std::string long_uaddr = std::string(1100, '1') + ".0.111";
    const row rows[] = {
        {"rpcbind answer names the server by its universal address",
         rpcb_ok,
         none,
         0,
         RS_TIMED_OUT,
         {"from rpcbind@127.0.0.1:1025/udp"}},
        {"portmapper answer names the sender with the program's port",
         none,
         pmap_ok,
         0,
         RS_TIMED_OUT,
         {"from portmapper@127.0.0.1:2049/udp"}},
        {"both answer",
         rpcb_ok,
         pmap_ok,
         0,
         RS_TIMED_OUT,
         {"from rpcbind@127.0.0.1:1025/udp", "from portmapper@127.0.0.1:2049/udp"}},
        {"callback stops at the first answer",
         rpcb_ok,
         pmap_ok,
         1,
         RS_SUCCESS,
         {"from rpcbind@127.0.0.1:1025/udp"}},
        {"foreign transaction id",
         [](const parsed_call &c) {
             // Flipping the top bit gives an id that belongs to neither request, since the other
             // request's id differs by just 1.
             return replies{{0, rpcb_success(c.xid ^ 0x80000000u, "127.0.0.1.4.1", "stray")}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"denied",
         [](const parsed_call &c) {
             return replies{{0, denied_auth(c.xid)}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"program unavailable",
         [](const parsed_call &c) {
             return replies{{0, accepted(c.xid, 1)}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"three bytes",
         [](const parsed_call &) {
             // Shorter than the 4-byte transaction id, so not even the id can be read.
             return replies{{0, bytes{1, 2, 3}}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"cut short",
         [](const parsed_call &c) {
             bytes b = rpcb_success(c.xid, "127.0.0.1.4.1", "cut short");
             // The encoded string is 16 bytes: a length word, 9 characters and 3 of padding.
             // Removing 5 bytes takes the padding and the last 2 characters, while both length
             // fields still promise the full size.
             b.resize(b.size() - 5);
             return replies{{0, b}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"results length beyond the datagram",
         none,
         [](const parsed_call &c) {
             wire_writer forged;  // a huge results length, then a string running past the end
             // The string claims 256 characters but 4 bytes follow, so decoding must stop at the
             // real end of the datagram whatever the results length says.
             forged.u32(2049).u32(0xFFFFFFF0u).u32(256).u32(0x41414141u);
             return replies{{0, append(accepted(c.xid, 0), forged.out)}};
         },
         1,
         RS_TIMED_OUT,
         {}},
        {"address text longer than 1023 characters",
         [long_uaddr](const parsed_call &c) {
             return replies{{0, rpcb_success(c.xid, long_uaddr, "long")}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"portmapper port above 65535 (74536 is 9000 cut to 16 bits)",
         none,
         [](const parsed_call &c) {
             return replies{{0, pmap_success(c.xid, 74536, "too far")}};
         },
         1,
         RS_TIMED_OUT,
         {}},
        {"address text that is no address",
         [](const parsed_call &c) {
             return replies{{0, rpcb_success(c.xid, "nowhere", "x")}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"address text naming a host, which is never looked up",
         [](const parsed_call &c) {
             // If the host part were resolved, this would be a usable address with port 1025 and
             // the callback would be reached.
             return replies{{0, rpcb_success(c.xid, "localhost.4.1", "x")}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"a call instead of a reply",
         [](const parsed_call &c) {
             bytes b = rpcb_success(c.xid, "127.0.0.1.4.1", "call");
             // The message type is the second word, bytes 4 to 7, and big-endian, so byte 7 holds
             // its value.
             b[7] = 0;  // message type CALL
             return replies{{0, b}};
         },
         none,
         1,
         RS_TIMED_OUT,
         {}},
        {"a passed-over answer does not end the wait",
         [](const parsed_call &c) {
             return replies{{0, denied_auth(c.xid)},
                            {0, rpcb_success(c.xid, "127.0.0.1.4.1", "after")}};
         },
         none,
         0,
         RS_TIMED_OUT,
         {"after@127.0.0.1:1025/udp"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        log.answers.clear();
        log.verdict = r.verdict;
        // Each row has a peer of its own, joined at the end of the row, so the lambda may hold the
        // row by reference.
        reply_peer peer([&r](const parsed_call &c) {
            if (is_rpcbind(c))
                return r.rpcb(c);
            if (is_portmapper(c))
                return r.pmap(c);
            return replies{};
        });
        forward_to(peer);
        EXPECT_EQ(run(udp.entry, 1000, 1000), r.status);
        EXPECT_EQ(answer_servers(log.answers), r.answers);
        EXPECT_EQ(results, nullptr);
    }
}

// Answers that keep coming, slowly or as fast as the peer can send them,
// for far longer than the cycle: the cycle still ends at its deadline.
TEST_F(BroadcastRun, AnswersNeverExtendTheCycle)
{
    struct row {
        const char *name;
        int interval_ms;
        int count;  // answers sent over about 6 s
    };
    // Both rows offer answers for about 6 s, 24 * 250 ms and 6000 * 1 ms, against a cycle of 1 s.
    const row rows[] = {{"drip", 250, 24}, {"flood", 1, 6000}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        log.answers.clear();
        tap.state.sent.clear();
        reply_peer peer([&r](const parsed_call &c) {
            std::vector<timed_reply> out;
            if (is_rpcbind(c)) {
                for (int i = 0; i < r.count; ++i)
                    out.push_back({r.interval_ms, rpcb_success(c.xid, "127.0.0.1.0.111", "tick")});
            }
            return out;
        });
        forward_to(peer);
        const int64_t start = sys::monotonic_ms();
        EXPECT_EQ(run(udp.entry, 1000, 1000), RS_TIMED_OUT);
        const int64_t elapsed = since(start);
        EXPECT_GE(elapsed, 900);
        // Lies between the 1 s the cycle should take and the 6 s the answers would last, which
        // leaves room for a slow machine. The answer count below confirms that the stream was cut
        // off.
        EXPECT_LT(elapsed, 4500) << "the answers held the cycle open";
        EXPECT_GE(log.answers.size(), 1u);
        EXPECT_LT(log.answers.size(), static_cast<size_t>(r.count));
        EXPECT_EQ(tap.sent().size(), 2u);
    }
}

// Datagrams that are no answer of this run, each sent before the real
// answer of every cycle: none ends a cycle, none reaches the callback, and
// the real answers are all collected.
TEST_F(BroadcastRun, StraysAreDroppedAndTheCyclesRunTheirTime)
{
    reply_peer peer([](const parsed_call &c) {
        std::vector<timed_reply> out;
        if (!is_rpcbind(c))
            return out;
        // Begins as a valid answer with the right id and is then filled up with zeros, so its size
        // is the one thing that rules it out.
        bytes oversized = rpcb_success(c.xid, "127.0.0.1.4.1", "oversized");
        oversized.resize(12000);  // beyond the 8800-byte receive buffer
        bytes oversized_stray = oversized;
        // Changes the top byte of the transaction id, which makes the oversized datagram a foreign
        // one as well.
        oversized_stray[0] ^= 0x80;
        bytes undecodable = accepted(c.xid, 0);
        // Leaves 22 of the 24 header bytes, so the id matches but the accept status is cut in
        // half.
        undecodable.resize(undecodable.size() - 2);
        out.push_back({0, rpcb_success(c.xid ^ 0x5A5A5A5Au, "127.0.0.1.4.1", "stray")});
        out.push_back({0, bytes{1, 2, 3}});
        // An empty datagram makes the receive return 0, which must be taken neither for an error
        // nor for the end of input.
        out.push_back({0, bytes{}});
        out.push_back({0, oversized_stray});
        out.push_back({0, oversized});
        out.push_back({0, undecodable});
        // The delay puts the real answer clearly behind the strays: it is collected only if none
        // of them ended the cycle.
        out.push_back({100, rpcb_success(c.xid, "127.0.0.1.4.1", "real")});
        return out;
    });
    forward_to(peer);
    const int64_t start = sys::monotonic_ms();
    EXPECT_EQ(run(udp.entry, 1000, 2000), RS_TIMED_OUT);
    const int64_t elapsed = since(start);
    EXPECT_GE(elapsed, 2900);  // both cycles ran their whole time
    EXPECT_LT(elapsed, 30000);
    EXPECT_EQ(tap.sent().size(), 4u);
    EXPECT_EQ(answer_servers(log.answers),
              (std::vector<std::string>{"real@127.0.0.1:1025/udp", "real@127.0.0.1:1025/udp"}));
}

TEST_F(BroadcastRun, FaultsInCallerCodeEndTheRunAndEverythingIsReleased)
{
    struct row {
        const char *name;
        bool callback_throws;
        bool results_throw;
        size_t answers;
    };
    // A throwing callback has already logged its answer, hence 1. A throwing results filter stops
    // the decoding before the callback is reached, hence 0.
    const row rows[] = {
        {"callback", true, false, 1},
        {"results filter", false, true, 0},
    };
    reply_peer peer([](const parsed_call &c) {
        return std::vector<timed_reply>{{0, rpcb_success(c.xid, "127.0.0.1.4.1", "boom")}};
    });
    forward_to(peer);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        log.answers.clear();
        log.throw_on_answer = r.callback_throws;
        g_results_throw = r.results_throw;
        tap.state.sent.clear();
        // Starts with a value the test does not expect, so a run that throws instead of returning
        // cannot pass the status check.
        rpc_status status = RS_SUCCESS;
        EXPECT_NO_THROW(status = run(udp.entry, 1000, 2000));
        EXPECT_EQ(status, RS_TIMED_OUT);
        EXPECT_EQ(log.answers.size(), r.answers);
        EXPECT_EQ(tap.sent().size(), 2u) << "the second cycle must not run";
        EXPECT_EQ(results, nullptr);
        EXPECT_EQ(g_live_results.load(), 0);
    }
    g_results_throw = false;
}

norv_bool NORV_CALL refusing_args(xdr_stream *, void *) { return 0; }
norv_bool NORV_CALL throwing_args(xdr_stream *, void *) { throw std::runtime_error("args fault"); }
// Tries to encode 9000 bytes, more than a request can hold. The buffer is local, which is enough
// because the filter uses it while it runs and not later.
norv_bool NORV_CALL oversized_args(xdr_stream *stream, void *)
{
    std::vector<uint8_t> big(9000, 0xAB);
    return norv::xdr_fixed_opaque(stream, big.data(), static_cast<uint32_t>(big.size()));
}

TEST_F(BroadcastRun, ArgumentsThatCannotBeEncodedSendNothing)
{
    for (xdr_filter filter : {refusing_args, throwing_args, oversized_args}) {
        rpc_status status = RS_SUCCESS;
        // The argument pointer can be null because none of these filters looks at it.
        EXPECT_NO_THROW(status = run(udp.entry, 1000, 2000, filter, nullptr));
        EXPECT_EQ(status, RS_CANT_ENCODE_ARGS);
    }
    EXPECT_TRUE(tap.sent().empty());
}

TEST_F(BroadcastRun, RefusedSendsArePrintedAndTheCyclesGoOn)
{
    g_interfaces = {interface("127.1.0.1", "255.255.0.0", up_broadcast),
                    interface("127.2.0.9", "255.255.0.0", up_broadcast)};
    struct row {
        const char *name;
        std::function<int(const parsed_call &, int)> fault;
        const char *printed;
        size_t attempts;  // sends tried in one cycle over two destinations
    };
    // With two destinations each message is printed twice, without a line break between. A refused
    // rpcbind request skips its partner, which leaves one attempt per destination, 2 in all; a
    // short portmapper request comes after a good rpcbind one, which makes 4.
    const row rows[] = {
        {"rpcbind request refused: its portmapper request is skipped",
         [](const parsed_call &c, int n) { return is_rpcbind(c) ? -1 : n; },
         "clnt_bcast: cannot sendbroadcast packetclnt_bcast: cannot sendbroadcast packet", 2},
        {"portmapper request sent short",
         [](const parsed_call &c, int n) { return is_portmapper(c) ? n - 1 : n; },
         "clnt_bcast: Cannot send broadcast packetclnt_bcast: Cannot send broadcast packet", 4},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tap.state.sent.clear();
        tap.state.send_fault = r.fault;
        testing::internal::CaptureStdout();
        const rpc_status status = run(udp.entry, 1000, 1000);
        const std::string printed = testing::internal::GetCapturedStdout();
        // The cycle still waits for answers, and its time-out is the last status.
        EXPECT_EQ(status, RS_TIMED_OUT);
        EXPECT_EQ(printed, r.printed);
        EXPECT_EQ(tap.sent().size(), r.attempts);
    }
}

TEST_F(BroadcastRun, WaitAndReceiveFailures)
{
    struct row {
        const char *name;
        std::function<int(sys::socket_t, int)> wait;
        std::function<int()> recv;
        rpc_status status;
        size_t sent;  // over a 1 s and a 2 s cycle
        const char *printed;
    };
    // Shared with the first row's lambda, which fails just its first wait. It is set back to 0
    // before each row.
    int calls = 0;
    // The sent count tells what a failure ends. 4 means that both cycles sent their two requests;
    // 2 means that the broadcast stopped in the first. A failed receive ends its own cycle, so its
    // message appears once for each of the two.
    const row rows[] = {
        {"interrupted wait is resumed",
         [&calls](sys::socket_t s, int ms) {
             if (calls++ == 0) {
                 sys::set_last_socket_error(sys::wsa_eintr);
                 return -1;
             }
             return sys::default_calls().wait_readable(s, ms);
         },
         nullptr, RS_TIMED_OUT, 4, ""},
        {"failed wait ends the broadcast",
         [](sys::socket_t, int) {
             sys::set_last_socket_error(sys::wsa_enotsock);
             return -1;
         },
         nullptr, RS_CANT_RECV, 2, ""},
        {"failed receive ends the cycle", [](sys::socket_t, int) { return 1; },
         [] { return sys::wsa_econnreset; }, RS_CANT_RECV, 4,
         "clnt_bcast: Cannot receive reply to broadcast"
         "clnt_bcast: Cannot receive reply to broadcast"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        calls = 0;
        tap.state.sent.clear();
        tap.state.wait_override = r.wait;
        // An empty function clears the fault of an earlier row, and the tap then receives
        // normally.
        tap.state.recv_fault = r.recv;
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(udp.entry, 1000, 2000), r.status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed);
        EXPECT_EQ(tap.sent().size(), r.sent);
    }
}

TEST_F(BroadcastRun, EveryAllocationFailureIsCleanedUp)
{
    // Fail the n-th allocation of a run for every n until a run goes through.
    rpc_status status = RS_SUCCESS;
    int n = 1;
    for (; n < 200; ++n) {
        norv::mem_set_failure(static_cast<uint64_t>(n), false);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Zero cycle times keep each of the many runs short. A run that meets no failure still
        // ends with a time out, as nothing answers.
        status = run(udp.entry, 0, 0);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        norv::mem_set_failure(0, false);
        // Reached once n is larger than the number of allocations a run makes, so the failure
        // never strikes. The final status check catches the case where 200 is reached first.
        if (status == RS_TIMED_OUT)
            break;
        EXPECT_TRUE(status == RS_SYSTEM_ERROR || status == RS_CANT_BROADCAST)
            << n << ": " << status;
        // Checked for each n, so a leaked socket is reported with the allocation whose failure
        // caused it.
        EXPECT_EQ(tap.state.opened.load(), tap.state.closed.load()) << n;
    }
    EXPECT_EQ(status, RS_TIMED_OUT);
    // Without this the test would also pass if the injected failures had no effect and the very
    // first run went through.
    EXPECT_GT(n, 3);
}

TEST(SetBroadcastOption, ByFamily)
{
    sys::socket_t s4 = sys::open_socket(sys::af_inet, sys::sock_dgram, sys::ipproto_udp);
    ASSERT_NE(s4, sys::invalid_socket);
    norv::broadcast_destination d{};
    EXPECT_EQ(norv::set_broadcast_option(sys::af_inet, s4, &d), 0);
    sys::close_socket(s4);
    // The closed socket's number is used on purpose, to get a failure from the option call.
    EXPECT_EQ(norv::set_broadcast_option(sys::af_inet, s4, &d), -1) << "closed socket";

    sys::socket_t s6 = sys::open_socket(sys::af_inet6, sys::sock_dgram, sys::ipproto_udp);
    // A host without IPv6 cannot run the rest, so the test is marked as skipped; the IPv4 part has
    // been checked by then.
    if (s6 == sys::invalid_socket)
        GTEST_SKIP() << "no IPv6 datagram socket on this host";
    d.if_index = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(norv::set_broadcast_option(sys::af_inet6, s6, &d), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "set v6 multicast if to 0\n");
    sys::close_socket(s6);
}

// ---- The adapter and the class walk -------------------------------------------

std::vector<std::string> g_adapter_calls;
// Copies just the size of an IPv4 address, because that is all the pointer's type promises. It
// returns 1, so the test can see the callback's verdict come back through the adapter.
norv_bool NORV_CALL stored_callback(void *results, const struct sockaddr_in *server)
{
    sys::sockaddr_any a{};
    std::memcpy(&a, server, sizeof(sys::sockaddr_in4));
    g_adapter_calls.push_back(result_text(results) + "@" + text_of(a));
    return 1;
}

TEST(BroadcastUdpAdapter, PassesOnlyUdpAnswersToTheStoredCallback)
{
    struct row {
        const char *netid;
        norv_broadcast_result stored;
        norv_bool expected;
        size_t calls;
    };
    // The netid must be exactly "udp": neither a longer name nor another case is let through.
    // Without a stored callback the adapter returns 0, which means go on.
    const row rows[] = {
        {"udp", stored_callback, 1, 1},
        {"udp6", stored_callback, 0, 0},
        {"UDP", stored_callback, 0, 0},
        {"udp", nullptr, 0, 0},
    };
    char text[] = "answer";
    char *results = text;
    sys::sockaddr_any server{};
    server.in4 = in4("10.0.0.5", 2049);
    net_address address{sizeof server, sizeof server, server.bytes};
    for (const row &r : rows) {
        SCOPED_TRACE(r.netid);
        g_adapter_calls.clear();
        *norv::get_broadcast_callback() = r.stored;
        entry_fixture entry(r.netid, norv::tpi_clts, "inet", "udp");
        EXPECT_EQ(norv::broadcast_udp_adapter(&results, &address, &entry.entry), r.expected);
        // Stops the test on a wrong count, so the element access below never reads from an empty
        // list.
        ASSERT_EQ(g_adapter_calls.size(), r.calls);
        if (r.calls == 1) {
            EXPECT_EQ(g_adapter_calls[0], "answer@10.0.0.5:2049");
        }
    }
    *norv::get_broadcast_callback() = nullptr;
}

// Accepts the first answer of a walk and no later one.
norv_bool accept_first(void *results, net_address *server, const norv::netconfig *entry)
{
    // Must be read before record_answer, which adds to the same list. That function's own verdict
    // is ignored.
    const bool first = g_log->answers.empty();
    record_answer(results, server, entry);
    return first ? 1 : 0;
}

class BroadcastOverClass : public BroadcastRun {};

TEST_F(BroadcastOverClass, StatusOfTheWalk)
{
    const char *udp_line = "udp tpi_clts v inet udp - -\n";
    const char *udp6_line = "udp6 tpi_clts v inet6 udp - -\n";
    const char *tcp_line = "tcp tpi_cots_ord v inet tcp - -\n";
    struct row {
        const char *name;
        std::string content;
        rpc_status status;
        size_t answers;
    };
    // Transports that cannot broadcast do not spoil a success, whether they come before or after
    // it. With udp listed twice, the second answer is turned down and that run times out, yet the
    // walk still reports success.
    const row rows[] = {
        {"udp before udp6", std::string(udp_line) + udp6_line, RS_SUCCESS, 1},
        {"udp6 before udp", std::string(udp6_line) + udp_line, RS_SUCCESS, 1},
        {"a later transport's time-out keeps the success", std::string(udp_line) + udp_line,
         RS_SUCCESS, 2},
        {"only udp6", udp6_line, RS_CANT_BROADCAST, 0},
        {"no datagram transport", tcp_line, RS_CANT_BROADCAST, 0},
    };
    // Answers rpcbind requests alone, so each udp entry brings exactly one answer per cycle.
    reply_peer peer([](const parsed_call &c) {
        std::vector<timed_reply> out;
        if (is_rpcbind(c))
            out.push_back({0, rpcb_success(c.xid, "127.0.0.1.4.1", "walk")});
        return out;
    });
    forward_to(peer);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        log.answers.clear();
        norv_test::netconfig_file file(r.content);
        EXPECT_EQ(norv::broadcast_over_class(test_program, test_version, test_procedure, xdr_u_long,
                                             &g_argument, string_results, &results, accept_first,
                                             1000, 1000, "udp"),
                  r.status);
        EXPECT_EQ(log.answers.size(), r.answers);
    }
    // An unknown class name has a status of its own, apart from the RS_CANT_BROADCAST of a class
    // without a usable transport.
    EXPECT_EQ(norv::broadcast_over_class(test_program, test_version, test_procedure, xdr_u_long,
                                         &g_argument, string_results, &results, accept_first, 1000,
                                         1000, "bogus"),
              RS_UNKNOWN_PROTO);
}

norv_bool NORV_CALL throwing_callback(void *, const struct sockaddr_in *)
{
    throw std::runtime_error("host callback fault");
}

TEST_F(BroadcastOverClass, NoFaultCrossesTheExportedCall)
{
    // A single udp entry keeps the walk to one transport, so the datagram count at the end speaks
    // for one run.
    norv_test::netconfig_file file("udp tpi_clts v inet udp - -\n");
    reply_peer peer([](const parsed_call &c) {
        std::vector<timed_reply> out;
        if (is_rpcbind(c))
            out.push_back({0, rpcb_success(c.xid, "127.0.0.1.4.1", "exported")});
        return out;
    });
    forward_to(peer);
    rpc_status status = RS_SUCCESS;
    const int64_t start = sys::monotonic_ms();
    // The exported call takes no cycle times, so the run uses the library's own. The exception
    // thrown by the callback has to be caught before it reaches this caller.
    EXPECT_NO_THROW(status = norv_clnt_broadcast(test_program, test_version, test_procedure,
                                                 xdr_u_long, &g_argument, string_results, &results,
                                                 throwing_callback));
    EXPECT_EQ(status, RS_TIMED_OUT);
    EXPECT_LT(since(start), 4000) << "the fault must end the cycles at once";
    // One destination and two requests: nothing was sent again after the exception.
    EXPECT_EQ(tap.sent().size(), 2u);
}

}  // namespace
