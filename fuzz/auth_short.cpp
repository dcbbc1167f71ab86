// Fuzz target: AUTH_SHORT verifiers through the Unix authenticator's
// validate. Whatever the verifier holds, validate succeeds, the credential
// that marshal then writes is either exactly the short-hand credential the
// verifier encodes or the full one, refresh returns to the full credential,
// and destroying the authenticator releases everything.
//
// Input: a byte for the number of groups, then verifier bodies, each
// preceded by its length byte.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "rpc/auth.h"
#include "rpc/messages.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace {

struct marshalled {
    uint32_t flavor = 0;
    std::vector<uint8_t> body;
};

// What marshal writes: the credential as an opaque_auth, then the empty
// verifier, read back by hand.
marshalled marshal(auth_handle *auth)
{
    alignas(4) uint8_t buffer[2 * norv::max_auth_bytes];
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
    FUZZ_CHECK(auth->ops->marshal(auth, &stream));
    uint32_t n = stream.ops->get_position(&stream);
    FUZZ_CHECK(n >= 16 && n % 4 == 0);
    marshalled m;
    m.flavor = norv::load_big32(buffer);
    uint32_t length = norv::load_big32(buffer + 4);
    FUZZ_CHECK(length <= norv::max_auth_bytes);
    uint32_t padded = (length + 3) & ~3u;
    FUZZ_CHECK(8 + padded + 8 == n);
    m.body.assign(buffer + 8, buffer + 8 + length);
    // The verifier stays empty.
    FUZZ_CHECK(norv::load_big32(buffer + 8 + padded) == AUTH_NONE);
    FUZZ_CHECK(norv::load_big32(buffer + 12 + padded) == 0);
    return m;
}

// The short-hand credential a verifier body encodes, decoded by hand.
bool expected_short(const std::vector<uint8_t> &body, marshalled *out)
{
    if (body.size() < 8)
        return false;
    uint32_t length = norv::load_big32(body.data() + 4);
    if (length > norv::max_auth_bytes)
        return false;
    uint32_t padded = (length + 3) & ~3u;
    if (8 + size_t{padded} > body.size())
        return false;
    out->flavor = norv::load_big32(body.data());
    out->body.assign(body.begin() + 8, body.begin() + 8 + length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    norv_fuzz::host_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    norv_fuzz::input_reader in(data, size);
    const uint32_t group_count = in.byte() % 17;
    std::vector<int32_t> groups(group_count);
    for (uint32_t i = 0; i < group_count; ++i)
        groups[i] = static_cast<int32_t>(i * 1000);
    auth_handle *auth =
        norv::authunix_create("fuzz.example", 1000, 100, group_count, groups.data());
    FUZZ_CHECK(auth != nullptr);
    marshalled full = marshal(auth);
    FUZZ_CHECK(full.flavor == AUTH_SYS);
    FUZZ_CHECK(!auth->ops->refresh(auth, nullptr));

    for (int round = 0; round < 8 && in.left() > 0; ++round) {
        std::vector<uint8_t> body = in.take(in.byte() * 2u);
        opaque_auth verifier{AUTH_SHORT, body.empty() ? nullptr : body.data(),
                             static_cast<uint32_t>(body.size())};
        FUZZ_CHECK(auth->ops->validate(auth, &verifier));
        const marshalled now = marshal(auth);
        // The short-hand credential is adopted when it decodes and leaves
        // room for the empty verifier in the 400-byte marshal buffer.
        marshalled expected;
        const bool adopted = expected_short(body, &expected) &&
                             ((expected.body.size() + 3) & ~size_t{3}) + 16 <= norv::max_auth_bytes;
        if (!adopted) {
            FUZZ_CHECK(now.flavor == AUTH_SYS && now.body == full.body);
            FUZZ_CHECK(!auth->ops->refresh(auth, nullptr));
            continue;
        }
        FUZZ_CHECK(now.flavor == expected.flavor && now.body == expected.body);
        // A verifier of another flavour changes nothing.
        opaque_auth none{AUTH_NONE, nullptr, 0};
        FUZZ_CHECK(auth->ops->validate(auth, &none));
        const marshalled unchanged = marshal(auth);
        FUZZ_CHECK(unchanged.flavor == now.flavor && unchanged.body == now.body);
        if (round % 2 == 0) {
            // The full credential comes back with the same length and only
            // the stamp (its first unit) renewed.
            FUZZ_CHECK(auth->ops->refresh(auth, nullptr));
            const marshalled back = marshal(auth);
            FUZZ_CHECK(back.flavor == AUTH_SYS && back.body.size() == full.body.size());
            FUZZ_CHECK(std::equal(back.body.begin() + 4, back.body.end(), full.body.begin() + 4));
            FUZZ_CHECK(!auth->ops->refresh(auth, nullptr));
            full = back;
        }
    }
    auth->ops->destroy(auth);
    return 0;
}
