// Tests of the final release: harmless when nothing was built and when
// repeated, and followed by creation that works as on first use (client
// tables, the shared null authenticator and the address cache rebuilt).
// The native suite runs this program under a leak checker as well.
#include <gtest/gtest.h>

#include <atomic>

#include "client/transport_create.h"
#include "frame/sys.h"
#include "rpc/auth.h"
#include "support/fake_binder.h"
#include "support/loopback_peer.h"
#include "support/netconfig_file.h"
#include "transport/rpcb_cache.h"

namespace sys = norv::sys;
using norv_test::bytes;

namespace {

constexpr uint32_t test_prog = 0x20000303;
constexpr uint32_t test_vers = 1;

const norv_test::entry_storage udp4("udp", norv::tpi_clts, "inet", "udp");
const norv_test::entry_storage tcp4("tcp", norv::tpi_cots_ord, "inet", "tcp");

bytes answer(const bytes &message)
{
    norv_test::parsed_call call;
    if (!norv_test::parse_call(message, &call))
        return {};
    return norv_test::accepted(call.xid, SUCCESS, norv_test::xdr_unit(call.proc + 1));
}

struct echo_servers {
    norv_test::udp_peer udp{sys::af_inet,
                            [](norv_test::udp_peer &peer, const norv_test::udp_peer::datagram &d) {
                                bytes reply = answer(d.data);
                                if (!reply.empty())
                                    peer.reply(d, reply);
                            }};
    norv_test::tcp_peer tcp{sys::af_inet, [](sys::socket_t connection) {
                                bytes record;
                                while (norv_test::read_record(connection, &record, 3000))
                                    norv_test::send_all(connection,
                                                        norv_test::as_record(answer(record)));
                            }};
};

// A client of each kind to the servers, one call each, destroyed again.
void use_both_kinds(echo_servers &servers)
{
    struct kind {
        const norv::netconfig *entry;
        sys::sockaddr_any address;
    } kinds[] = {{udp4.get(), servers.udp.address()}, {tcp4.get(), servers.tcp.address()}};
    for (kind &k : kinds) {
        SCOPED_TRACE(k.entry->netid);
        net_address server = norv_test::as_net_address(k.address, sys::af_inet);
        client_handle *client = norv::clnt_transport_create(sys::invalid_socket, k.entry, &server,
                                                            test_prog, test_vers, 0, 0);
        ASSERT_NE(client, nullptr);
        ASSERT_NE(client->auth, nullptr);
        uint32_t result = 0;
        EXPECT_EQ(
            client->ops->call(client, 6, xdr_void, nullptr, xdr_u_int, &result, norv_timeval{5, 0}),
            RS_SUCCESS);
        EXPECT_EQ(result, 7u);
        client->ops->destroy(client);
    }
}

}  // namespace

// Must stay the first test of the program: nothing has been built yet.
TEST(FinalRelease, NothingBuiltAndRepeatedReleasesAreHarmless)
{
    finalReleaseLibnorvResources();
    finalReleaseLibnorvResources();
    EXPECT_EQ(norv::rpcb_cache_count(), 0u);

    echo_servers servers;
    ASSERT_TRUE(servers.udp.ok() && servers.tcp.ok());
    use_both_kinds(servers);
}

TEST(FinalRelease, EverythingIsRebuiltOnDemandAfterARelease)
{
    echo_servers servers;
    ASSERT_TRUE(servers.udp.ok() && servers.tcp.ok());
    sys::sockaddr_any cached = servers.udp.address();
    net_address cached_address = norv_test::as_net_address(cached, sys::af_inet);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        use_both_kinds(servers);
        norv::rpcb_cache_add("release.invalid", "udp", &cached_address, "127.0.0.1.0.111");
        norv::rpcb_cache_add("release.invalid", "tcp", &cached_address, nullptr);
        ASSERT_NE(norv::auth_none_create(), nullptr);

        finalReleaseLibnorvResources();
        EXPECT_EQ(norv::rpcb_cache_count(), 0u);
        finalReleaseLibnorvResources();
    }
    use_both_kinds(servers);
}

// The whole road again after a release: the lookup through a fresh cache
// entry and a re-targeted datagram client.
TEST(FinalRelease, CreationByHostNameWorksAfterARelease)
{
    norv_test::netconfig_file netconfig("udp tpi_clts v inet udp /dev/udp -\n");
    echo_servers servers;
    ASSERT_TRUE(servers.udp.ok());
    norv_test::fake_binder binder(
        sys::af_inet,
        norv_test::by_version(norv_test::port_reply(servers.udp.port()), nullptr, nullptr));
    ASSERT_TRUE(binder.ok());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        binder.cache("release.invalid");
        client_handle *client = clnt_create("release.invalid", test_prog, test_vers, "udp");
        ASSERT_NE(client, nullptr) << norv_clnt_rpcerrstatus();
        uint32_t result = 0;
        EXPECT_EQ(
            client->ops->call(client, 2, xdr_void, nullptr, xdr_u_int, &result, norv_timeval{5, 0}),
            RS_SUCCESS);
        EXPECT_EQ(result, 3u);
        client->ops->destroy(client);
        finalReleaseLibnorvResources();
        // The cached host is gone with the cache.
        EXPECT_EQ(clnt_create("release.invalid", test_prog, test_vers, "udp"), nullptr);
        EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_UNKNOWN_HOST);
    }
}
