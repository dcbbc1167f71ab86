// The server library and the host's binding service (the Java peer on port
// 111): registration of every endpoint with NORV_SVC_RPCBIND, seen by the
// service and by the library's client finding the server through it, and
// undone at destroy; a refused registration is reported and the server
// serves all the same.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "norv_svc.h"
#include "support/peers.h"

namespace {

// Differs from the numbers used in the other two test files, so an entry left by one of them in
// the shared binding service cannot satisfy a lookup made here.
constexpr uint32_t prog = 0x20007002;

// Procedure 0 gets an empty reply and every other number PROC_UNAVAIL. The tests call only
// procedure 0, so RS_SUCCESS means the client really reached this dispatch.
void NORV_CALL answer_null(norv_svc_call *call, void *)
{
    if (norv_svc_procedure(call) == 0)
        norv_svc_reply(call, xdr_void, nullptr);
    else
        norv_svc_error(call, PROC_UNAVAIL);
}

// Owns the server, its one runner thread and the list of endpoints. Construct it, register a
// program, call run, then stop. The destructor also stops, because a failed ASSERT leaves the test
// early and destroying a std::thread that is still joinable would terminate the process.
struct running_server {
    norv_svc *svc = norv_svc_create();
    std::thread runner;
    // Netid and bound port in listening order. Index 0 is tcp, which the refused-registration test
    // relies on.
    std::vector<std::pair<std::string, int32_t>> endpoints;

    running_server()
    {
        for (const char *netid : {"tcp", "udp", "tcp6", "udp6"}) {
            // Port 0 lets the system pick a free port; the return value is the port actually
            // bound.
            int32_t port = norv_svc_listen(svc, netid, nullptr, 0);
            EXPECT_GT(port, 0) << norv_svc_last_error();
            endpoints.emplace_back(netid, port);
        }
    }
    void run()
    {
        // The thread keeps a pointer to this object, so the object must stay in place until stop
        // has joined it. It cannot be copied or moved, since std::thread is not copyable and the
        // declared destructor rules out an implicit move.
        runner = std::thread([this] { norv_svc_run(svc); });
    }
    ~running_server() { stop(); }
    void stop()
    {
        // The pointer is null after the first stop, so the destructor's call after an explicit one
        // does nothing.
        if (svc == nullptr)
            return;
        norv_svc_stop(svc);
        // Not joinable when run was never called, for instance after a failed registration; join
        // would throw then. The join must come before the destroy below, since the runner uses the
        // server until norv_svc_run returns.
        if (runner.joinable())
            runner.join();
        norv_svc_destroy(svc);
        svc = nullptr;
    }
};

// clnt_create finds the program through the binding service.
rpc_status found_and_called(const std::string &host, const char *nettype, const char *netid)
{
    client_handle *c = clnt_create(host.c_str(), prog, 1, nettype);
    // A failed lookup yields no handle, so the reason comes from the creation status. The
    // RS_PROG_NOT_REGISTERED results expected after a stop arrive this way.
    if (c == nullptr)
        return norv_clnt_rpcerrstatus();
    // The class "tcp" with an IPv6 host must resolve to "tcp6", so the netid shows which endpoint
    // was found.
    EXPECT_STREQ(c->netid, netid);
    norv_timeval timeout = {10, 0};
    rpc_status s = c->ops->call(c, 0, xdr_void, nullptr, xdr_void, nullptr, timeout);
    c->ops->destroy(c);
    return s;
}

bool logged(const std::vector<std::string> &calls, const std::string &piece)
{
    for (const std::string &line : calls)
        if (line.find(piece) != std::string::npos)
            return true;
    return false;
}

TEST(Binding, EveryEndpointIsRegisteredAndUnregisteredAtDestroy)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    // Cleared before registering, so the count of version 2 calls below covers this server only.
    norv_test::binder_clear_calls();
    running_server server;
    ASSERT_EQ(norv_svc_register(server.svc, prog, 1, answer_null, nullptr, NORV_SVC_RPCBIND), 0)
        << norv_svc_last_error();
    server.run();

    std::vector<std::string> calls = norv_test::binder_calls();
    const std::string program = "prog=" + std::to_string(prog) + " vers=1";
    // Portmapper version 2 SET (procedure 1; the log shows no arguments
    // of version 2) for each IPv4 endpoint, and rpcbind version 4 SET for
    // every endpoint, with its universal address.
    size_t v2_sets = 0;
    // Compares the whole line and adds the bool as 0 or 1. Only tcp and udp count, hence 2.
    for (const std::string &line : calls)
        v2_sets += line == "udp v2 p1";
    EXPECT_EQ(v2_sets, 2u) << testing::PrintToString(calls);
    for (const auto &[netid, port] : server.endpoints) {
        // The universal address is the host followed by the port's high and low bytes in decimal.
        // Port 7410 is 28 * 256 + 242, giving "0.0.0.0.28.242" for tcp and "::.28.242" for tcp6.
        std::string host = netid.back() == '6' ? "::" : "0.0.0.0";
        std::string uaddr =
            host + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
        EXPECT_TRUE(logged(calls, "v4 p1 " + program + " netid=" + netid + " addr=" + uaddr))
            << testing::PrintToString(calls);
    }

    EXPECT_EQ(found_and_called(p.host, "tcp", "tcp"), RS_SUCCESS);
    EXPECT_EQ(found_and_called(p.host, "udp", "udp"), RS_SUCCESS);
    EXPECT_EQ(found_and_called(p.host6, "tcp", "tcp6"), RS_SUCCESS);
    EXPECT_EQ(found_and_called(p.host6, "udp", "udp6"), RS_SUCCESS);

    // Destroys the server as well, after which each lookup must fail for want of a registration.
    server.stop();
    EXPECT_EQ(found_and_called(p.host, "tcp", "tcp"), RS_PROG_NOT_REGISTERED);
    EXPECT_EQ(found_and_called(p.host, "udp", "udp"), RS_PROG_NOT_REGISTERED);
    EXPECT_EQ(found_and_called(p.host6, "tcp", "tcp6"), RS_PROG_NOT_REGISTERED);
    EXPECT_EQ(found_and_called(p.host6, "udp", "udp6"), RS_PROG_NOT_REGISTERED);
}

TEST(Binding, AnEndpointAddedLaterIsRegisteredToo)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    // Built by hand because running_server opens all its endpoints in the constructor, before a
    // program can be registered.
    norv_svc *svc = norv_svc_create();
    ASSERT_GT(norv_svc_listen(svc, "udp", nullptr, 0), 0);
    ASSERT_EQ(norv_svc_register(svc, prog, 1, answer_null, nullptr, NORV_SVC_RPCBIND), 0);
    // This endpoint did not exist when the program was registered, so the lookup below succeeds
    // only if listening also registers it.
    ASSERT_GT(norv_svc_listen(svc, "tcp", nullptr, 0), 0);
    std::thread runner([svc] { norv_svc_run(svc); });
    EXPECT_EQ(found_and_called(p.host, "tcp", "tcp"), RS_SUCCESS);
    norv_svc_stop(svc);
    runner.join();
    norv_svc_destroy(svc);
    EXPECT_EQ(found_and_called(p.host, "tcp", "tcp"), RS_PROG_NOT_REGISTERED);
}

// A binding service without version 2 takes the IPv4 endpoints through
// rpcbind SET as well.
TEST(Binding, WithoutThePortmapperRpcbindTakesEveryEndpoint)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    norv_test::binder_switches no_v2("--no-v2");
    ASSERT_TRUE(no_v2.accepted());
    running_server server;
    ASSERT_EQ(norv_svc_register(server.svc, prog, 1, answer_null, nullptr, NORV_SVC_RPCBIND), 0)
        << norv_svc_last_error();
    server.run();
    EXPECT_EQ(found_and_called(p.host, "tcp", "tcp"), RS_SUCCESS);
    EXPECT_EQ(found_and_called(p.host, "udp", "udp"), RS_SUCCESS);
    EXPECT_EQ(found_and_called(p.host6, "udp", "udp6"), RS_SUCCESS);
    server.stop();
    EXPECT_EQ(found_and_called(p.host, "tcp", "tcp"), RS_PROG_NOT_REGISTERED);
}

TEST(Binding, ARefusedRegistrationIsReportedAndTheServerServes)
{
    NORV_REQUIRE_PEERS();
    norv_test::binder_switches none("--no-v2 --no-v34");
    ASSERT_TRUE(none.accepted());
    running_server server;
    // The call returns -1, yet the dispatch stays in place on the server: the direct call further
    // down is answered.
    EXPECT_EQ(norv_svc_register(server.svc, prog, 1, answer_null, nullptr, NORV_SVC_RPCBIND), -1);
    EXPECT_NE(std::string(norv_svc_last_error()).find("binding service"), std::string::npos)
        << norv_svc_last_error();
    server.run();
    norv_timeval timeout = {10, 0};
    // With the binding service refusing both kinds of request the port cannot be looked up, so the
    // client is given address and port directly.
    client_handle *c = norv_clnt_create_addr("127.0.0.1", uint16_t(server.endpoints[0].second),
                                             prog, 1, "tcp", &timeout);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ops->call(c, 0, xdr_void, nullptr, xdr_void, nullptr, timeout), RS_SUCCESS);
    c->ops->destroy(c);
}

}  // namespace
