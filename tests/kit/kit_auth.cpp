// The kit's authenticators: the bytes they marshal, the AUTH_SYS limits
// (refused with the thread's creation record set), the short-hand
// credential adopted from an AUTH_SHORT verifier and the refresh back to
// the full one, and the default identity of the local process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>  // POSIX only: the process's ids that the default credential carries
#endif

#include "frame/thread_records.h"
#include "tests/kit/kit_fixture.h"

namespace {

using kit_test::bytes;
using kit_test::hex;
using kit_test::live_blocks;
using kit_test::wire;

bytes marshalled(auth_handle *auth)
{
    wire out;
    EXPECT_TRUE(auth->ops->marshal(auth, out.get()));
    return out.written();
}

// The AUTH_SYS body, decoded with the kit's filters.
struct sys_parms {
    uint32_t stamp;
    char *machine;
    uint32_t uid, gid;
    uint32_t *gids;
    uint32_t gid_count;
};
norv_bool NORV_CALL xdr_sys_parms(xdr_stream *s, void *o)
{
    auto *p = static_cast<sys_parms *>(o);
    return xdr_u_int(s, &p->stamp) && xdr_string(s, &p->machine, 255) && xdr_u_int(s, &p->uid) &&
           xdr_u_int(s, &p->gid) &&
           xdr_array(s, &p->gids, &p->gid_count, 16, sizeof(uint32_t), xdr_u_int);
}

// Takes apart what an AUTH_SYS authenticator marshals: the credential's
// body, and an empty AUTH_NONE verifier after it.
sys_parms credential_of(auth_handle *auth)
{
    bytes m = marshalled(auth);
    wire in(m);
    int32_t flavor = -1, verf_flavor = -1;
    uint8_t *body = nullptr, *verf_body = nullptr;
    uint32_t length = 0, verf_length = 9;
    sys_parms p{};
    EXPECT_TRUE(xdr_enum(in.get(), &flavor) && xdr_bytes(in.get(), &body, &length, 400));
    EXPECT_TRUE(xdr_enum(in.get(), &verf_flavor) &&
                xdr_bytes(in.get(), &verf_body, &verf_length, 400));
    EXPECT_EQ(flavor, AUTH_SYS);
    EXPECT_EQ(verf_flavor, AUTH_NONE);
    EXPECT_EQ(verf_length, 0u);
    EXPECT_EQ(xdr_getpos(in.get()), m.size());
    EXPECT_EQ(length, auth->cred.length);
    wire parms_in(bytes(body, body + length));
    EXPECT_TRUE(xdr_sys_parms(parms_in.get(), &p));
    EXPECT_EQ(xdr_getpos(parms_in.get()), length) << "nothing follows the groups";
    xdr_stream free_pass{};
    free_pass.direction = XD_FREE;
    xdr_bytes(&free_pass, &body, &length, 400);
    return p;
}

TEST(KitAuthNone, MarshalsTheEmptyCredentialAndVerifierAndIsTheHostsToDestroy)
{
    long before = live_blocks();
    auth_handle *auth = authnone_create();
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(marshalled(auth), hex("00000000 00000000 00000000 00000000"));
    opaque_auth verifier{AUTH_NONE, nullptr, 0};
    EXPECT_TRUE(auth->ops->validate(auth, &verifier));
    EXPECT_FALSE(auth->ops->refresh(auth, nullptr)) << "nothing to refresh to";
    auth_destroy(auth);
    EXPECT_EQ(live_blocks(), before);
}

TEST(KitAuthUnix, MarshalsTheCredentialBody)
{
    const uint32_t groups[] = {10, 20, 30};
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    auth_handle *auth = authunix_create("decoder-host", 1000, 100, 3, groups);
    ASSERT_NE(auth, nullptr);
    bytes m = marshalled(auth);
    // flavour 1, body length 44; then the body without its stamp; then the verifier.
    ASSERT_EQ(m.size(), 8u + 44u + 8u);
    EXPECT_EQ(bytes(m.begin(), m.begin() + 8), hex("00000001 0000002C"));
    EXPECT_EQ(bytes(m.begin() + 12, m.end()), hex("0000000C 6465636F 6465722D 686F7374 000003E8 "
                                                  "00000064 00000003 0000000A 00000014 0000001E"
                                                  "00000000 00000000"));
    sys_parms p = credential_of(auth);
    EXPECT_LE(p.stamp - now, 5u) << "the stamp is the time of creation";
    xdr_free(xdr_sys_parms, &p);
    auth_destroy(auth);
}

TEST(KitAuthUnix, LimitsOfAuthSysAreRefusedWithTheCreationRecordSet)
{
    const std::string longest(255, 'm'), too_long(256, 'm');
    uint32_t groups[17] = {};
    struct row {
        const char *machine;
        uint32_t group_count;
        const uint32_t *groups;
        bool made;
    };
    const row rows[] = {
        {longest.c_str(), 16, groups, true}, {too_long.c_str(), 0, nullptr, false},
        {"host", 17, groups, false},         {"host", 1, nullptr, false},
        {nullptr, 0, nullptr, false},        {"", 0, nullptr, true},
    };
    long before = live_blocks();
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.machine == nullptr ? "(null)" : r.machine).substr(0, 8) + ", " +
                     std::to_string(r.group_count) + " groups");
        norv::get_create_error()->status = RS_SUCCESS;
        auth_handle *auth = authunix_create(r.machine, 1, 2, r.group_count, r.groups);
        EXPECT_EQ(auth != nullptr, r.made);
        if (auth != nullptr) {
            sys_parms p = credential_of(auth);
            EXPECT_EQ(std::strlen(p.machine), std::strlen(r.machine));
            EXPECT_EQ(p.gid_count, r.group_count);
            xdr_free(xdr_sys_parms, &p);
            auth_destroy(auth);
            EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_SUCCESS);
        } else {
            // The status the library's own creations record for a request
            // they cannot serve; the kit can reach no other.
            EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_UNKNOWN_PROTO);
        }
    }
    EXPECT_EQ(live_blocks(), before);
}

TEST(KitAuthUnix, FailedAllocationGivesNullAndTheCreationRecord)
{
    kit_test::watch_scope failing(1, true);
    norv::get_create_error()->status = RS_SUCCESS;
    EXPECT_EQ(authunix_create("host", 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(authnone_create(), nullptr);
    EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_UNKNOWN_PROTO);
}

// The verifier body the test program hands out: an opaque_auth {2, body}.
bytes short_verifier_body(const bytes &short_body)
{
    wire out;
    int32_t flavor = AUTH_SHORT;
    uint8_t *data = const_cast<uint8_t *>(short_body.data());
    uint32_t length = static_cast<uint32_t>(short_body.size());
    EXPECT_TRUE(xdr_enum(out.get(), &flavor) && xdr_bytes(out.get(), &data, &length, 400));
    return out.written();
}

TEST(KitAuthUnix, AdoptsTheShortHandCredentialAndRefreshesBackToTheFullOne)
{
    long before = live_blocks();
    auth_handle *auth = authunix_create("host", 7, 8, 0, nullptr);
    ASSERT_NE(auth, nullptr);
    const bytes full = marshalled(auth);

    // A verifier of another flavour changes nothing.
    opaque_auth plain{AUTH_NONE, nullptr, 0};
    EXPECT_TRUE(auth->ops->validate(auth, &plain));
    EXPECT_EQ(marshalled(auth), full);

    bytes body = short_verifier_body(hex("4E560000 00000001"));
    opaque_auth verifier{AUTH_SHORT, body.data(), static_cast<uint32_t>(body.size())};
    EXPECT_TRUE(auth->ops->validate(auth, &verifier));
    EXPECT_EQ(auth->cred.flavor, AUTH_SHORT);
    EXPECT_EQ(marshalled(auth), hex("00000002 00000008 4E560000 00000001 00000000 00000000"));

    // The server rejects the short one: back to the full credential, with a
    // new stamp in the same body; a second refresh has nothing to go to.
    EXPECT_TRUE(auth->ops->refresh(auth, nullptr));
    bytes refreshed = marshalled(auth);
    EXPECT_EQ(auth->cred.flavor, AUTH_SYS);
    ASSERT_EQ(refreshed.size(), full.size());
    EXPECT_EQ(bytes(refreshed.begin() + 12, refreshed.end()), bytes(full.begin() + 12, full.end()));
    EXPECT_FALSE(auth->ops->refresh(auth, nullptr));

    // A verifier that does not decode, and a short-hand credential too
    // large to send, both leave the full credential in force.
    EXPECT_TRUE(auth->ops->validate(auth, &verifier));
    bytes broken = hex("00000002 00000010 0102");
    opaque_auth bad{AUTH_SHORT, broken.data(), static_cast<uint32_t>(broken.size())};
    EXPECT_TRUE(auth->ops->validate(auth, &bad));
    EXPECT_EQ(auth->cred.flavor, AUTH_SYS);
    EXPECT_EQ(marshalled(auth).size(), full.size());
    bytes huge = short_verifier_body(bytes(390, 0x5A));
    opaque_auth oversized{AUTH_SHORT, huge.data(), static_cast<uint32_t>(huge.size())};
    EXPECT_TRUE(auth->ops->validate(auth, &oversized));
    EXPECT_EQ(auth->cred.flavor, AUTH_SYS);
    EXPECT_EQ(marshalled(auth).size(), full.size());

    // Destroyed with a short-hand credential held: nothing stays behind.
    EXPECT_TRUE(auth->ops->validate(auth, &verifier));
    auth_destroy(auth);
    EXPECT_EQ(live_blocks(), before);
}

TEST(KitAuthUnix, DefaultIdentityIsThatOfTheLocalProcess)
{
#if defined(_WIN32)
    // Windows has no numeric ids: the host gives them in NORV_UID and
    // NORV_GID, 0 when unset.
    _putenv("NORV_UID=1234");
    _putenv("NORV_GID=56");
    uint32_t uid = 1234, gid = 56;
#else
    uint32_t uid = static_cast<uint32_t>(getuid()), gid = static_cast<uint32_t>(getgid());
#endif
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    auth_handle *auth = authunix_create_default();
    ASSERT_NE(auth, nullptr);
    sys_parms p = credential_of(auth);
    EXPECT_STREQ(p.machine, host);
    EXPECT_EQ(p.uid, uid);
    EXPECT_EQ(p.gid, gid);
    xdr_free(xdr_sys_parms, &p);
    auth_destroy(auth);
#if defined(_WIN32)
    _putenv("NORV_UID=");
    _putenv("NORV_GID=not-a-number");
    auth = authunix_create_default();
    ASSERT_NE(auth, nullptr);
    p = credential_of(auth);
    EXPECT_EQ(p.uid, 0u);
    EXPECT_EQ(p.gid, 0u);
    EXPECT_EQ(p.gid_count, 0u);
    xdr_free(xdr_sys_parms, &p);
    auth_destroy(auth);
    _putenv("NORV_GID=");
#endif
}

}  // namespace
