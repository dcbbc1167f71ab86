// The filters generated from tests/norvgen/defs/deep.x against the hostile
// claims peers (tests/peers/hostile.py): trees of 9,999 to a million levels
// decoded on a thread with a 1 MiB stack, a host's own deep tree that must
// not reach the server, and replies that claim 2^28 structs, 2^30 words or
// a gibibyte of opaque data with 16 bytes behind. The program's calloc and
// free are watched (alloc_watch), so that the memory a decode takes is
// measured, not guessed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_watch.h"
#include "client/transport_create.h"
#include "deep.h"
#include "norv_kit.h"
#include "support/peers.h"
#include "support/stack_thread.h"
#include "support/transport_case.h"

namespace {

namespace sys = norv::sys;
using norv_test::alloc_watch;
using norv_test::transport_case;

const transport_case tcp{"tcp", sys::af_inet, true};
const transport_case udp{"udp", sys::af_inet, false};

client_handle *peer_client(const transport_case &t, const char *peer)
{
    const auto &p = norv_test::peers();
    sys::sockaddr_any a = norv_test::address_of(t.family, p.misbehave_host, p.misbehave(peer));
    net_address server{sizeof a, 16u, a.bytes};
    norv::netconfig entry = norv_test::entry_for(t);
    return norv::clnt_transport_create(sys::invalid_socket, &entry, &server, p.program, 1, 0, 0);
}

// The nesting bound's per-thread state is allocated by the Windows build's
// runtime on a thread's first use (mingw's emulated thread-local storage)
// and freed when the thread ends: a small nested decode before a watch
// opens keeps it out of the watch's count.
void touch_nesting_state()
{
    unsigned char wire[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    tree t{};
    xdr_stream s;
    xdrmem_create(&s, wire, sizeof wire, XD_DECODE);
    EXPECT_TRUE(xdr_tree(&s, &t));
    EXPECT_TRUE(xdr_free(xdr_tree, &t));
}

uint32_t left_depth(const tree *t)
{
    uint32_t depth = 0;
    for (; t != nullptr; t = t->left)
        ++depth;
    return depth;
}

struct tree_case {
    uint32_t procedure;
    uint32_t levels;
};

// The shipped (optimised) builds decode the nesting bound's depth on a
// 1 MiB thread; others may fail it cleanly instead.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool bound_fits_one_mebibyte = true;
#else
constexpr bool bound_fits_one_mebibyte = false;
#endif

// A tree deeper than the bound fails the call with RS_CANT_DECODE_RES, and
// free_results releases every node the decode built; one within it comes
// through whole.
TEST(ClaimsPeer, DeepTreesFitOrFailCleanlyOnAOneMebibyteThread)
{
    NORV_REQUIRE_PEERS();
    if (!norv_test::alloc_watch_works())
        GTEST_SKIP() << "calloc and free are not wrapped in this build";
    for (tree_case c : {tree_case{1, 9999}, tree_case{2, 100000}, tree_case{3, 1000000}}) {
        SCOPED_TRACE(c.levels);
        client_handle *client = peer_client(tcp, "TCP_CLAIMS");
        ASSERT_NE(client, nullptr);
        rpc_status status = RS_SUCCESS;
        uint32_t depth = 0;
        size_t left_behind = 1;
        bool ran = norv_test::run_with_stack(size_t{1} << 20, [&] {
            touch_nesting_state();
            alloc_watch watch;
            tree result{};
            status = client->ops->call(client, c.procedure, xdr_void, nullptr, xdr_tree, &result,
                                       {60, 0});
            depth = 1 + left_depth(result.left);
            EXPECT_TRUE(client->ops->free_results(client, xdr_tree, &result));
            left_behind = watch.live();
        });
        ASSERT_TRUE(ran);
        EXPECT_EQ(left_behind, 0u);
        if (c.levels > 10000) {
            EXPECT_EQ(status, RS_CANT_DECODE_RES);
            EXPECT_LE(depth, 10001u);
        } else if (bound_fits_one_mebibyte) {
            EXPECT_EQ(status, RS_SUCCESS);
            EXPECT_EQ(depth, c.levels);
        } else {
            EXPECT_TRUE(status == RS_SUCCESS || status == RS_CANT_DECODE_RES) << status;
        }
        client->ops->destroy(client);
    }
}

// A host's own tree of 100,000 levels fails to encode: the call ends with
// RS_CANT_ENCODE_ARGS and the server never receives it.
TEST(ClaimsPeer, AHostsOwnDeepTreeNeverReachesTheServer)
{
    NORV_REQUIRE_PEERS();
    constexpr uint32_t procedure = 61;
    constexpr uint32_t record_query = 900;
    std::vector<tree> nodes(100000);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].value = static_cast<int32_t>(i);
        nodes[i].left = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    for (const transport_case &t : {tcp, udp}) {
        SCOPED_TRACE(t.netid);
        const char *recorder = t.stream ? "TCP_RECORDER" : "UDP_RECORDER";
        client_handle *client = peer_client(t, recorder);
        ASSERT_NE(client, nullptr);
        rpc_status status = RS_SUCCESS;
        bool ran = norv_test::run_with_stack(size_t{1} << 20, [&] {
            uint32_t ignored = 0;
            status = client->ops->call(client, procedure, xdr_tree, &nodes[0], xdr_u_int, &ignored,
                                       {5, 0});
        });
        ASSERT_TRUE(ran);
        EXPECT_EQ(status, RS_CANT_ENCODE_ARGS);
        client->ops->destroy(client);

        client_handle *ask = peer_client(t, recorder);
        ASSERT_NE(ask, nullptr);
        uint32_t of = procedure, count = 0xFFFFFFFFu;
        EXPECT_EQ(ask->ops->call(ask, record_query, xdr_u_int, &of, xdr_u_int, &count, {5, 0}),
                  RS_SUCCESS);
        EXPECT_EQ(count, 0u);
        ask->ops->destroy(ask);
    }
}

struct claim_case {
    const char *name;
    uint32_t procedure;
    xdr_filter filter;
    size_t size;
};

// Each claim fails the call at once with RS_CANT_DECODE_RES, over a record
// stream (TCP: the data grows as it arrives) and a datagram (UDP: a memory
// stream, which refuses what it does not hold): no block of the decode is
// larger than 4 KiB, it takes at most four, and free_results releases them.
TEST(ClaimsPeer, ClaimedCountsCostNoMoreThanTheBytesThatArrived)
{
    NORV_REQUIRE_PEERS();
    if (!norv_test::alloc_watch_works())
        GTEST_SKIP() << "calloc and free are not wrapped in this build";
    touch_nesting_state();
    const claim_case cases[] = {
        {"2^28 structs", 4, xdr_pairs, sizeof(pairs)},
        {"2^30 words", 5, xdr_words, sizeof(words)},
        {"a gibibyte of opaque data", 6, xdr_blob, sizeof(blob)},
    };
    for (const transport_case &t : {tcp, udp}) {
        client_handle *client = peer_client(t, t.stream ? "TCP_CLAIMS" : "UDP_CLAIMS");
        ASSERT_NE(client, nullptr);
        for (const claim_case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " over " + t.netid);
            std::vector<std::max_align_t> storage(c.size / sizeof(std::max_align_t) + 1);
            void *result = storage.data();
            std::memset(result, 0, c.size);
            auto started = std::chrono::steady_clock::now();
            alloc_watch watch;
            EXPECT_EQ(client->ops->call(client, c.procedure, xdr_void, nullptr, c.filter, result,
                                        {20, 0}),
                      RS_CANT_DECODE_RES);
            EXPECT_LE(watch.largest(), 4096u);
            EXPECT_LE(watch.requests(), 4u);
            client->ops->free_results(client, c.filter, result);
            EXPECT_EQ(watch.live(), 0u);
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_LT(seconds, 10.0);
        }
        client->ops->destroy(client);
    }
}

}  // namespace
