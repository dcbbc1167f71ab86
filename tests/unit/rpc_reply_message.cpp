// Reply messages: a table of accepted and denied replies on the wire,
// decoded, mapped onto an rpc_error and encoded back; and the replies that
// must not decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/messages.h"
#include "xdr/xdr.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes units(std::initializer_list<uint32_t> values)
{
    bytes data;
    for (uint32_t value : values) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return data;
}

bytes concat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint32_t xid = 0x0A0B0C0D;
constexpr uint32_t untouched1 = 0x11111111;
constexpr uint32_t untouched2 = 0x22222222;
constexpr int32_t result_value = 0x7654321;

// An accepted reply with an empty verifier, then the outcome and its data.
bytes accepted(std::initializer_list<uint32_t> tail)
{
    return concat(units({xid, 1, 0, AUTH_NONE, 0}), units(tail));
}
bytes denied(std::initializer_list<uint32_t> tail)
{
    return concat(units({xid, 1, 1}), units(tail));
}

struct reply_case {
    std::string name;
    bytes wire;
    rpc_status status;
    uint32_t word1;  // untouched1 when the mapping must leave it
    uint32_t word2;
};

std::vector<reply_case> reply_cases()
{
    std::vector<reply_case> cases = {
        {"success", accepted({SUCCESS, result_value}), RS_SUCCESS, untouched1, untouched2},
        {"prog_unavail", accepted({PROG_UNAVAIL}), RS_PROG_UNAVAIL, untouched1, untouched2},
        {"prog_mismatch", accepted({PROG_MISMATCH, 2, 4}), RS_PROG_VERS_MISMATCH, 2, 4},
        {"proc_unavail", accepted({PROC_UNAVAIL}), RS_PROC_UNAVAIL, untouched1, untouched2},
        {"garbage_args", accepted({GARBAGE_ARGS}), RS_CANT_DECODE_ARGS, untouched1, untouched2},
        {"system_err", accepted({SYSTEM_ERR}), RS_SYSTEM_ERROR, untouched1, untouched2},
        {"accept_stat_9", accepted({9}), RS_FAILED, MSG_ACCEPTED, 9},
        {"accept_stat_negative", accepted({0xFFFFFFFFu}), RS_FAILED, MSG_ACCEPTED, 0xFFFFFFFFu},
        {"rpc_mismatch", denied({RPC_MISMATCH, 2, 2}), RS_VERS_MISMATCH, 2, 2},
        {"rpc_mismatch_wide", denied({RPC_MISMATCH, 0x80000001u, 0xFFFFFFFFu}), RS_VERS_MISMATCH,
         0x80000001u, 0xFFFFFFFFu},
        {"auth_unknown_99", denied({AUTH_ERROR, 99}), RS_AUTH_ERROR, 99, untouched2},
        // A verifier with a body: 5 bytes and 3 padding bytes that are ignored.
        {"success_with_verifier",
         concat(concat(units({xid, 1, 0, AUTH_SHORT, 5}), {1, 2, 3, 4, 5, 0, 0, 0}),
                units({SUCCESS, result_value})),
         RS_SUCCESS, untouched1, untouched2},
    };
    for (uint32_t why = AUTH_OK; why <= AUTH_FAILED; ++why) {
        std::string name = "auth_stat_";
        name += std::to_string(why);
        cases.push_back({name, denied({AUTH_ERROR, why}), RS_AUTH_ERROR, why, untouched2});
    }
    return cases;
}

class reply_table : public testing::TestWithParam<reply_case> {};

// A reply record ready to take an int result, with no verifier body yet.
rpc_msg reply_into(int32_t *result)
{
    rpc_msg reply{};
    accepted_reply &acc = reply.body.reply.u.accepted;
    acc.verf = norv::empty_credential;
    acc.u.results.results_address = result;
    acc.u.results.results_filter = xdr_int;
    return reply;
}

// The decoded reply maps to the case's status and detail words, and the
// words a status has no use for are left as they were.
void expect_error_of(const rpc_msg &reply, const reply_case &c)
{
    rpc_error error{};
    error.status = RS_UNKNOWN_PROTO;  // produced by no reply
    error.u1.detail1 = static_cast<int32_t>(untouched1);
    error.u2.detail2 = static_cast<int32_t>(untouched2);
    norv::reply_to_error(&reply, &error);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(static_cast<uint32_t>(error.u1.detail1), c.word1);
    EXPECT_EQ(static_cast<uint32_t>(error.u2.detail2), c.word2);
}

TEST_P(reply_table, decodes_maps_and_encodes_back)
{
    const reply_case &c = GetParam();
    bytes wire = c.wire;
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, wire.data(), static_cast<uint32_t>(wire.size()), XD_DECODE);
    int32_t result = 0;
    rpc_msg reply = reply_into(&result);
    accepted_reply &acc = reply.body.reply.u.accepted;
    ASSERT_TRUE(norv::xdr_reply_message(&stream, &reply));
    EXPECT_EQ(stream.remaining, 0u);
    EXPECT_EQ(reply.xid, xid);
    EXPECT_EQ(reply.mtype, REPLY);

    if (c.status == RS_SUCCESS) {
        EXPECT_EQ(result, result_value);
    }
    if (c.name == "success_with_verifier") {
        ASSERT_EQ(acc.verf.length, 5u);
        EXPECT_EQ(acc.verf.flavor, AUTH_SHORT);
        EXPECT_EQ(bytes(acc.verf.body, acc.verf.body + 5), (bytes{1, 2, 3, 4, 5}));
    }

    expect_error_of(reply, c);

    // Encoding the decoded record gives the wire bytes back (all padding in
    // the table is zero).
    bytes out(wire.size() + 8, 0xEE);
    norv::xdr_memory_create(&stream, out.data(), static_cast<uint32_t>(out.size()), XD_ENCODE);
    EXPECT_TRUE(norv::xdr_reply_message(&stream, &reply));
    EXPECT_EQ(bytes(out.begin(), out.begin() + stream.ops->get_position(&stream)), wire);

    if (reply.body.reply.stat == MSG_ACCEPTED) {
        EXPECT_TRUE(xdr_free(norv::xdr_opaque_auth, &acc.verf));
        EXPECT_EQ(acc.verf.body, nullptr);
    }

    // Every shorter reply fails to decode.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        norv::xdr_memory_create(&stream, wire.data(), static_cast<uint32_t>(cut), XD_DECODE);
        rpc_msg partial{};
        partial.body.reply.u.accepted.u.results.results_address = &result;
        partial.body.reply.u.accepted.u.results.results_filter = xdr_int;
        EXPECT_FALSE(norv::xdr_reply_message(&stream, &partial));
        if (partial.body.reply.stat == MSG_ACCEPTED) {
            xdr_free(norv::xdr_opaque_auth, &partial.body.reply.u.accepted.verf);
        }
    }
}

// The record bytes a peer sends, handed out at most chunk bytes per read.
struct chunked_peer {
    bytes wire;
    size_t at;
    size_t chunk;
};

int32_t read_chunk(void *transport, void *buffer, int32_t count)
{
    auto *peer = static_cast<chunked_peer *>(transport);
    size_t n = std::min({peer->chunk, static_cast<size_t>(count), peer->wire.size() - peer->at});
    if (n == 0)
        return -1;
    std::memcpy(buffer, peer->wire.data() + peer->at, n);
    peer->at += n;
    return static_cast<int32_t>(n);
}

int32_t refuse_write(void *, void *, int32_t) { return -1; }

// The reply as one record of two fragments cut at split (none when split is
// 0), followed by a second record holding one unit.
bytes as_records(const bytes &reply, size_t split)
{
    bytes wire;
    auto fragment = [&wire](const bytes &part, bool last) {
        wire = concat(wire, units({static_cast<uint32_t>(part.size()) | (last ? 0x80000000u : 0)}));
        wire = concat(wire, part);
    };
    if (split == 0) {
        fragment(reply, true);
    } else {
        fragment(bytes(reply.begin(), reply.begin() + static_cast<long>(split)), false);
        fragment(bytes(reply.begin() + static_cast<long>(split), reply.end()), true);
    }
    fragment(units({0x5EC0DD}), true);
    return wire;
}

// The same replies off a record stream, the header cut by every fragment
// boundary and by refills of 1, 3 and 7 bytes as well as whole: each decodes
// to what the memory stream gives, takes exactly its record, and leaves the
// next record readable.
TEST_P(reply_table, decodes_across_fragments_and_refills)
{
    const reply_case &c = GetParam();
    for (size_t split = 0; split < c.wire.size(); ++split) {
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE("split " + std::to_string(split) + ", chunk " + std::to_string(chunk));
            chunked_peer peer{as_records(c.wire, split), 0, chunk};
            xdr_stream stream{};
            norv::xdrrec_create(&stream, 0, 0, &peer, read_chunk, refuse_write);
            stream.direction = XD_DECODE;
            ASSERT_TRUE(norv::xdrrec_next_record(&stream));
            int32_t result = 0;
            rpc_msg reply = reply_into(&result);
            accepted_reply &acc = reply.body.reply.u.accepted;
            ASSERT_TRUE(norv::xdr_reply_message(&stream, &reply));
            EXPECT_EQ(reply.xid, xid);
            if (c.status == RS_SUCCESS) {
                EXPECT_EQ(result, result_value);
            }
            expect_error_of(reply, c);
            if (reply.body.reply.stat == MSG_ACCEPTED) {
                if (c.name == "success_with_verifier") {
                    ASSERT_EQ(acc.verf.length, 5u);
                    EXPECT_EQ(acc.verf.flavor, AUTH_SHORT);
                } else {
                    EXPECT_EQ(acc.verf.length, 0u);
                    EXPECT_EQ(acc.verf.body, nullptr);
                }
                xdr_free(norv::xdr_opaque_auth, &acc.verf);
            }

            // Nothing of the record is left, and the next one follows.
            int32_t unit = 0;
            EXPECT_FALSE(stream.ops->get_long(&stream, &unit));
            ASSERT_TRUE(norv::xdrrec_next_record(&stream));
            ASSERT_TRUE(stream.ops->get_long(&stream, &unit));
            EXPECT_EQ(unit, 0x5EC0DD);
            stream.ops->destroy(&stream);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(replies, reply_table, testing::ValuesIn(reply_cases()),
                         [](const testing::TestParamInfo<reply_case> &info) {
                             return info.param.name;
                         });

TEST(reply_message, malformed_replies_fail_to_decode)
{
    struct malformed {
        const char *name;
        bytes wire;
    };
    const malformed cases[] = {
        {"call type", units({xid, 0, 0, AUTH_NONE, 0, SUCCESS})},
        {"reply_stat 2", units({xid, 1, 2, AUTH_NONE, 0, SUCCESS})},
        {"reject_stat 7", units({xid, 1, 1, 7, 0, 0})},
        {"verifier of 401", concat(units({xid, 1, 0, AUTH_NONE, 401}), bytes(404, 0))},
        {"failing results filter", accepted({SUCCESS})},
    };
    for (const malformed &c : cases) {
        SCOPED_TRACE(c.name);
        bytes wire = c.wire;
        xdr_stream stream{};
        norv::xdr_memory_create(&stream, wire.data(), static_cast<uint32_t>(wire.size()),
                                XD_DECODE);
        int32_t result = 0;
        rpc_msg reply{};
        reply.body.reply.u.accepted.u.results.results_address = &result;
        reply.body.reply.u.accepted.u.results.results_filter = xdr_int;
        EXPECT_FALSE(norv::xdr_reply_message(&stream, &reply));
        EXPECT_EQ(reply.body.reply.u.accepted.verf.body, nullptr);
    }
}

}  // namespace
