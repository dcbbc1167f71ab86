// Allocation failures against the real binding service and test program:
// creation by host name over IPv6, where the lookup asks Remote Tea's
// rpcbind (version 4, over UDP for "udp" and over its own TCP connection for
// "tcp") and compares the answer's host with the full-form IPv6 text of the
// host. Each allocation of the creation fails in turn; the creation gives a
// working client or one of the documented statuses, closes every socket it
// opened and leaks nothing (LeakSanitizer in the ASan build).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/failure_sweep.h"
#include "support/peers.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
namespace proc = norv_test::test_proc;
using norv_test::failure_plan;

namespace {

struct two_ints {
    int32_t a, b;
};
norv_bool NORV_CALL xdr_two_ints(xdr_stream *s, void *o)
{
    auto *v = static_cast<two_ints *>(o);
    return xdr_int(s, &v->a) && xdr_int(s, &v->b);
}

// Statuses a failed allocation may leave, each for its reason:
// - RS_SYSTEM_ERROR: a client or the lookup's result could not be made;
// - RS_UNKNOWN_PROTO: the class iteration could not start or ended early;
// - RS_CANT_DECODE_RES: rpcbind's answer text could not be allocated;
// - RS_ADDR_CONVERSION_FAILED: its conversion to an address could not;
// - RS_PROG_NOT_REGISTERED: the universal address of the rpcbind service
//   asked could not be made, so no answer can be matched with the IPv6 host
//   and both versions count as not answered;
// - RS_UNKNOWN_HOST: the IPv6 entry failed with one of the failures that
//   give way to a later one (an address conversion), and the class's next
//   entry, an IPv4 one, cannot resolve the IPv6 host.
const std::set<int> documented = {RS_SYSTEM_ERROR,        RS_UNKNOWN_PROTO,
                                  RS_CANT_DECODE_RES,     RS_ADDR_CONVERSION_FAILED,
                                  RS_PROG_NOT_REGISTERED, RS_UNKNOWN_HOST};

class Ipv6Creation : public testing::TestWithParam<const char *> {};

// Runs the creation once per allocation failure of the sweep; each run ends
// with a working client over the class's IPv6 entry or with one of the
// statuses, and with every socket it opened closed.
void sweep_creation(const char *nettype, const std::set<int> &statuses,
                    const std::function<client_handle *()> &create)
{
    norv::get_create_error();
    norv::get_netconfig_error();

    norv_test::socket_census sockets;
    norv_test::sweep_allocation_failures(nettype, [&](const failure_plan &plan) -> uint64_t {
        // Fresh process-wide state: the tables, the null authenticator and
        // an empty rpcbind address cache are built within the window.
        finalReleaseLibnorvResources();
        sockets.reset();
        client_handle *client;
        uint64_t made;
        {
            norv_test::failure_window window(plan);
            client = create();
            made = window.close();
        }
        if (client == nullptr) {
            EXPECT_TRUE(plan.failing());
            create_error e = *norv::get_create_error();
            EXPECT_EQ(statuses.count(e.status), 1u) << "status " << e.status;
        } else {
            EXPECT_TRUE(std::string(client->netid) == std::string(nettype) + "6") << client->netid;
            two_ints operands{20, 22};
            int32_t sum = 0;
            EXPECT_EQ(client->ops->call(client, proc::add, xdr_two_ints, &operands, xdr_int, &sum,
                                        norv_timeval{10, 0}),
                      RS_SUCCESS);
            EXPECT_EQ(sum, 42);
            client->ops->destroy(client);
        }
        EXPECT_EQ(sockets.still_open(), 0);
        return made;
    });
}

}  // namespace

TEST_P(Ipv6Creation, CreationByHostNameUnderAllocationFailures)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const char *nettype = GetParam();
    sweep_creation(nettype, documented, [&] {
        norv_timeval lookup{10, 0};
        return clnt_create_timed(p.host6.c_str(), p.program, p.version_high, nettype, &lookup);
    });
}

// Creation for the program's known port asks no binding service, so fewer
// statuses can arise: RS_SYSTEM_ERROR (the host's address list or a client
// could not be made), RS_UNKNOWN_PROTO (the class iteration could not start
// or ended early) and RS_UNKNOWN_HOST (the IPv4 entry after a failed IPv6
// one cannot resolve the IPv6 host, when no telling failure came first).
TEST_P(Ipv6Creation, CreationForAKnownPortUnderAllocationFailures)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const char *nettype = GetParam();
    const uint16_t port = std::string(nettype) == "tcp" ? p.tcp_port : p.udp_port;
    sweep_creation(nettype, {RS_SYSTEM_ERROR, RS_UNKNOWN_PROTO, RS_UNKNOWN_HOST}, [&] {
        norv_timeval timeout{10, 0};
        return norv_clnt_create_addr(p.host6.c_str(), port, p.program, p.version_high, nettype,
                                     &timeout);
    });
}

INSTANTIATE_TEST_SUITE_P(Classes, Ipv6Creation, testing::Values("udp", "tcp"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });
