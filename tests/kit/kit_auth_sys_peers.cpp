// The kit's authenticators on real calls: clients made with clnt_create
// call the Remote Tea test program's WHOAMI, which answers with the
// credential it received, and SHORT, which hands out a short-hand
// credential good for a number of calls; over TCP and UDP, IPv4 and IPv6.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>  // POSIX only: the uid the default credential carries
#endif

#include "support/peers.h"
#include "tests/kit/kit_fixture.h"

namespace {

namespace proc = norv_test::test_proc;

const norv_timeval five_seconds{5, 0};

// WHOAMI's answer: the flavour, then AUTH_SYS's fields or AUTH_SHORT's body.
struct credential_answer {
    int32_t flavor;
    struct {
        uint32_t stamp;
        char *machine;
        uint32_t uid, gid;
        uint32_t *gids;
        uint32_t gid_count;
    } sys;
    struct {
        uint8_t *body;
        uint32_t length;
    } short_hand;
};
norv_bool NORV_CALL xdr_sys_answer(xdr_stream *s, void *o)
{
    auto *a = static_cast<credential_answer *>(o);
    return xdr_u_int(s, &a->sys.stamp) && xdr_string(s, &a->sys.machine, 255) &&
           xdr_u_int(s, &a->sys.uid) && xdr_u_int(s, &a->sys.gid) &&
           xdr_array(s, &a->sys.gids, &a->sys.gid_count, 16, sizeof(uint32_t), xdr_u_int);
}
norv_bool NORV_CALL xdr_short_answer(xdr_stream *s, void *o)
{
    auto *a = static_cast<credential_answer *>(o);
    return xdr_bytes(s, &a->short_hand.body, &a->short_hand.length, 400);
}
norv_bool NORV_CALL xdr_credential_answer(xdr_stream *s, void *o)
{
    static const xdr_discrim arms[] = {
        {AUTH_SYS, xdr_sys_answer}, {AUTH_SHORT, xdr_short_answer}, {0, nullptr}};
    auto *a = static_cast<credential_answer *>(o);
    return xdr_union(s, &a->flavor, a, arms, xdr_void);
}

struct transport {
    const char *nettype;
    bool ipv6;
};

class KitAuthOnTheWire : public testing::TestWithParam<transport> {
protected:
    void SetUp() override
    {
        NORV_REQUIRE_PEERS();
        const auto &p = norv_test::peers();
        client_ = clnt_create((GetParam().ipv6 ? p.host6 : p.host).c_str(), p.program,
                              p.version_high, GetParam().nettype);
        ASSERT_NE(client_, nullptr) << "creation failed with status " << norv_clnt_rpcerrstatus();
        none_ = client_->auth;
    }
    void TearDown() override
    {
        if (client_ != nullptr) {
            client_->auth = none_;
            clnt_destroy(client_);
        }
    }
    credential_answer whoami()
    {
        credential_answer who{};
        EXPECT_EQ(clnt_call(client_, proc::whoami, xdr_void, nullptr, xdr_credential_answer, &who,
                            five_seconds),
                  RS_SUCCESS)
            << clnt_sperror(client_, "whoami");
        return who;
    }
    client_handle *client_ = nullptr;
    auth_handle *none_ = nullptr;
};

TEST_P(KitAuthOnTheWire, TheServerSeesTheCredentialAndTheShortHandCycle)
{
    const uint32_t groups[] = {5, 6};
    auth_handle *auth = authunix_create("kit-peer", 4321, 99, 2, groups);
    ASSERT_NE(auth, nullptr);
    client_->auth = auth;
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));

    credential_answer who = whoami();
    ASSERT_EQ(who.flavor, AUTH_SYS);
    EXPECT_STREQ(who.sys.machine, "kit-peer");
    EXPECT_EQ(who.sys.uid, 4321u);
    EXPECT_EQ(who.sys.gid, 99u);
    ASSERT_EQ(who.sys.gid_count, 2u);
    EXPECT_EQ(who.sys.gids[0], 5u);
    EXPECT_EQ(who.sys.gids[1], 6u);
    EXPECT_LE(who.sys.stamp - now, 5u);
    uint32_t first_stamp = who.sys.stamp;
    EXPECT_TRUE(clnt_freeres(client_, xdr_credential_answer, &who));
    EXPECT_EQ(who.sys.machine, nullptr);

    // SHORT: the server's short-hand credential, good for one more call,
    // comes back in the verifier and is adopted.
    uint32_t accepts = 1;
    ASSERT_EQ(
        clnt_call(client_, proc::short_, xdr_u_int, &accepts, xdr_void, nullptr, five_seconds),
        RS_SUCCESS);
    who = whoami();
    EXPECT_EQ(who.flavor, AUTH_SHORT);
    EXPECT_EQ(who.short_hand.length, 8u);
    clnt_freeres(client_, xdr_credential_answer, &who);

    // Now it is rejected: the authenticator refreshes to the full
    // credential and the call goes through again.
    who = whoami();
    EXPECT_EQ(who.flavor, AUTH_SYS);
    EXPECT_GE(who.sys.stamp, first_stamp);
    EXPECT_STREQ(who.sys.machine, "kit-peer");
    clnt_freeres(client_, xdr_credential_answer, &who);

    client_->auth = none_;
    auth_destroy(auth);
}

TEST_P(KitAuthOnTheWire, DefaultAndNullAuthenticatorsAndTheErrorText)
{
#if defined(_WIN32)
    // Windows: the uid comes from the host's setting.
    _putenv("NORV_UID=2024");
    const uint32_t uid = 2024;
#else
    const uint32_t uid = static_cast<uint32_t>(getuid());
#endif
    auth_handle *local = authunix_create_default();
    ASSERT_NE(local, nullptr);
    client_->auth = local;
    credential_answer who = whoami();
    EXPECT_EQ(who.flavor, AUTH_SYS);
    EXPECT_EQ(who.sys.uid, uid);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_STREQ(who.sys.machine, host);
    clnt_freeres(client_, xdr_credential_answer, &who);
#if defined(_WIN32)
    _putenv("NORV_UID=");
#endif

    auth_handle *none = authnone_create();
    ASSERT_NE(none, nullptr);
    client_->auth = none;
    who = whoami();
    EXPECT_EQ(who.flavor, AUTH_NONE);
    // SHORT refuses a call without AUTH_SYS as too weak.
    uint32_t accepts = 1;
    EXPECT_EQ(
        clnt_call(client_, proc::short_, xdr_u_int, &accepts, xdr_void, nullptr, five_seconds),
        RS_AUTH_ERROR);
    EXPECT_STREQ(clnt_sperror(client_, "short"),
                 "short: RPC: Authentication error; why = rejected for security reasons");

    client_->auth = none_;
    auth_destroy(local);
    auth_destroy(none);
}

INSTANTIATE_TEST_SUITE_P(Transports, KitAuthOnTheWire,
                         testing::Values(transport{"tcp", false}, transport{"udp", false},
                                         transport{"tcp", true}, transport{"udp", true}),
                         [](const testing::TestParamInfo<transport> &info) {
                             return std::string(info.param.nettype) +
                                    (info.param.ipv6 ? "_ipv6" : "_ipv4");
                         });

}  // namespace
