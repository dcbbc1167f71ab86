// The kit's call helpers over a client handle whose vector the test owns:
// each reaches its slot with its arguments, and clnt_sperror and clnt_perror
// give the status text with the details its status selects, sperror's in a
// buffer of the calling thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "frame/diag.h"
#include "support/failure_sweep.h"
#include "tests/kit/kit_fixture.h"

namespace {

// A client whose vector records what reaches it and reports a set error.
struct fake_client {
    // These three parts belong together: the handle points at ops in the same object and its
    // private data at the object itself. A copied or moved fake would carry a handle that still
    // leads to the first one, so tests keep each fake in place and pass only get().
    client_handle handle{};
    client_ops ops{};
    // One record serves two slots: call returns its status, and get_error copies it whole. Setting
    // it before a helper runs therefore decides both what the call reports and which details the
    // error texts find.
    rpc_error error{};
    uint32_t procedure = 0;
    void *args = nullptr;
    void *results = nullptr;
    xdr_filter results_filter = nullptr;
    norv_timeval timeout{};
    uint32_t request = 0;
    int destroyed = 0;

    // The slots are lambdas without captures, since they must convert to plain function pointers,
    // so the handle is their only way back to the recorded state. This works because the
    // constructor stores this in private_data.
    static fake_client &of(client_handle *c)
    {
        return *static_cast<fake_client *>(c->private_data);
    }

    fake_client()
    {
        // The slot records and answers without running either filter, so results keeps whatever
        // the caller put there. The argument filter is unnamed and not recorded; the tests compare
        // only the results filter.
        ops.call = [](client_handle *c, uint32_t procedure, xdr_filter, void *args,
                      xdr_filter results_filter, void *results, norv_timeval timeout) {
            fake_client &f = of(c);
            f.procedure = procedure, f.args = args, f.results = results,
            f.results_filter = results_filter;
            f.timeout = timeout;
            return f.error.status;
        };
        ops.get_error = [](client_handle *c, rpc_error *e) { *e = of(c).error; };
        // This slot does real work: it runs the free pass on the caller's object, so a test can
        // decode a value, release it through the client and compare block counts.
        ops.free_results = [](client_handle *c, xdr_filter filter, void *results) {
            of(c).results = results;
            return xdr_free(filter, results);
        };
        // Granting a single request lets a test see both answers come back through the helper. The
        // information pointer is ignored, so a granted CTL_GET_XID still leaves the caller's
        // variable as it was.
        ops.control = [](client_handle *c, uint32_t request, void *) -> norv_bool {
            of(c).request = request;
            return request == CTL_GET_XID;
        };
        // Nothing is released here, because the fake lives on the test's stack; the count shows
        // whether the slot ran, and how often.
        ops.destroy = [](client_handle *c) { ++of(c).destroyed; };
        handle.ops = &ops;
        handle.private_data = this;
    }
    client_handle *get() { return &handle; }
};

TEST(KitClientCalls, EachHelperReachesItsSlot)
{
    fake_client f;
    int32_t argument = 5;
    char *reply = nullptr;
    // A status other than success makes the check on the return value meaningful: a helper that
    // ignored its slot and reported success would fail it.
    f.error.status = RS_TIMED_OUT;
    EXPECT_EQ(clnt_call(f.get(), 12, xdr_int, &argument, xdr_wrapstring, &reply, {7, 500}),
              RS_TIMED_OUT);
    EXPECT_EQ(f.procedure, 12u);
    EXPECT_EQ(f.args, &argument);
    EXPECT_EQ(f.results, &reply);
    EXPECT_EQ(f.results_filter, xdr_wrapstring);
    EXPECT_EQ(f.timeout.tv_sec, 7);
    EXPECT_EQ(f.timeout.tv_usec, 500);

    rpc_error e{};
    clnt_geterr(f.get(), &e);
    EXPECT_EQ(e.status, RS_TIMED_OUT);
    uint32_t xid = 0;
    EXPECT_TRUE(clnt_control(f.get(), CTL_GET_XID, &xid));
    // The refused request is recorded as well, so finding CTL_SET_FD_CLOSE afterwards shows that
    // the second call replaced CTL_GET_XID and that the false answer came from the slot.
    EXPECT_FALSE(clnt_control(f.get(), CTL_SET_FD_CLOSE, nullptr));
    EXPECT_EQ(f.request, CTL_SET_FD_CLOSE);

    // The count is taken before the decode, so the string's block has to be gone again for the
    // final comparison to hold. The wire carries length 2, the bytes of "hi" and two bytes of
    // padding; reply starts null, so the filter allocates the block that clnt_freeres later
    // releases.
    long before = kit_test::live_blocks();
    reply = static_cast<char *>(nullptr);
    kit_test::wire in(kit_test::hex("00000002 68690000"));
    ASSERT_TRUE(xdr_wrapstring(in.get(), &reply));
    EXPECT_TRUE(clnt_freeres(f.get(), xdr_wrapstring, &reply));
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(kit_test::live_blocks(), before);

    clnt_destroy(f.get());
    EXPECT_EQ(f.destroyed, 1);
}

struct text_case {
    rpc_error error;
    const char *text;
};

// The status selects how the detail values are read. The first is a low version for the two
// mismatches, an errno for send, receive and system errors, and a reason for authentication
// errors; the second shows up only as the high version. Values without known words still give a
// line: errno 12 is printed without brackets, and reason 99 becomes "unknown reason".
TEST(KitClientCalls, ErrorTextsCarryTheStatusDetails)
{
    const text_case cases[] = {
        {{RS_SUCCESS, {0}, {0}}, "prefix: RPC: Success"},
        {{RS_TIMED_OUT, {0}, {0}}, "prefix: RPC: Timed out"},
        {{RS_PROG_VERS_MISMATCH, {1}, {2}},
         "prefix: RPC: Program/version mismatch; low version = 1, high version = 2"},
        {{RS_VERS_MISMATCH, {2}, {2}},
         "prefix: RPC: Incompatible versions of RPC; low version = 2, high version = 2"},
        {{RS_CANT_RECV, {10054}, {0}},
         "prefix: RPC: Unable to receive; errno = 10054 (connection reset)"},
        {{RS_CANT_SEND, {10061}, {0}},
         "prefix: RPC: Unable to send; errno = 10061 (connection refused)"},
        {{RS_CANT_RECV, {10060}, {0}}, "prefix: RPC: Unable to receive; errno = 10060 (timed out)"},
        {{RS_SYSTEM_ERROR, {10065}, {0}},
         "prefix: RPC: Remote system error; errno = 10065 (host unreachable)"},
        {{RS_SYSTEM_ERROR, {12}, {0}}, "prefix: RPC: Remote system error; errno = 12"},
        {{RS_AUTH_ERROR, {AUTH_REJECTEDCRED}, {0}},
         "prefix: RPC: Authentication error; why = client must begin new session"},
        {{RS_AUTH_ERROR, {AUTH_TOOWEAK}, {0}},
         "prefix: RPC: Authentication error; why = rejected for security reasons"},
        {{RS_AUTH_ERROR, {99}, {0}}, "prefix: RPC: Authentication error; why = unknown reason"},
        {{RS_PROC_UNAVAIL, {0}, {0}}, "prefix: RPC: Procedure unavailable"},
        {{RS_INTR, {0}, {0}}, "prefix: RPC: Interrupted"},
        // The library has no text of its own for the codes above 17.
        {{RS_UNKNOWN_ADDRESS, {0}, {0}}, "prefix: RPC: No address or port for the server"},
        {{RS_TRANSPORT_ERROR, {0}, {0}}, "prefix: RPC: The transport cannot be used"},
        {{RS_CANT_BROADCAST, {0}, {0}}, "prefix: RPC: No transport to broadcast on"},
        {{RS_ADDR_CONVERSION_FAILED, {0}, {0}},
         "prefix: RPC: The binding service gave an unusable address"},
        {{static_cast<rpc_status>(99), {0}, {0}}, "prefix: RPC: (unknown error code)"},
    };
    fake_client f;
    for (const text_case &c : cases) {
        f.error = c.error;
        EXPECT_STREQ(clnt_sperror(f.get(), "prefix"), c.text);
    }
    // With a null prefix the separating colon and space disappear too, so the text starts directly
    // at "RPC:".
    f.error = {RS_TIMED_OUT, {0}, {0}};
    EXPECT_STREQ(clnt_sperror(f.get(), nullptr), "RPC: Timed out");
    // A prefix longer than the buffer is cut, never overrun.
    std::string long_prefix(2000, 'p');
    // Of the 2000 letters 511 come back, and the status text that would follow them is lost
    // entirely.
    EXPECT_EQ(std::string(clnt_sperror(f.get(), long_prefix.c_str())), long_prefix.substr(0, 511));
}

// The kit cannot reach the library's table, so it keeps its own copy of the
// words; every code must read the same in both.
TEST(KitClientCalls, SocketErrorWordsMatchTheLibrarys)
{
    fake_client f;
    // The range takes in small errno values as well as the Winsock codes just above 10000. The
    // assertion stops at the first code that differs, and the expected text in the failure message
    // names that code.
    for (int32_t code = 0; code < 12000; ++code) {
        f.error = {RS_CANT_RECV, {code}, {0}};
        // Null means there are no words for the code, and then the bracketed part must be missing
        // altogether. For 10054 the expected text ends in "(connection reset)"; for 12 it ends at
        // the number.
        const char *brief = norv::socket_error_brief(code);
        std::string expected = "p: RPC: Unable to receive; errno = " + std::to_string(code);
        if (brief != nullptr)
            expected += std::string(" (") + brief + ")";
        ASSERT_EQ(clnt_sperror(f.get(), "p"), expected);
    }
}

TEST(KitClientCalls, PerrorWritesOneLineToStandardError)
{
    fake_client f;
    f.error = {RS_PROG_VERS_MISMATCH, {3}, {4}};
    // Capturing has to start before the first clnt_perror and be finished before the text is read.
    // Two calls in one capture show that each line brings its own newline.
    norv_test::captured_output output;
    clnt_perror(f.get(), "echo");
    f.error = {RS_ADDR_CONVERSION_FAILED, {0}, {0}};
    clnt_perror(f.get(), "lookup");
    output.finish();
    EXPECT_EQ(output.err(),
              "echo: RPC: Program/version mismatch; low version = 3, high version = 4\n"
              "lookup: RPC: The binding service gave an unusable address\n");
    EXPECT_EQ(output.out(), "");
}

TEST(KitClientCalls, EachThreadHasItsOwnSperrorText)
{
    fake_client mine, theirs;
    mine.error = {RS_TIMED_OUT, {0}, {0}};
    theirs.error = {RS_CANT_RECV, {10054}, {0}};
    // The pointer is kept without copying the text, so the last check reads this thread's buffer
    // again after the worker has formatted a different message.
    const char *text = clnt_sperror(mine.get(), "main");
    std::string other;
    const char *other_buffer = nullptr;
    // The worker copies its text while it is still running, because a per-thread buffer need not
    // outlive its thread. After the join the raw pointer is only compared, not read through, and
    // the join also orders the worker's writes before the main thread's reads.
    std::thread worker([&] {
        other_buffer = clnt_sperror(theirs.get(), "worker");
        other = other_buffer;
    });
    worker.join();
    EXPECT_NE(other_buffer, text);
    EXPECT_EQ(other, "worker: RPC: Unable to receive; errno = 10054 (connection reset)");
    EXPECT_STREQ(text, "main: RPC: Timed out") << "another thread's text left this one alone";
}

}  // namespace
