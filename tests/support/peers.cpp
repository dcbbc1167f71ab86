// The test peers' environment and the binding service's control channel,
// spoken with plain UDP through the platform layer so that it works the
// same natively and under Wine.
#include "support/peers.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "frame/sys.h"

namespace norv_test {

namespace {

// A string cannot be built from a null pointer, so an unset variable reads the same as an empty
// one.
std::string text_of(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// strtoul gives 0 for empty or non-numeric text, so 0 stands for "not set" in the callers.
uint32_t number_of(const char *name)
{
    return static_cast<uint32_t>(std::strtoul(text_of(name).c_str(), nullptr, 10));
}

peers_environment read_environment()
{
    peers_environment e;
    e.program = number_of("NORV_TEST_PROG");
    // A program number of 0 means that no peers were set up.
    e.present = e.program != 0;
    e.pair = text_of("NORV_TEST_NETNS") == "pair";
    e.version_low = number_of("NORV_TEST_VERS_LOW");
    e.version_high = number_of("NORV_TEST_VERS_HIGH");
    e.host = text_of("NORV_TEST_HOST");
    e.host6 = text_of("NORV_TEST_HOST6");
    e.tcp_port = static_cast<uint16_t>(number_of("NORV_TEST_PORT_TCP"));
    e.udp_port = static_cast<uint16_t>(number_of("NORV_TEST_PORT_UDP"));
    e.control = text_of("NORV_TEST_CONTROL");
    e.misbehave_host = text_of("NORV_TEST_MISBEHAVE_HOST");
    e.pmap_host = text_of("NORV_TEST_MISBEHAVE_PMAP_HOST");
    e.hostile_binder = text_of("NORV_TEST_HOSTILE_BINDER_HOST");
    e.client_host = text_of("NORV_TEST_CLIENT_HOST");
    e.broadcast = text_of("NORV_TEST_BCAST_ADDR");
    return e;
}

// One request and its answer; three tries of one second, as the channel is
// a datagram exchange on a link that does not lose packets but may be slow
// under load.
std::string exchange(const std::string &request)
{
    const std::string &control = peers().control;
    // The last colon separates the port, so an IPv6 host keeps its own: "::1:5000" splits into
    // "::1" and "5000".
    size_t colon = control.rfind(':');
    if (colon == std::string::npos)
        return "";
    std::string host = control.substr(0, colon);
    std::string port = control.substr(colon + 1);
    namespace sys = norv::sys;
    sys::resolved_address to{};
    // A colon left in the host can only belong to an IPv6 address.
    int family = host.find(':') != std::string::npos ? sys::af_inet6 : sys::af_inet;
    if (sys::resolve(host.c_str(), port.c_str(), family, sys::sock_dgram, sys::ipproto_udp,
                     sys::ai_numerichost, &to, 1) != 1)
        return "";
    sys::socket_t s = sys::open_socket(to.family, sys::sock_dgram, sys::ipproto_udp);
    if (s == sys::invalid_socket)
        return "";
    std::string answer;
    std::vector<char> buffer(65536);
    // A silent second leads to another send, while a failed send ends the loop. The service may
    // thus get one command up to three times, and an empty result means that no answer came.
    for (int attempt = 0; attempt < 3 && answer.empty(); ++attempt) {
        if (sys::calls().sendto(s, request.data(), static_cast<int>(request.size()), &to.address,
                                to.address_length) != static_cast<int>(request.size()))
            break;
        if (sys::calls().wait_readable(s, 1000) != 1)
            continue;
        sys::sockaddr_any from{};
        int from_length = sizeof from;
        int n = sys::calls().recvfrom(s, buffer.data(), static_cast<int>(buffer.size()), &from,
                                      &from_length);
        if (n > 0)
            answer.assign(buffer.data(), static_cast<size_t>(n));
    }
    sys::close_socket(s);
    return answer;
}

}  // namespace

// Looks up NORV_TEST_MISBEHAVE_ plus name at each call, unlike the values cached by peers(); an
// unset variable gives port 0.
uint16_t peers_environment::misbehave(const char *name) const
{
    return static_cast<uint16_t>(number_of(("NORV_TEST_MISBEHAVE_" + std::string(name)).c_str()));
}

// The environment is read once, at the first call, with initialisation that is safe between
// threads. Later changes to the variables are not seen here.
const peers_environment &peers()
{
    static const peers_environment environment = read_environment();
    return environment;
}

// FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^32 by design. Size
// 0 returns the starting value 0x811c9dc5.
uint32_t fnv1a(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t h = 0x811c9dc5u;
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 0x01000193u;
    }
    return h;
}

std::string binder_control(const std::string &command) { return exchange(command); }

bool binder_configure(const std::string &switches)
{
    // Tests for the prefix "ok" only, so text may follow it; the empty answer of a failed exchange
    // gives false.
    return binder_control("configure " + switches).rfind("ok", 0) == 0;
}

std::vector<std::string> binder_calls()
{
    std::vector<std::string> lines;
    std::istringstream answer(binder_control("calls"));
    std::string line;
    // The first line must be exactly "ok". A failed exchange therefore returns an empty list, just
    // as a service with no calls does.
    if (!std::getline(answer, line) || line != "ok")
        return lines;
    while (std::getline(answer, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

void binder_clear_calls() { binder_control("clear"); }

binder_switches::binder_switches(const std::string &switches)
    : accepted_(binder_configure(switches))
{}

// Sends an empty switch list instead of restoring earlier switches, so the end of a nested scope
// also drops those of the outer one.
binder_switches::~binder_switches() { binder_configure(""); }

}  // namespace norv_test
