// Creation against a host that runs no binding service: the harness starts
// no peer at all here (tests/integration/CMakeLists.txt), so the host
// refuses every datagram and connection request at once. Each entry's
// lookup must end at the refusal, not after its retransmissions, and the
// class walk must go on to the next entry.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/peers.h"
#include "support/program_calls.h"
#include "support/wine.h"

namespace sys = norv::sys;

namespace {

struct refusal_case {
    const char *name;
    const char *nettype;
    const char *host;  // null: the local host, reached over every family
};

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class NoBindingService : public testing::TestWithParam<refusal_case> {};

}  // namespace

// Before connected lookups each entry waited out the 60 s default (120 s
// for "netpath"); the bound leaves room for a machine whose cores are all
// busy and still fails any wait for a retransmission.
TEST_P(NoBindingService, CreationEndsAtTheRefusalWithAPortmapperFailure)
{
    NORV_REQUIRE_PEERS();
    // Windows reports the refusal of a datagram to a connected socket as
    // WSAECONNRESET on the next receive; Wine does not pass on the host's
    // ICMP port unreachable at all, so there the call waits out its time.
    if (norv_test::running_under_wine())
        GTEST_SKIP() << "Wine reports no ICMP refusal on a connected UDP socket";
    const refusal_case &c = GetParam();
    auto start = std::chrono::steady_clock::now();
    client_handle *client = clnt_create(c.host, norv_test::peers().program, 1, c.nettype);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(client, nullptr);
    EXPECT_LT(took, std::chrono::seconds(10));

    create_error *error = norv::get_create_error();
    EXPECT_EQ(error->status, RS_PMAP_FAILURE) << norv_test::create_error_line("clnt_create");
    // Linux reports a refused datagram as ECONNREFUSED, Windows as
    // WSAECONNRESET.
    int32_t code = error->detail.u1.error_number;
    EXPECT_TRUE(code == sys::wsa_econnrefused || code == sys::wsa_econnreset) << code;
}

// The harness's database lists udp6, tcp6, udp, tcp: with a null host every
// entry is tried and refused, the IPv4 entries last; with IPv6 text only
// udp6 can resolve it.
INSTANTIATE_TEST_SUITE_P(Classes, NoBindingService,
                         testing::Values(refusal_case{"tcp", "tcp", nullptr},
                                         refusal_case{"udp", "udp", nullptr},
                                         refusal_case{"netpath", "netpath", nullptr},
                                         refusal_case{"circuit_v", "circuit_v", nullptr},
                                         refusal_case{"datagram_v", "datagram_v", nullptr},
                                         refusal_case{"tcp_ipv4_text", "tcp", "127.0.0.1"},
                                         refusal_case{"udp6_ipv6_text", "udp", "::1"}),
                         [](const testing::TestParamInfo<refusal_case> &info) {
                             return info.param.name;
                         });
