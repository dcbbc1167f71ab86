// Allocation failures in a broadcast over the two-namespace harness: the
// interface list is the system's, the binding service that answers is
// Remote Tea's, forwarding the call to the test program. Each allocation of
// the broadcast fails in turn; the broadcast hands an answer to the callback
// and succeeds, or ends with one of its documented failures, without a
// callback, with its socket closed and nothing leaked (LeakSanitizer in the
// ASan build).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>

#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/failure_sweep.h"
#include "support/peers.h"
#include "support/socket_override.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
namespace proc = norv_test::test_proc;
using norv_test::failure_plan;

namespace {

std::atomic<int> answers{0};

norv_bool NORV_CALL xdr_text(xdr_stream *s, void *o) { return norv::xdr_string(s, o, 256); }

norv_bool NORV_CALL take_answer(void *results, const struct sockaddr_in *)
{
    auto *text = static_cast<char **>(results);
    if (*text != nullptr && std::strcmp(*text, "anyone there") == 0)
        ++answers;
    return 1;
}

// The cycles' waits are cut short: every answer of this network comes within
// milliseconds, and a run whose answers all fail to decode ends sooner.
int short_wait(sys::socket_t s, int ms)
{
    return sys::default_calls().wait_readable(s, std::min(ms, 500));
}

}  // namespace

// Failures, each for its reason: RS_SYSTEM_ERROR (the Unix authenticator or
// a buffer), RS_CANT_BROADCAST (no destination could be listed or kept),
// RS_UNKNOWN_PROTO (the class could not be iterated), RS_TIMED_OUT (every
// answer failed to decode and was passed over).
TEST(BroadcastAllocationFailures, AnswerOrDocumentedFailure)
{
    NORV_REQUIRE_PEERS();
    if (!norv_test::peers().pair)
        GTEST_SKIP() << "the broadcast needs the two-namespace form";
    const std::set<int> failures = {RS_SYSTEM_ERROR, RS_CANT_BROADCAST, RS_UNKNOWN_PROTO,
                                    RS_TIMED_OUT};
    norv::get_create_error();
    norv::get_netconfig_error();
    norv::get_broadcast_callback();
    norv_test::socket_override waits;
    waits.set(&sys::socket_calls::wait_readable, short_wait);

    norv_test::socket_census sockets;
    norv_test::sweep_allocation_failures("broadcast", [&](const failure_plan &plan) -> uint64_t {
        sockets.reset();
        answers = 0;
        const char *question = "anyone there";
        char *text = nullptr;
        rpc_status status;
        uint64_t made;
        {
            norv_test::failure_window window(plan);
            status =
                norv_clnt_broadcast(norv_test::peers().program, norv_test::peers().version_high,
                                    proc::echo, xdr_text, &question, xdr_text, &text, take_answer);
            made = window.close();
        }
        EXPECT_EQ(text, nullptr) << "the broadcast frees each answer's results";
        if (status == RS_SUCCESS) {
            EXPECT_GE(answers.load(), 1) << "success without an answer";
        } else {
            EXPECT_TRUE(plan.failing()) << "status " << status;
            EXPECT_EQ(failures.count(status), 1u) << "status " << status;
            EXPECT_EQ(answers.load(), 0);
        }
        EXPECT_EQ(sockets.still_open(), 0);
        return made;
    });
}
