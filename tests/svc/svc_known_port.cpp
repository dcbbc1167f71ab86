// A server on a known port, registered with nothing: it runs while every
// packet to port 111 is dropped (the harness fails the run if one is sent),
// and callers that know the port reach it over each transport.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "frame/sys.h"
#include "norv_svc.h"
#include "support/peers.h"

namespace {

constexpr uint32_t prog = 0x20007003;
// Fixed in advance so that callers need no lookup. One number serves all four netids, so it must
// be free for each of them on the test machine.
constexpr uint16_t known_port = 7410;

// Procedure 1 takes an int and returns it plus one; any other procedure is answered with
// PROC_UNAVAIL.
void NORV_CALL add_one(norv_svc_call *call, void *)
{
    int32_t value = 0;
    if (norv_svc_procedure(call) != 1) {
        norv_svc_error(call, PROC_UNAVAIL);
        return;
    }
    // No reply is sent here when decoding fails, because the library answers by itself: the
    // "arguments" case below expects that answer from this very dispatch.
    if (!norv_svc_get_args(call, xdr_int, &value))
        return;
    value += 1;
    norv_svc_reply(call, xdr_int, &value);
}

TEST(KnownPort, ServesWithoutTheBindingService)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    norv_svc *svc = norv_svc_create();
    for (const char *netid : {"tcp", "udp", "tcp6", "udp6"})
        ASSERT_EQ(norv_svc_listen(svc, netid, nullptr, known_port), known_port)
            << norv_svc_last_error();
    // Flags of 0 leave out NORV_SVC_RPCBIND, which keeps the server from contacting port 111.
    ASSERT_EQ(norv_svc_register(svc, prog, 1, add_one, nullptr, 0), 0);
    std::thread runner([svc] { EXPECT_EQ(norv_svc_run(svc), 0); });
    // The host is a reference to a string in p, which stays alive for the whole test.
    struct target {
        const std::string &host;
        const char *nettype;
        const char *netid;
    };
    for (const target &t : {target{p.host, "tcp", "tcp"}, target{p.host, "udp", "udp"},
                            target{p.host6, "tcp", "tcp6"}, target{p.host6, "udp", "udp6"}}) {
        norv_timeval timeout = {10, 0};
        client_handle *c =
            norv_clnt_create_addr(t.host.c_str(), known_port, prog, 1, t.nettype, &timeout);
        ASSERT_NE(c, nullptr) << t.netid;
        EXPECT_STREQ(c->netid, t.netid);
        int32_t in = 41, out = 0;
        EXPECT_EQ(c->ops->call(c, 1, xdr_int, &in, xdr_int, &out, timeout), RS_SUCCESS) << t.netid;
        EXPECT_EQ(out, 42);
        c->ops->destroy(c);
    }
    norv_svc_stop(svc);
    runner.join();
    norv_svc_destroy(svc);
}

// The server's own answers, over raw UDP and TCP to another known port, so
// that the wire check sees each kind of reply the server makes by itself.
// The calls here are broken on purpose; the wire check decodes only the
// replies from this port.
namespace sys = norv::sys;
constexpr uint16_t answers_port = 7411;

// Reads big-endian words: the bytes 00 00 00 2A become 42. A tail shorter than four bytes is
// dropped, so 10 bytes give two words.
std::vector<uint32_t> words_of(const uint8_t *data, int length)
{
    std::vector<uint32_t> words;
    for (int i = 0; i + 4 <= length; i += 4)
        words.push_back((uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) |
                        (uint32_t{data[i + 2]} << 8) | data[i + 3]);
    return words;
}

// The inverse of words_of, highest byte first: 0x80000028 becomes 80 00 00 28.
std::vector<uint8_t> bytes_of(const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(w >> shift));
    return out;
}

TEST(KnownPort, AnswersWhatNoDispatchCan)
{
    NORV_REQUIRE_PEERS();
    norv_svc *svc = norv_svc_create();
    ASSERT_EQ(norv_svc_listen(svc, "udp", "127.0.0.1", answers_port), answers_port);
    ASSERT_EQ(norv_svc_listen(svc, "tcp", "127.0.0.1", answers_port), answers_port);
    ASSERT_EQ(norv_svc_register(svc, prog, 1, add_one, nullptr, 0), 0);
    // Versions 1 and 3 leave a gap at 2. The "version" case calls into that gap and must be told
    // the range 1 to 3, although 2 lies inside it.
    ASSERT_EQ(norv_svc_register(svc, prog, 3, add_one, nullptr, 0), 0);
    std::thread runner([svc] { norv_svc_run(svc); });
    // The xid is left out of both lists because it changes with each exchange; the loop puts the
    // same one in front of the call and of the expected reply.
    struct exchange {
        const char *name;
        std::vector<uint32_t> call;   // after the xid
        std::vector<uint32_t> reply;  // after the xid
    };
    // Call words: message type 0, RPC version, program, version, procedure, then flavor and length
    // of the credential and of the verifier, then arguments. A reply starts with 1, then 0 for
    // accepted or 1 for denied. An accepted one goes on with an empty verifier and a status, so
    // {1, 0, 0, 0, 2, 1, 3} is a version mismatch with its range. "arguments" stops before the int
    // that add_one decodes; "credential" claims flavor 1 with a body of only 4 bytes.
    const std::vector<exchange> cases = {
        {"rpc version", {0, 3, prog, 1, 1, 0, 0, 0, 0}, {1, 1, 0, 2, 2}},
        {"program", {0, 2, prog + 9, 1, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 1}},
        {"version", {0, 2, prog, 2, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 2, 1, 3}},
        {"procedure", {0, 2, prog, 1, 7, 0, 0, 0, 0}, {1, 0, 0, 0, 3}},
        {"arguments", {0, 2, prog, 1, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 4}},
        {"credential", {0, 2, prog, 1, 1, 1, 4, 0, 0, 0}, {1, 1, 1, 1}},
        {"success", {0, 2, prog, 3, 1, 0, 0, 0, 0, 41}, {1, 0, 0, 0, 0, 42}},
    };
    // One socket per type carries all seven cases, so the TCP connection has to survive every
    // refused call before "success" is sent last.
    for (int type : {sys::sock_dgram, sys::sock_stream}) {
        sys::socket_t s = sys::open_socket(
            sys::af_inet, type, type == sys::sock_dgram ? sys::ipproto_udp : sys::ipproto_tcp);
        sys::sockaddr_any to{};
        to.in4.family = sys::af_inet;
        to.in4.port = sys::host_to_net16(answers_port);
        to.in4.addr[0] = 127;
        to.in4.addr[3] = 1;
        ASSERT_EQ(sys::calls().connect(s, &to.in4, sizeof to.in4), 0);
        // Incremented before use, so the first call carries 0x5A000001. A reply belonging to an
        // earlier case would differ in its first word and fail the comparison.
        uint32_t xid = 0x5A000000;
        for (const exchange &e : cases) {
            SCOPED_TRACE(e.name);
            std::vector<uint32_t> call = {++xid};
            call.insert(call.end(), e.call.begin(), e.call.end());
            std::vector<uint8_t> message = bytes_of(call);
            if (type == sys::sock_stream) {
                // TCP needs a record mark: the top bit says last fragment, the rest is the length.
                // A call of 10 words is 40 bytes, so the mark is 0x80000028.
                uint32_t mark = 0x80000000u | uint32_t(message.size());
                std::vector<uint8_t> framed = bytes_of({mark});
                framed.insert(framed.end(), message.begin(), message.end());
                message.swap(framed);
            }
            ASSERT_EQ(sys::calls().send(s, message.data(), int(message.size())),
                      int(message.size()));
            // Ample room: the longest reply, for "version", is 8 words, or 36 bytes with the
            // record mark.
            uint8_t reply[256];
            ASSERT_EQ(sys::calls().wait_readable(s, 10000), 1);
            int got = sys::calls().recv(s, reply, sizeof reply);
            ASSERT_GT(got, 0);
            std::vector<uint32_t> words = words_of(reply, got);
            if (type == sys::sock_stream)
                words.erase(words.begin());  // the record mark
            std::vector<uint32_t> expected = {xid};
            expected.insert(expected.end(), e.reply.begin(), e.reply.end());
            EXPECT_EQ(words, expected);
        }
        sys::close_socket(s);
    }
    // Stop makes the runner return, and only after the join may the server be destroyed.
    norv_svc_stop(svc);
    runner.join();
    norv_svc_destroy(svc);
}

}  // namespace
