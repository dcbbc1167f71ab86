// Tests of the status texts, the thread's last creation status and the
// create-error line of clnt_pcreateerror, byte for byte.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/status.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "norv.h"

namespace sys = norv::sys;

namespace {

// Runs body in a fresh thread, so each case starts from a zero record.
template <typename Body>
void in_fresh_thread(Body body)
{
    // Capturing by reference is sound because join comes before the function returns. The release
    // has to run inside the new thread, after the body, since it acts on the records of the thread
    // that calls it.
    std::thread([&] {
        body();
        thread_end_tls_release();
    }).join();
}

// Returns exactly what clnt_pcreateerror writes for the given record, line end included. The
// record is stored in the same thread that prints it, because each thread has its own. Standard
// error is captured for the whole process, so only one capture may be active at a time.
std::string line_for(const char *prefix, const create_error &record)
{
    std::string out;
    in_fresh_thread([&] {
        *norv::get_create_error() = record;
        testing::internal::CaptureStderr();
        clnt_pcreateerror(prefix);
        out = testing::internal::GetCapturedStderr();
    });
    return out;
}

// Builds a creation status, with detail and number filling the nested error. Fields not named here
// stay zero.
create_error record(rpc_status status, rpc_status detail = RS_SUCCESS, int32_t number = 0)
{
    create_error r{};
    r.status = status;
    r.detail.status = detail;
    r.detail.u1.error_number = number;
    return r;
}

}  // namespace

TEST(Status, TextsOfEveryCode)
{
    // The position in the array is the numeric status code, so the order of the texts matters.
    const char *texts[] = {"RPC: Success",
                           "RPC: Can't encode arguments",
                           "RPC: Can't decode result",
                           "RPC: Unable to send",
                           "RPC: Unable to receive",
                           "RPC: Timed out",
                           "RPC: Incompatible versions of RPC",
                           "RPC: Authentication error",
                           "RPC: Program unavailable",
                           "RPC: Program/version mismatch",
                           "RPC: Procedure unavailable",
                           "RPC: Server can't decode arguments",
                           "RPC: Remote system error",
                           "RPC: Unknown host",
                           "RPC: Port mapper failure",
                           "RPC: Program not registered",
                           "RPC: Failed (unspecified error)",
                           "RPC: Unknown protocol"};
    for (int code = 0; code < 18; ++code)
        EXPECT_STREQ(clnt_sperrno(static_cast<rpc_status>(code)), texts[code]) << code;
    // Codes just past the last text, negative ones and the extreme value must all give the
    // fallback text and not index outside a table.
    for (int code : {18, 19, 20, 21, 22, -1, 1000, INT32_MIN})
        EXPECT_STREQ(clnt_sperrno(static_cast<rpc_status>(code)), "RPC: (unknown error code)")
            << code;
}

TEST(Status, LastCreationStatusIsPerThread)
{
    in_fresh_thread([] {
        EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_SUCCESS);
        norv::get_create_error()->status = RS_UNKNOWN_PROTO;
        EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_UNKNOWN_PROTO);
        // The inner thread starts with its own zero record while the outer one holds a failure.
        // Reading the outer status again afterwards shows that the inner thread's start and
        // release did not disturb it.
        in_fresh_thread([] { EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_SUCCESS); });
        EXPECT_EQ(norv_clnt_rpcerrstatus(), RS_UNKNOWN_PROTO);
    });
}

TEST(Status, CreateErrorLines)
{
    // The wording for this number belongs to the C runtime and differs between platforms, so it is
    // fetched here and not written out.
    const std::string memory_text = sys::runtime_error_text(12);
    struct row {
        const char *prefix;
        create_error record;
        std::string expected;
    };
    // A line is the prefix, ": " and the status text. A port-mapper failure adds " - " and the
    // detail's text without its "RPC: ", then the error number in the send and receive cases. So
    // detail RS_CANT_RECV with 10054 gives "Unable to receive: errno 10054 (connection reset)". A
    // system error adds just the text of the number. An empty prefix still leaves the colon in
    // front.
    const row rows[] = {
        {"x", record(RS_UNKNOWN_PROTO), "x: RPC: Unknown protocol\n"},
        {"p", record(RS_SUCCESS), "p: RPC: Success\n"},
        {"", record(RS_TIMED_OUT), ": RPC: Timed out\n"},
        {"p", record(static_cast<rpc_status>(99)), "p: RPC: (unknown error code)\n"},
        {"lookup", record(RS_PMAP_FAILURE, RS_TIMED_OUT),
         "lookup: RPC: Port mapper failure - Timed out\n"},
        // Winsock codes in the library's own words on every platform; the C
        // runtime knows none of them.
        {"lookup", record(RS_PMAP_FAILURE, RS_CANT_RECV, 10054),
         "lookup: RPC: Port mapper failure - Unable to receive: errno 10054 (connection reset)\n"},
        {"lookup", record(RS_PMAP_FAILURE, RS_CANT_RECV, 10061),
         "lookup: RPC: Port mapper failure - Unable to receive: errno 10061 (connection "
         "refused)\n"},
        {"c", record(RS_SYSTEM_ERROR, RS_SUCCESS, 10061),
         "c: RPC: Remote system error - connection refused\n"},
        {"c", record(RS_SYSTEM_ERROR, RS_SUCCESS, 10060),
         "c: RPC: Remote system error - timed out\n"},
        {"c", record(RS_SYSTEM_ERROR, RS_SUCCESS, 10065),
         "c: RPC: Remote system error - host unreachable\n"},
        {"lookup", record(RS_PMAP_FAILURE, RS_CANT_SEND, 12),
         "lookup: RPC: Port mapper failure - Unable to send: errno 12 (" + memory_text + ")\n"},
        {"lookup", record(RS_PMAP_FAILURE, RS_ADDR_CONVERSION_FAILED, 12),
         "lookup: RPC: Port mapper failure - (unknown error code)\n"},
        {"c", record(RS_SYSTEM_ERROR, RS_SUCCESS, 12),
         "c: RPC: Remote system error - " + memory_text + "\n"},
        // The error number belongs to the system-error and port-mapper forms only.
        {"c", record(RS_CANT_SEND, RS_CANT_SEND, 12), "c: RPC: Unable to send\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(line_for(r.prefix, r.record), r.expected) << r.expected;
}

TEST(Status, NullPrefixWritesNothingAndNothingChangesTheRecord)
{
    in_fresh_thread([] {
        *norv::get_create_error() = record(RS_PMAP_FAILURE, RS_CANT_RECV, 10054);
        testing::internal::CaptureStderr();
        clnt_pcreateerror(nullptr);
        clnt_pcreateerror("again");
        std::string out = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the very start, so anything
        // printed for the null prefix would fail this check.
        EXPECT_EQ(out.rfind("again: ", 0), 0u);
        // Read after both calls, which shows that printing does not use up or clear the record.
        const create_error &after = *norv::get_create_error();
        EXPECT_EQ(after.status, RS_PMAP_FAILURE);
        EXPECT_EQ(after.detail.status, RS_CANT_RECV);
        EXPECT_EQ(after.detail.u1.error_number, 10054);
    });
}

TEST(Status, LinesAreCutAt255Characters)
{
    std::string prefix(300, 'p');
    // The line end is added after the cut, so 255 characters and a newline are written.
    EXPECT_EQ(line_for(prefix.c_str(), record(RS_UNKNOWN_HOST)), prefix.substr(0, 255) + "\n");

    // A cut inside the appended detail keeps the beginning of the full text.
    std::string shorter(240, 'q');
    create_error r = record(RS_PMAP_FAILURE, RS_CANT_RECV, 10054);
    std::string full = shorter + ": RPC: Port mapper failure - Unable to receive: errno 10054 (" +
                       sys::runtime_error_text(10054) + ")";
    // Makes sure the text really is too long. The 240 characters of the prefix leave room for 15
    // more, so the line ends with ": RPC: Port map".
    ASSERT_GT(full.size(), 255u);
    EXPECT_EQ(line_for(shorter.c_str(), r), full.substr(0, 255) + "\n");

    // The suffix has 19 characters, so a prefix of 236 makes exactly 255. This longest line that
    // fits must come out uncut.
    std::string exact(255 - std::string(": RPC: Unknown host").size(), 'e');
    EXPECT_EQ(line_for(exact.c_str(), record(RS_UNKNOWN_HOST)), exact + ": RPC: Unknown host\n");
}

// Lines from threads writing at once come out whole.
TEST(Status, ConcurrentCallersEachWriteWholeLines)
{
    constexpr int threads = 4, lines_each = 50;
    const rpc_status statuses[threads] = {RS_UNKNOWN_HOST, RS_TIMED_OUT, RS_UNKNOWN_PROTO,
                                          RS_PROG_NOT_REGISTERED};
    // The texts are stored without a line end because getline removes it. A line mixed from two
    // threads matches none of the four.
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t)
        expected.insert("thread" + std::to_string(t) + ": " + clnt_sperrno(statuses[t]));

    testing::internal::CaptureStderr();
    std::vector<std::thread> writers;
    // The index is captured by value because the loop changes it while the threads run. The other
    // variables are shared by reference and stay alive until the joins below.
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            // Set once per thread: the record is the thread's own, and printing leaves it
            // unchanged for all 50 lines.
            norv::get_create_error()->status = statuses[t];
            std::string prefix = "thread" + std::to_string(t);
            for (int i = 0; i < lines_each; ++i)
                clnt_pcreateerror(prefix.c_str());
            thread_end_tls_release();
        });
    // All writers must have finished before the captured text is fetched, or late lines would be
    // missing from it.
    for (auto &w : writers)
        w.join();
    std::istringstream out(testing::internal::GetCapturedStderr());
    int count = 0;
    for (std::string line; std::getline(out, line); ++count)
        EXPECT_EQ(expected.count(line), 1u) << line;
    // The set check above accepts repeated lines, so the total of 4 * 50 = 200 is what reveals
    // lost ones.
    EXPECT_EQ(count, threads * lines_each);
}
