// The Unix authenticator: the AUTH_SYS body and the marshalled bytes, the
// limits of creation, the AUTH_SHORT adopt and refresh cycle, verifiers
// that do not decode, and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/sys.h"
#include "rpc/auth.h"
#include "xdr/xdr.h"

namespace {

using bytes = std::vector<uint8_t>;

// Builds expected XDR data, each value as four bytes with the highest first, whatever the host
// byte order: 1000 becomes 00 00 03 E8.
bytes units(std::initializer_list<uint32_t> values)
{
    bytes data;
    for (uint32_t value : values) {
        // The counter must be signed: it ends the loop by going from 0 to -8.
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return data;
}

bytes concat(std::initializer_list<bytes> parts)
{
    bytes data;
    for (const bytes &part : parts) {
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

// Reads one big-endian unit; the caller guarantees four readable bytes. Each byte is widened
// before its shift, since a byte of 0x80 or more moved up by 24 would not fit a signed int.
uint32_t unit_at(const uint8_t *at)
{
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) |
           uint32_t{at[3]};
}

// Wall time cut to 32 bits, the width of the stamp in the credential, so the two compare directly.
uint32_t now()
{
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    norv::sys::wall_time(&seconds, &milliseconds);
    return static_cast<uint32_t>(seconds);
}

// Returns just the bytes written, taken from the stream position. The 512 bytes exceed the largest
// result expected in these tests, which is 400.
bytes marshalled(auth_handle *auth)
{
    alignas(4) uint8_t buffer[512];
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
    EXPECT_TRUE(auth->ops->marshal(auth, &stream));
    return bytes(buffer, buffer + stream.ops->get_position(&stream));
}

// Returns a copy, so the result stays as it was when the handle later switches credentials.
bytes cred_body(const auth_handle *auth)
{
    return bytes(auth->cred.body, auth->cred.body + auth->cred.length);
}

// Destroys through the handle's own vector at the end of a scope.
struct owned_auth {
    auth_handle *auth;
    explicit owned_auth(auth_handle *a) : auth(a) {}
    // An ASSERT leaves the test early, and this still releases the handle then. Null is accepted
    // because some tests expect creation to fail.
    ~owned_auth()
    {
        if (auth != nullptr) {
            auth->ops->destroy(auth);
        }
    }
    // A copy would destroy the same handle twice.
    owned_auth(const owned_auth &) = delete;
    owned_auth &operator=(const owned_auth &) = delete;
};

TEST(authunix, pc1_body_and_marshalled_bytes)
{
    const int32_t groups[] = {0};
    // The stamp is taken somewhere inside the create call, so it is checked against a time read on
    // either side of it.
    uint32_t before = now();
    owned_auth a(norv::authunix_create("pc1", 0, 0, 1, groups));
    uint32_t after = now();
    auth_handle *auth = a.auth;
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->cred.flavor, AUTH_SYS);
    // 28 = stamp 4 + name length 4 + "pc1" padded to 4 + four units for uid, gid, group count and
    // one group. It is an ASSERT because the code below indexes into the body.
    ASSERT_EQ(auth->cred.length, 28u);
    bytes body = cred_body(auth);
    uint32_t stamp = unit_at(body.data());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The name counts 3 bytes but fills 4, the last being zero padding. The stamp is left out, as
    // its value varies.
    bytes rest = concat({{0, 0, 0, 3, 'p', 'c', '1', 0}, units({0, 0, 1, 0})});
    EXPECT_EQ(bytes(body.begin() + 4, body.end()), rest);

    EXPECT_EQ(auth->verf.flavor, AUTH_NONE);
    EXPECT_EQ(auth->verf.body, nullptr);
    for (uint8_t byte : auth->key) {
        EXPECT_EQ(byte, 0);
    }
    // The credential header, the body and an empty verifier give 8 + 28 + 8 = 44 bytes.
    EXPECT_EQ(marshalled(auth), concat({units({AUTH_SYS, 28}), body, units({AUTH_NONE, 0})}));
}

TEST(authunix, body_carries_every_field)
{
    // Distinct values would expose swapped fields, and the negative group must come out as its
    // two's complement pattern, 0xFFFFFFFE.
    const int32_t groups[] = {4, -2};
    owned_auth a(norv::authunix_create("ab", 1000, 100, 2, groups));
    ASSERT_NE(a.auth, nullptr);
    bytes body = cred_body(a.auth);
    ASSERT_EQ(body.size(), 32u);
    bytes rest = concat({{0, 0, 0, 2, 'a', 'b', 0, 0}, units({1000, 100, 2, 4, 0xFFFFFFFEu})});
    EXPECT_EQ(bytes(body.begin() + 4, body.end()), rest);
}

TEST(authunix, local_host_credential_has_the_host_name_and_root_ids)
{
    char expected_name[65] = {};
    ASSERT_EQ(norv::sys::host_name(expected_name, sizeof expected_name), 0);
    // Terminated by hand so that strlen stops inside the array even if the name fills it.
    expected_name[64] = '\0';
    size_t name_length = std::strlen(expected_name);

    owned_auth a(norv::authunix_create_local());
    ASSERT_NE(a.auth, nullptr);
    bytes body = cred_body(a.auth);
    // Rounds up to a multiple of four: 5 becomes 8, while 8 stays 8.
    size_t padded = (name_length + 3) & ~size_t{3};
    ASSERT_EQ(body.size(), 4 + 4 + padded + 16);
    EXPECT_EQ(unit_at(&body[4]), name_length);
    EXPECT_EQ(std::string(body.begin() + 8, body.begin() + 8 + name_length), expected_name);
    for (size_t i = name_length; i < padded; ++i) {
        EXPECT_EQ(body[8 + i], 0);
    }
    EXPECT_EQ(bytes(body.begin() + 8 + padded, body.end()), units({0, 0, 1, 0}));
}

TEST(authunix, creation_limits)
{
    std::string longest(255, 'n');
    std::string too_long(256, 'n');
    // Seventeen real entries, so the 17-group case is refused for its count and not for lack of
    // data.
    std::vector<int32_t> groups(17, 7);
    struct creation {
        const char *name;
        const char *machinename;
        uint32_t gid_count;
        const int32_t *gids;
        uint32_t body_length;  // 0: creation must fail
    };
    // The two lengths add up as stamp 4, name length 4, padded name, 12 for uid, gid and count,
    // then 4 per group: 4 + 4 + 256 + 12 + 64 = 340, and 4 + 4 + 0 + 12 = 20. A null group array
    // is accepted when the count is zero.
    const creation cases[] = {
        {"longest name, most groups", longest.c_str(), 16, groups.data(), 340},
        {"empty name, no groups", "", 0, nullptr, 20},
        {"name of 256 bytes", too_long.c_str(), 1, groups.data(), 0},
        {"17 groups", "pc1", 17, groups.data(), 0},
        {"null name", nullptr, 1, groups.data(), 0},
        {"groups without an array", "pc1", 2, nullptr, 0},
    };
    for (const creation &c : cases) {
        SCOPED_TRACE(c.name);
        owned_auth a(norv::authunix_create(c.machinename, 5, 6, c.gid_count, c.gids));
        if (c.body_length == 0) {
            EXPECT_EQ(a.auth, nullptr);
            continue;
        }
        ASSERT_NE(a.auth, nullptr);
        EXPECT_EQ(a.auth->cred.length, c.body_length);
        // The extra 16 bytes are the credential's flavor and length and the empty verifier.
        EXPECT_EQ(marshalled(a.auth).size(), c.body_length + 16);
    }
}

TEST(authunix, short_credential_adopted_then_refreshed_back)
{
    const int32_t groups[] = {0};
    owned_auth a(norv::authunix_create("pc1", 0, 0, 1, groups));
    auth_handle *auth = a.auth;
    ASSERT_NE(auth, nullptr);
    // Kept to tell by address which credential is in force, and to reach the full body while the
    // short one is in use.
    uint8_t *full_body = auth->cred.body;
    bytes full_marshal = marshalled(auth);
    rpc_msg reply{};

    // With the full credential in force there is nothing to fall back to, so refresh declines.
    EXPECT_FALSE(auth->ops->refresh(auth, &reply));
    opaque_auth none{AUTH_NONE, nullptr, 0};
    EXPECT_TRUE(auth->ops->validate(auth, &none));
    EXPECT_EQ(auth->cred.body, full_body);
    EXPECT_EQ(marshalled(auth), full_marshal);

    // The verifier's body is itself an encoded credential: flavor, length, then data. Validate
    // decodes this inner one and puts it in force.
    bytes verifier_body = concat({units({AUTH_SHORT, 4}), {0xDE, 0xAD, 0xBE, 0xEF}});
    opaque_auth verifier{AUTH_SHORT, verifier_body.data(),
                         static_cast<uint32_t>(verifier_body.size())};
    EXPECT_TRUE(auth->ops->validate(auth, &verifier));
    EXPECT_EQ(auth->cred.flavor, AUTH_SHORT);
    EXPECT_EQ(cred_body(auth), (bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    // The inner credential was already in encoded form, so marshalling it gives the same bytes
    // back, followed by an empty verifier.
    EXPECT_EQ(marshalled(auth), concat({verifier_body, units({AUTH_NONE, 0})}));

    // A zeroed stamp shows that refresh writes a new one into the body.
    std::memset(full_body, 0, 4);
    uint32_t before = now();
    EXPECT_TRUE(auth->ops->refresh(auth, &reply));
    uint32_t after = now();
    EXPECT_EQ(auth->cred.body, full_body);
    EXPECT_EQ(auth->cred.flavor, AUTH_SYS);
    EXPECT_EQ(auth->cred.length, 28u);
    uint32_t stamp = unit_at(full_body);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    bytes now_marshal = marshalled(auth);
    ASSERT_EQ(now_marshal.size(), 44u);
    EXPECT_EQ(unit_at(&now_marshal[8]), stamp);
    // The first 12 bytes are flavor, length and stamp. The stamp may differ if a second has
    // passed, so the comparison starts after it.
    EXPECT_EQ(bytes(now_marshal.begin() + 12, now_marshal.end()),
              bytes(full_marshal.begin() + 12, full_marshal.end()));

    // The first refresh put the full credential back, so a second one declines.
    EXPECT_FALSE(auth->ops->refresh(auth, &reply));
}

TEST(authunix, undecodable_short_verifier_leaves_the_full_credential)
{
    bytes truncated = concat({units({AUTH_SHORT, 4}), {0xDE, 0xAD}});
    // The outer verifier is 8 + 392 = 400 bytes, while the inner length claims 401.
    bytes bad_length = concat({units({AUTH_SHORT, 401}), bytes(392, 0)});
    bytes only_flavor = units({AUTH_SHORT});
    struct bad {
        const char *name;
        opaque_auth verifier;
    };
    const bad cases[] = {
        {"truncated body", {AUTH_SHORT, truncated.data(), static_cast<uint32_t>(truncated.size())}},
        {"inner length 401", {AUTH_SHORT, bad_length.data(), 400}},
        {"only a flavour", {AUTH_SHORT, only_flavor.data(), 4}},
        {"empty verifier", {AUTH_SHORT, nullptr, 0}},
    };
    bytes good = concat({units({AUTH_SHORT, 4}), {1, 2, 3, 4}});
    for (const bad &c : cases) {
        // Each verifier is tried from both states. With a short credential already adopted, a bad
        // verifier must drop it and bring the full one back, not keep the old short one.
        for (bool short_in_force : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (short_in_force ? ", after a short one" : ""));
            const int32_t groups[] = {0};
            owned_auth a(norv::authunix_create("pc1", 0, 0, 1, groups));
            auth_handle *auth = a.auth;
            ASSERT_NE(auth, nullptr);
            uint8_t *full_body = auth->cred.body;
            bytes full_marshal = marshalled(auth);
            if (short_in_force) {
                opaque_auth first{AUTH_SHORT, good.data(), static_cast<uint32_t>(good.size())};
                ASSERT_TRUE(auth->ops->validate(auth, &first));
                ASSERT_NE(auth->cred.body, full_body);
            }
            // Validate takes a non-const pointer, so it is given a copy of the const table entry.
            opaque_auth verifier = c.verifier;
            // The result is true even though decoding fails: a bad short credential costs the
            // shortcut, not the reply.
            EXPECT_TRUE(auth->ops->validate(auth, &verifier));
            EXPECT_EQ(auth->cred.body, full_body);
            EXPECT_EQ(auth->cred.flavor, AUTH_SYS);
            EXPECT_EQ(marshalled(auth), full_marshal);
            rpc_msg reply{};
            EXPECT_FALSE(auth->ops->refresh(auth, &reply));
        }
    }
}

TEST(authunix, short_credential_must_fit_the_marshal_buffer)
{
    // 400 bytes hold the credential (8 + body) and the empty verifier (8),
    // so 384 body bytes fit and 392 do not.
    for (uint32_t length : {384u, 392u}) {
        SCOPED_TRACE(length);
        const int32_t groups[] = {0};
        owned_auth a(norv::authunix_create("pc1", 0, 0, 1, groups));
        auth_handle *auth = a.auth;
        ASSERT_NE(auth, nullptr);
        bytes full_marshal = marshalled(auth);
        bytes body(length, 0x3C);
        bytes verifier_body = concat({units({AUTH_SHORT, length}), body});
        opaque_auth verifier{AUTH_SHORT, verifier_body.data(),
                             static_cast<uint32_t>(verifier_body.size())};
        testing::internal::CaptureStdout();
        EXPECT_TRUE(auth->ops->validate(auth, &verifier));
        // Capture ends before the checks that follow, so their failure messages still reach the
        // output.
        std::string printed = testing::internal::GetCapturedStdout();
        if (length == 384) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(auth->cred.flavor, AUTH_SHORT);
            EXPECT_EQ(marshalled(auth), concat({verifier_body, units({AUTH_NONE, 0})}));
        } else {
            // The oversized credential is not sent; the full one stays.
            EXPECT_EQ(printed, "auth_none - Fatal marshalling problem");
            EXPECT_EQ(auth->cred.flavor, AUTH_SYS);
            EXPECT_EQ(marshalled(auth), full_marshal);
        }
    }
}

TEST(authunix, allocation_failures_free_and_report)
{
    const int32_t groups[] = {0};
    // Creation takes the handle, the private record and the body, in order.
    for (uint64_t failing : {1u, 2u, 3u}) {
        SCOPED_TRACE(failing);
        norv::mem_set_failure(failing, false);
        testing::internal::CaptureStdout();
        auth_handle *auth = norv::authunix_create("pc1", 0, 0, 1, groups);
        std::string printed = testing::internal::GetCapturedStdout();
        norv::mem_set_failure(0, false);
        EXPECT_EQ(auth, nullptr);
        EXPECT_EQ(printed, "authunix_create: out of memory");
    }
    // Creation makes three allocations, so a failure set for the fourth is never reached and the
    // handle is built.
    norv::mem_set_failure(4, false);
    owned_auth a(norv::authunix_create("pc1", 0, 0, 1, groups));
    norv::mem_set_failure(0, false);
    EXPECT_NE(a.auth, nullptr);
}

}  // namespace
