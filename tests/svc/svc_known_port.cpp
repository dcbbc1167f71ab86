// A server on a known port, registered with nothing: it runs while every
// packet to port 111 is dropped (the harness fails the run if one is sent),
// and callers that know the port reach it over each transport.
#include <gtest/gtest.h>

#include <thread>

#include "norv_svc.h"
#include "support/peers.h"

namespace {

constexpr uint32_t prog = 0x20007003;
constexpr uint16_t known_port = 7410;

void NORV_CALL add_one(norv_svc_call *call, void *)
{
    int32_t value = 0;
    if (norv_svc_procedure(call) != 1) {
        norv_svc_error(call, PROC_UNAVAIL);
        return;
    }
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
        ASSERT_EQ(norv_svc_listen(svc, netid, nullptr, known_port), known_port) << norv_svc_last_error();
    ASSERT_EQ(norv_svc_register(svc, prog, 1, add_one, nullptr, 0), 0);
    std::thread runner([svc] { EXPECT_EQ(norv_svc_run(svc), 0); });
    struct target {
        const std::string &host;
        const char *nettype;
        const char *netid;
    };
    for (const target &t : {target{p.host, "tcp", "tcp"}, target{p.host, "udp", "udp"},
                            target{p.host6, "tcp", "tcp6"}, target{p.host6, "udp", "udp6"}}) {
        norv_timeval timeout = {10, 0};
        client_handle *c = norv_clnt_create_addr(t.host.c_str(), known_port, prog, 1, t.nettype, &timeout);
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

}  // namespace
