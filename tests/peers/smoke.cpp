// Smoke test of the test peers, run by the harness in both forms and, in the
// Windows build, under Wine inside the namespace: a portmapper GETPORT and an
// ECHO, each a few lines of raw UDP, and in the two-namespace form a
// broadcast PMAPPROC_CALLIT. It does not use the library.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_handle = SOCKET;
// Winsock sockets are not C runtime descriptors, so each platform needs its own closing call;
// exchange closes through this one name.
static void close_handle(socket_handle s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
using socket_handle = int;
static void close_handle(socket_handle s) { close(s); }
#endif

namespace {

int failures = 0;
int passes = 0;

void expect(bool ok, const std::string &what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    // A failed check does not stop the run; the two counters feed the summary line and the exit
    // status.
    ok ? ++passes : ++failures;
}

const char *env(const char *name)
{
    const char *v = std::getenv(name);
    // An unset variable and an empty one look the same to main, which then needs no null checks.
    return v != nullptr ? v : "";
}

// Appends in big-endian order, as XDR requires: 111 goes out as 00 00 00 6F.
void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t get32(const std::vector<uint8_t> &in, size_t at)
{
    // A read past the end gives 0xFFFFFFFF, which is also a possible word. Callers therefore
    // compare with something it cannot equal, such as a 16-bit port, or treat it as failure as
    // string_at does.
    if (at + 4 > in.size())
        return 0xFFFFFFFFu;
    return (uint32_t(in[at]) << 24) | (uint32_t(in[at + 1]) << 16) | (uint32_t(in[at + 2]) << 8) |
           in[at + 3];
}

// XDR string form: length, bytes, zeros up to a multiple of four. The padding goes by the size of
// the whole buffer, so out must already be a multiple of four long. A 21-byte text takes 4 + 21 +
// 3 = 28 bytes.
void put_string(std::vector<uint8_t> &out, const std::string &s)
{
    put32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    while (out.size() % 4 != 0)
        out.push_back(0);
}

std::vector<uint8_t> call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc,
                          const std::vector<uint8_t> &args)
{
    std::vector<uint8_t> m;
    // The second word 0 marks a call and 2 is the RPC version. The last four zeros are an empty
    // credential and an empty verifier, each a flavor and a length, which makes a 40-byte header.
    // args must already be XDR encoded.
    for (uint32_t v : {xid, 0u, 2u, prog, vers, proc, 0u, 0u, 0u, 0u})
        put32(m, v);
    m.insert(m.end(), args.begin(), args.end());
    return m;
}

// The results of an accepted SUCCESS reply with this xid (a fixed 24-byte
// header, since the peers answer with an empty verifier), or nothing.
bool results_of(const std::vector<uint8_t> &reply, uint32_t xid, std::vector<uint8_t> &results)
{
    // Word 4 is 1 for a reply, word 8 is 0 for accepted, word 16 is the verifier length and word
    // 20 is 0 for SUCCESS. A verifier with a body would push the status beyond byte 20, so its
    // length has to be zero.
    if (reply.size() < 24 || get32(reply, 0) != xid || get32(reply, 4) != 1 ||
        get32(reply, 8) != 0 || get32(reply, 16) != 0 || get32(reply, 20) != 0)
        return false;
    // Reached only on success; otherwise results keeps what an earlier exchange left there, so
    // callers test the return value first.
    results.assign(reply.begin() + 24, reply.end());
    return true;
}

// Sends one datagram and waits up to 3 s for the reply with the same xid.
bool exchange(int family, const char *host, uint16_t port, const std::vector<uint8_t> &request,
              std::vector<uint8_t> &results, bool broadcast = false, std::string *sender = nullptr)
{
    sockaddr_storage to{};
    socklen_t to_len;
    if (family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        // Only numeric addresses are accepted, and a bad one is refused before there is a socket
        // to close.
        if (inet_pton(AF_INET, host, &a->sin_addr) != 1)
            return false;
        to_len = sizeof(sockaddr_in);
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (inet_pton(AF_INET6, host, &a->sin6_addr) != 1)
            return false;
        to_len = sizeof(sockaddr_in6);
    }
    socket_handle s = socket(family, SOCK_DGRAM, IPPROTO_UDP);
#ifdef _WIN32
    if (s == INVALID_SOCKET)
        return false;
    // Winsock takes the receive timeout as a DWORD in milliseconds, where POSIX takes a timeval.
    DWORD wait_ms = 3000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&wait_ms),
               sizeof wait_ms);
#else
    if (s < 0)
        return false;
    timeval wait{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
#endif
    // Without this option the system refuses to send to a broadcast address.
    if (broadcast) {
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
    }
    bool ok = false;
    if (sendto(s, reinterpret_cast<const char *>(request.data()), static_cast<int>(request.size()),
               0, reinterpret_cast<sockaddr *>(&to), to_len) == static_cast<int>(request.size())) {
        // Up to four datagrams are read, so a stray one with another xid does not end the wait.
        // The timeout applies to each receive, and the request is not sent again.
        for (int tries = 0; tries < 4 && !ok; ++tries) {
            std::vector<uint8_t> reply(65536);
            sockaddr_storage from{};
            socklen_t from_len = sizeof from;
            int n =
                recvfrom(s, reinterpret_cast<char *>(reply.data()), static_cast<int>(reply.size()),
                         0, reinterpret_cast<sockaddr *>(&from), &from_len);
            if (n < 0)
                break;
            // Cuts the buffer to the bytes received, so the length checks in results_of and get32
            // do not take the zero filler for data.
            reply.resize(static_cast<size_t>(n));
            ok = results_of(reply, get32(request, 0), results);
            if (ok && sender != nullptr && from.ss_family == AF_INET) {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&from)->sin_addr, text,
                          sizeof text);
                *sender = text;
            }
        }
    }
    close_handle(s);
    return ok;
}

std::string string_at(const std::vector<uint8_t> &in, size_t at)
{
    uint32_t n = get32(in, at);
    // A text running past the end gives a placeholder, which differs from the text main sent and
    // so fails its comparison.
    if (n == 0xFFFFFFFFu || at + 4 + n > in.size())
        return "<undecodable>";
    return std::string(in.begin() + static_cast<long>(at) + 4,
                       in.begin() + static_cast<long>(at + 4 + n));
}

}  // namespace

int main()
{
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 1;
#endif
    // An unset variable parses as 0 here and for the port below, so one test catches both.
    const uint32_t prog = static_cast<uint32_t>(std::strtoul(env("NORV_TEST_PROG"), nullptr, 10));
    const uint16_t udp_port = static_cast<uint16_t>(std::atoi(env("NORV_TEST_PORT_UDP")));
    const char *host = env("NORV_TEST_HOST");
    const char *host6 = env("NORV_TEST_HOST6");
    if (prog == 0 || udp_port == 0 || *host == '\0') {
        std::printf("smoke: not inside the test harness (NORV_TEST_* unset)\n");
        return 2;
    }
    // Each call increments xid first, so a late reply to an earlier request cannot match a later
    // one. With port 2049 (0x0801) the start is 0x5e00a801 and GETPORT uses 0x5e00a802.
    uint32_t xid = 0x5e00a000u ^ static_cast<uint32_t>(udp_port);
    std::vector<uint8_t> results;

    std::vector<uint8_t> mapping;
    // GETPORT takes program, version, protocol (17 is UDP) and a port field that it ignores.
    for (uint32_t v : {prog, 1u, 17u, 0u})
        put32(mapping, v);
    bool ok = exchange(AF_INET, host, 111, call(++xid, 100000, 2, 3, mapping), results);
    expect(ok && get32(results, 0) == udp_port, "GETPORT at " + std::string(host) + " gives " +
                                                    std::to_string(ok ? get32(results, 0) : 0));

    const std::string text = "smoke test " + std::to_string(xid);
    std::vector<uint8_t> echo_args;
    put_string(echo_args, text);
    ok = exchange(AF_INET, host, udp_port, call(++xid, prog, 1, 1, echo_args), results);
    expect(ok && string_at(results, 0) == text, "ECHO over UDP at " + std::string(host));

    if (*host6 != '\0') {
        // The IPv6 call asks for version 2 of the program, the IPv4 one for version 1; the encoded
        // arguments are the same.
        ok = exchange(AF_INET6, host6, udp_port, call(++xid, prog, 2, 1, echo_args), results);
        expect(ok && string_at(results, 0) == text, "ECHO over UDP at " + std::string(host6));
    }

    const char *bcast = env("NORV_TEST_BCAST_ADDR");
    if (*bcast != '\0') {
        // call_args: prog, vers, proc, the ECHO arguments as opaque.
        std::vector<uint8_t> callit;
        // The last word is the length of the opaque that follows. echo_args is already padded to a
        // multiple of four, so it needs no padding of its own.
        for (uint32_t v : {prog, 1u, 1u, static_cast<uint32_t>(echo_args.size())})
            put32(callit, v);
        callit.insert(callit.end(), echo_args.begin(), echo_args.end());
        std::string sender;
        ok = exchange(AF_INET, bcast, 111, call(++xid, 100000, 2, 5, callit), results, true,
                      &sender);
        // The CALLIT results are the port at 0, the opaque length at 4 and the ECHO string at 8.
        // The sender is compared as text, so NORV_TEST_HOST must be written the way inet_ntop
        // writes it.
        expect(ok && get32(results, 0) == udp_port && string_at(results, 8) == text &&
                   sender == host,
               "broadcast CALLIT to " + std::string(bcast) + " answered by " + sender);
    }

    std::printf("smoke: %d passed, %d failed\n", passes, failures);
#ifdef _WIN32
    WSACleanup();
#endif
    return failures == 0 ? 0 : 1;
}
