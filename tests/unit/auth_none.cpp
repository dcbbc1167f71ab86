// The shared null authenticator: one instance per process, its 16 encoded
// bytes, its trivial operations, concurrent first use and the rebuild after
// the final release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/alloc.h"
#include "rpc/auth.h"
#include "rpc/enum_word.h"
#include "xdr/xdr.h"

namespace {

// Uses EXPECT checks, so a mismatch is recorded and the calling test runs on.
void expect_empty(const opaque_auth &auth)
{
    EXPECT_EQ(auth.flavor, AUTH_NONE);
    EXPECT_EQ(auth.body, nullptr);
    EXPECT_EQ(auth.length, 0u);
}

TEST(auth_none, one_instance_whose_destroy_changes_nothing)
{
    // The handle is borrowed from the process-wide instance, so whatever one test leaves in it is
    // seen by the next.
    auth_handle *first = norv::auth_none_create();
    ASSERT_NE(first, nullptr);
    expect_empty(first->cred);
    expect_empty(first->verf);
    EXPECT_EQ(first->private_data, nullptr);
    for (uint8_t byte : first->key) {
        EXPECT_EQ(byte, 0);
    }
    ASSERT_NE(first->ops, nullptr);
    // Called directly on the shared handle, which is then used again below. A destroy that freed
    // it would leave those later calls reading dead memory.
    first->ops->destroy(first);
    first->ops->next_verifier(first);
    EXPECT_EQ(norv::auth_none_create(), first);
    expect_empty(first->cred);
}

TEST(auth_none, marshal_writes_sixteen_zero_bytes_or_nothing)
{
    auth_handle *auth = norv::auth_none_create();
    ASSERT_NE(auth, nullptr);
    // Two empty opaque_auth values take 2 x (4 flavor + 4 length) = 16 bytes, so 15 is one byte
    // short.
    for (uint32_t room : {16u, 15u}) {
        SCOPED_TRACE(room);
        alignas(4) uint8_t buffer[16];
        // A nonzero fill tells bytes written as zero from bytes never written.
        std::memset(buffer, 0xA5, sizeof buffer);
        xdr_stream stream{};
        norv::xdr_memory_create(&stream, buffer, room, XD_ENCODE);
        norv_bool result = auth->ops->marshal(auth, &stream);
        if (room == 16) {
            EXPECT_TRUE(result);
            EXPECT_EQ(stream.ops->get_position(&stream), 16u);
            for (uint8_t byte : buffer) {
                EXPECT_EQ(byte, 0);
            }
        } else {
            EXPECT_FALSE(result);
            // Three whole units would fit into 15 bytes, so position 0 shows that the write is all
            // or nothing.
            EXPECT_EQ(stream.ops->get_position(&stream), 0u);
            for (uint8_t byte : buffer) {
                EXPECT_EQ(byte, 0xA5);
            }
        }
    }
}

TEST(auth_none, validate_accepts_any_verifier_and_refresh_declines)
{
    auth_handle *auth = norv::auth_none_create();
    ASSERT_NE(auth, nullptr);
    uint8_t body[4] = {9, 9, 9, 9};
    opaque_auth unknown{AUTH_NONE, body, 3};
    // Replaces the initial AUTH_NONE with 77. Together with a length of 3, not a multiple of four,
    // this makes a verifier odd in both flavor and size.
    norv::set_enum_word(unknown.flavor, 77);
    for (opaque_auth verifier :
         {opaque_auth{AUTH_NONE, nullptr, 0}, opaque_auth{AUTH_SHORT, body, 4}, unknown}) {
        EXPECT_TRUE(auth->ops->validate(auth, &verifier));
    }
    rpc_msg reply{};
    EXPECT_FALSE(auth->ops->refresh(auth, &reply));
    expect_empty(auth->cred);
}

TEST(auth_none, concurrent_first_calls_build_one_instance)
{
    // An earlier test may already have built the instance. Without this release the threads would
    // just find it and no first call would take place.
    norv::auth_none_release();
    constexpr int thread_count = 16;
    std::vector<auth_handle *> seen(thread_count, nullptr);
    std::atomic<int> waiting{thread_count};
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // its own slot of a vector sized beforehand, and the slots are read after the joins, so no
        // lock is needed.
        threads.emplace_back([&, i] {
            // Released together, so that the first calls overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            seen[i] = norv::auth_none_create();
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (auth_handle *handle : seen) {
        EXPECT_EQ(handle, seen[0]);
    }
    EXPECT_EQ(norv::auth_none_create(), seen[0]);
    expect_empty(seen[0]->cred);
}

TEST(auth_none, final_release_then_a_fresh_build)
{
    auth_handle *old = norv::auth_none_create();
    ASSERT_NE(old, nullptr);
    // Saved while the handle is still valid, because nothing may be read through old after the
    // release.
    const auth_ops *ops = old->ops;
    norv::auth_none_release();
    norv::auth_none_release();  // a second release finds nothing to free

    // With no instance, marshal has nothing to write.
    alignas(4) uint8_t buffer[16] = {};
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
    EXPECT_FALSE(ops->marshal(nullptr, &stream));

    // A failed allocation leaves no half-built instance behind.
    norv::mem_set_failure(1, true);
    EXPECT_EQ(norv::auth_none_create(), nullptr);
    // Failure injection ends before the next create, which must succeed and so shows that the
    // failed attempt was not remembered.
    norv::mem_set_failure(0, false);

    auth_handle *fresh = norv::auth_none_create();
    ASSERT_NE(fresh, nullptr);
    expect_empty(fresh->cred);
    expect_empty(fresh->verf);
    EXPECT_EQ(fresh->ops, ops);
    // Setting the stream up again restarts it at position 0, so the 16 below counts this marshal
    // alone.
    norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
    EXPECT_TRUE(fresh->ops->marshal(fresh, &stream));
    EXPECT_EQ(stream.ops->get_position(&stream), 16u);
}

}  // namespace
