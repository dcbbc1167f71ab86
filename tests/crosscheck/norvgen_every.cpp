// End to end: the client stubs generated from tests/norvgen/defs/every.x call the server
// that Remote Tea's jrpcgen generated from the same file (EveryServer in the
// peers), over tcp, udp, tcp6 and udp6, through clients made by clnt_create
// from the binding service's registrations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "every_cases.h"
#include "norv_kit.h"
#include "support/peers.h"

namespace {

// One row of the transport table. The address family, not the class name, picks the variant: "tcp"
// asked for with the IPv6 address must come out as "tcp6".
struct transport {
    const char *nettype;  // the class clnt_create is given
    bool ipv6;            // the peers' IPv6 address rather than the IPv4 one
    const char *netid;    // the transport that must come out
};

// googletest finds this overload by argument type and uses it to print the parameter in its
// messages, instead of dumping the struct's bytes.
void PrintTo(const transport &t, std::ostream *os) { *os << t.netid; }

class EveryEndToEnd : public testing::TestWithParam<transport> {
protected:
    // Runs even when an ASSERT ends the test early, so the test bodies never destroy the client
    // themselves.
    void TearDown() override
    {
        if (client_)
            clnt_destroy(client_);
    }

    // Replaces the fixture's client with one for the given version. A pointer from an earlier call
    // dangles afterwards, and the result may be null, so callers check it before use.
    client_handle *client(uint32_t version)
    {
        const auto &p = norv_test::peers();
        const transport &t = GetParam();
        if (client_)
            clnt_destroy(client_);
        // Overwrites the destroyed pointer even on failure, so TearDown sees null rather than
        // destroying the old client twice.
        client_ = clnt_create((t.ipv6 ? p.host6 : p.host).c_str(), EVERY_PROG, version, t.nettype);
        if (client_) {
            EXPECT_STREQ(client_->netid, t.netid);
        }
        return client_;
    }

    client_handle *client_ = nullptr;
};

// The cast holds only because this named case stores an everything. The table owns the value, so
// the reference must not be freed.
const everything &full()
{
    return *static_cast<const everything *>(norv_test::every_case_named("everything.full").value);
}

// What PICK answers for a colour (EveryServer).
std::string picked_differs(colour c, const result &r)
{
    // The expected result only borrows these arrays. It is never passed to a freeing call, which
    // would try to release static storage.
    static char blue[] = "blue";
    static uint8_t other[] = {1, 2, 3};
    result expected;
    // Zeroing first means PALE, which matches no branch below, is compared with an empty union.
    std::memset(&expected, 0, sizeof expected);
    expected.c = c;
    if (c == RED || c == GREEN || c == DARK)
        expected.u.value = int32_t(c) * 100;
    else if (c == BLUE)
        expected.u.message = blue;
    else if (c != PALE) {
        // Reached by a colour outside the five named ones, such as ODD: three opaque bytes are
        // expected.
        expected.u.other.other_len = 3;
        expected.u.other.other_val = other;
    }
    return norv_test::differ(expected, r);
}

TEST_P(EveryEndToEnd, VersionOneMovesEveryConstruct)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = client(EVERY_V1);
    ASSERT_NE(c, nullptr) << clnt_sperrno(norv_clnt_rpcerrstatus());
    EXPECT_EQ(every_null_1(c), RS_SUCCESS);

    for (const char *name : {"everything.full", "everything.sparse"}) {
        const everything &sent =
            *static_cast<const everything *>(norv_test::every_case_named(name).value);
        everything echoed;
        // The decoder allocates where it finds null pointers, so a result must start zeroed; stale
        // bytes would be taken for existing buffers.
        std::memset(&echoed, 0, sizeof echoed);
        ASSERT_EQ(echo_record_1(c, &sent, &echoed), RS_SUCCESS) << name;
        EXPECT_EQ(norv_test::differ(sent, echoed), "") << name;
        // Releases what decoding allocated inside the struct, using the same filter; the struct
        // itself stays on the stack.
        EXPECT_TRUE(clnt_freeres(c, xdr_everything, &echoed));
    }

    // STORE (a void result), then FETCH (a void argument) answers it.
    ASSERT_EQ(store_1(c, &full()), RS_SUCCESS);
    everything fetched;
    std::memset(&fetched, 0, sizeof fetched);
    ASSERT_EQ(fetch_1(c, &fetched), RS_SUCCESS);
    EXPECT_EQ(norv_test::differ(full(), fetched), "");
    EXPECT_TRUE(clnt_freeres(c, xdr_everything, &fetched));

    const list &five = *static_cast<const list *>(norv_test::every_case_named("list.five").value);
    list reversed = nullptr;
    ASSERT_EQ(reverse_1(c, &five, &reversed), RS_SUCCESS);
    std::vector<int32_t> sent_values, got_values;
    // Inserting at the front reverses the sent order: values 1, 2, 3 become 3, 2, 1. The reply is
    // then appended as it comes, so the two vectors match only if the server reversed the list.
    for (const entry *e = five; e; e = e->next)
        sent_values.insert(sent_values.begin(), e->value);
    for (const entry *e = reversed; e; e = e->next)
        got_values.push_back(e->value);
    EXPECT_EQ(got_values, sent_values);
    EXPECT_TRUE(clnt_freeres(c, xdr_list, &reversed));

    for (colour pick : {RED, GREEN, BLUE, DARK, PALE, ODD}) {
        result r;
        std::memset(&r, 0, sizeof r);
        ASSERT_EQ(pick_1(c, &pick, &r), RS_SUCCESS) << int(pick);
        EXPECT_EQ(picked_differs(pick, r), "") << int(pick);
        EXPECT_TRUE(clnt_freeres(c, xdr_result, &r));
    }
}

// The _begin stubs keep calls in flight on one client; each end collects
// its own result, whatever order the server answers in.
TEST_P(EveryEndToEnd, BeginStubsKeepCallsInFlight)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = client(EVERY_V1);
    ASSERT_NE(c, nullptr) << clnt_sperrno(norv_clnt_rpcerrstatus());
    const colour picks[] = {RED, GREEN, BLUE, DARK, PALE, ODD};
    constexpr size_t n = sizeof picks / sizeof picks[0];
    result results[n];
    std::memset(results, 0, sizeof results);
    // With six picks there are eight slots: 0 for the null call, 1 to 6 for the picks and 7 for
    // the echo.
    norv_call *calls[n + 2];
    rpc_status status = RS_FAILED;
    calls[0] = every_null_1_begin(c, &status);
    ASSERT_NE(calls[0], nullptr) << status;
    for (size_t i = 0; i < n; ++i) {
        // Ending a call passes no result address, so each call needs its own results element,
        // which must stay in place until that call has ended.
        calls[i + 1] = pick_1_begin(c, &picks[i], &results[i], &status);
        ASSERT_NE(calls[i + 1], nullptr) << status;
    }
    everything echoed;
    std::memset(&echoed, 0, sizeof echoed);
    calls[n + 1] = echo_record_1_begin(c, &full(), &echoed, &status);
    ASSERT_NE(calls[n + 1], nullptr) << status;

    // Ends the calls from slot 7 down to 0, the opposite of the order they began in. The test
    // precedes the decrement, so the unsigned index stops after 0.
    for (size_t i = n + 2; i-- > 0;)
        EXPECT_EQ(norv_call_end(calls[i], nullptr), RS_SUCCESS) << i;
    EXPECT_EQ(norv_test::differ(full(), echoed), "");
    EXPECT_TRUE(clnt_freeres(c, xdr_everything, &echoed));
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(picked_differs(picks[i], results[i]), "") << int(picks[i]);
        EXPECT_TRUE(clnt_freeres(c, xdr_result, &results[i]));
    }
}

// The mirror image of a tree: left and right swapped at every node.
tree *mirrored(const tree *t)
{
    if (!t)
        return nullptr;
    // Nodes come from new, so the copy must go to delete_tree and not to xdr_free or clnt_freeres.
    tree *m = new tree();
    m->key = t->key;
    m->left = mirrored(t->right);
    m->right = mirrored(t->left);
    return m;
}

// Frees both subtrees before the node, since its child pointers are unreadable once it is deleted.
void delete_tree(tree *t)
{
    if (t) {
        delete_tree(t->left);
        delete_tree(t->right);
        delete t;
    }
}

TEST_P(EveryEndToEnd, VersionTwoCountsAndMirrors)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = client(EVERY_V2);
    ASSERT_NE(c, nullptr) << clnt_sperrno(norv_clnt_rpcerrstatus());
    EXPECT_EQ(every_null2_2(c), RS_SUCCESS);
    uint64_t before = 0, after = 0;
    ASSERT_EQ(calls_2(c, &before), RS_SUCCESS);
    ASSERT_EQ(calls_2(c, &after), RS_SUCCESS);
    // Exact equality assumes that nothing else calls the server's counted procedures between the
    // two requests.
    EXPECT_EQ(after, before + 1) << "the server counts every call, this one included";

    const tree &deep = *static_cast<const tree *>(norv_test::every_case_named("tree.deep").value);
    // The root lives on the stack; only the nodes below it are allocated by decoding and released
    // by clnt_freeres.
    tree answer;
    std::memset(&answer, 0, sizeof answer);
    ASSERT_EQ(mirror_2(c, &deep, &answer), RS_SUCCESS);
    tree *expected = mirrored(&deep);
    EXPECT_EQ(norv_test::differ(*expected, answer), "");
    delete_tree(expected);
    EXPECT_TRUE(clnt_freeres(c, xdr_tree, &answer));
}

// Tests are named by netid because nettype repeats across the rows, and googletest requires unique
// names within a suite.
INSTANTIATE_TEST_SUITE_P(
    Transports, EveryEndToEnd,
    testing::Values(transport{"tcp", false, "tcp"}, transport{"udp", false, "udp"},
                    transport{"tcp", true, "tcp6"}, transport{"udp", true, "udp6"}),
    [](const testing::TestParamInfo<transport> &info) { return std::string(info.param.netid); });

}  // namespace
