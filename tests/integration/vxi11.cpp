// The VXI-11 controller (examples/vxi11) against the simulated instrument of
// tests/peers/instrument.py: messages in pieces, the abort channel, service
// requests through the interrupt channel, locks between links, device
// errors, and an instrument that drops the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/peers.h"
#include "vxi11_controller.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A link that closes itself; get() is null when the open failed.
struct link_guard {
    vxi11_link *link;
    explicit link_guard(const char *device = "inst0", uint32_t timeout_ms = 10000)
        : link(vxi11_open(norv_test::peers().host.c_str(), device, timeout_ms))
    {}
    ~link_guard() { vxi11_close(link); }
    link_guard(const link_guard &) = delete;
    link_guard &operator=(const link_guard &) = delete;
    vxi11_link *get() const { return link; }
};

// The answer of a query, or "error N: text" when it failed.
std::string query(vxi11_link *link, const std::string &command)
{
    char *answer = nullptr;
    size_t length = 0;
    int32_t result = vxi11_query(link, command.c_str(), &answer, &length);
    if (result != VXI11_OK)
        return "error " + std::to_string(result) + ": " + vxi11_last_failure();
    std::string text(answer, length);
    EXPECT_EQ(answer[length], '\0') << "the answer is not zero-terminated";
    std::free(answer);
    return text;
}

// Asks the instrument, on a link of its own, until the query answers want.
bool instrument_reports(const std::string &command, const std::string &want)
{
    link_guard probe;
    if (probe.get() == nullptr)
        return false;
    auto end = clock_type::now() + std::chrono::seconds(30);
    while (clock_type::now() < end) {
        if (query(probe.get(), command) == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string long_answer(size_t n)
{
    std::string digits;
    while (digits.size() < n)
        digits += "0123456789";
    return digits.substr(0, n) + "\n";
}

struct query_case {
    const char *name;
    std::string command;
    std::string answer;
};

class Vxi11Query : public testing::TestWithParam<query_case> {};

// The instrument takes at most 256 bytes a write and answers at most 100
// bytes a read: the long cases need several of each, with END only on the
// last piece of each message.
TEST_P(Vxi11Query, AnswersWhole)
{
    NORV_REQUIRE_PEERS();
    link_guard link;
    ASSERT_NE(link.get(), nullptr) << vxi11_last_failure();
    EXPECT_EQ(query(link.get(), GetParam().command), GetParam().answer);
    // The next exchange on the same link starts clean.
    EXPECT_EQ(query(link.get(), "*IDN?"), "NORV,SIMULATED-INSTRUMENT,0,1.0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Vxi11Query,
    testing::Values(query_case{"identity", "*IDN?", "NORV,SIMULATED-INSTRUMENT,0,1.0\n"},
                    query_case{"short", "ECHO a?", "a\n"},
                    query_case{"empty_answer", "ECHO ?", "\n"},
                    query_case{"write_in_pieces", "ECHO " + std::string(700, 'w') + "?",
                               std::string(700, 'w') + "\n"},
                    query_case{"read_in_pieces", "LONG 5000?", long_answer(5000)},
                    query_case{"read_of_one_piece_exactly", "LONG 99?", long_answer(99)}),
    [](const testing::TestParamInfo<query_case> &info) { return std::string(info.param.name); });

// A termination character ends each read at that character, before END.
TEST(Vxi11Read, StopsAtTheTerminationCharacter)
{
    NORV_REQUIRE_PEERS();
    link_guard link;
    ASSERT_NE(link.get(), nullptr) << vxi11_last_failure();
    vxi11_set_termchar(link.get(), ',');
    EXPECT_EQ(query(link.get(), "ECHO a,bc,d?"), "a,");
    char *rest = nullptr;
    size_t length = 0;
    ASSERT_EQ(vxi11_read(link.get(), &rest, &length), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(std::string(rest, length), "bc,");
    std::free(rest);
    vxi11_set_termchar(link.get(), -1);
    ASSERT_EQ(vxi11_read(link.get(), &rest, &length), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(std::string(rest, length), "d\n");
    std::free(rest);
}

// A read that the instrument holds is ended from another thread through the
// abort channel; the link then works as before.
TEST(Vxi11Abort, EndsAPendingReadFromAnotherThread)
{
    NORV_REQUIRE_PEERS();
    // A time-out far beyond the test's: only the abort can end the read.
    link_guard link("inst0", 120000);
    ASSERT_NE(link.get(), nullptr) << vxi11_last_failure();
    ASSERT_EQ(vxi11_write(link.get(), "HANG?", 5), VXI11_OK) << vxi11_last_failure();
    std::atomic<int32_t> abort_result{-100};
    std::thread aborter([&] {
        // Once the instrument holds the read, not before.
        if (instrument_reports("HUNG?", "1\n"))
            abort_result = vxi11_abort(link.get());
        thread_end_tls_release();
    });
    char *answer = nullptr;
    size_t length = 0;
    auto start = clock_type::now();
    int32_t result = vxi11_read(link.get(), &answer, &length);
    std::string failure = vxi11_last_failure();
    aborter.join();
    EXPECT_EQ(abort_result.load(), VXI11_OK);
    EXPECT_EQ(result, VXI11_ABORT);
    EXPECT_EQ(failure, "device_read: device error 23: abort");
    EXPECT_EQ(answer, nullptr);
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(query(link.get(), "*IDN?"), "NORV,SIMULATED-INSTRUMENT,0,1.0\n");
}

// An abort with no operation waiting changes nothing.
TEST(Vxi11Abort, WithNothingPendingLeavesTheLinkAsItWas)
{
    NORV_REQUIRE_PEERS();
    link_guard link;
    ASSERT_NE(link.get(), nullptr) << vxi11_last_failure();
    EXPECT_EQ(vxi11_abort(link.get()), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(query(link.get(), "ECHO still here?"), "still here\n");
}

struct srq_record {
    std::atomic<int> calls{0};
    std::atomic<vxi11_link *> link{nullptr};
};

void count_request(vxi11_link *link, void *context)
{
    auto *record = static_cast<srq_record *>(context);
    record->link = link;
    ++record->calls;
}

bool wait_for_calls(const srq_record &record, int want)
{
    auto end = clock_type::now() + std::chrono::seconds(30);
    while (record.calls.load() < want && clock_type::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return record.calls.load() >= want;
}

// The instrument calls the controller's interrupt channel (one-way, no
// reply) for each service request; each reaches the callback with its link.
TEST(Vxi11ServiceRequest, ReachesTheCallbackOfEachRequest)
{
    NORV_REQUIRE_PEERS();
    link_guard link;
    ASSERT_NE(link.get(), nullptr) << vxi11_last_failure();
    srq_record record;
    ASSERT_EQ(vxi11_enable_srq(link.get(), count_request, &record), VXI11_OK)
        << vxi11_last_failure();
    ASSERT_EQ(vxi11_write(link.get(), "SRQ", 3), VXI11_OK) << vxi11_last_failure();
    ASSERT_TRUE(wait_for_calls(record, 1));
    EXPECT_EQ(record.link.load(), link.get());
    // A second request comes over the same channel, and the core channel
    // still answers in between.
    EXPECT_EQ(query(link.get(), "SRQS?"), "1\n");
    ASSERT_EQ(vxi11_write(link.get(), "SRQ", 3), VXI11_OK) << vxi11_last_failure();
    EXPECT_TRUE(wait_for_calls(record, 2));
    // Disabled, the instrument knows it, and closing ends the channel.
    ASSERT_EQ(vxi11_enable_srq(link.get(), nullptr, nullptr), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(query(link.get(), "SRQS?"), "0\n");
    EXPECT_EQ(record.calls.load(), 2);
}

// Another link's service request is the device's too: each link that
// enabled them hears it, through its own channel; enabling again replaces
// the channel instead of failing.
TEST(Vxi11ServiceRequest, EveryEnabledLinkHearsTheDevice)
{
    NORV_REQUIRE_PEERS();
    link_guard first, second;
    ASSERT_NE(first.get(), nullptr) << vxi11_last_failure();
    ASSERT_NE(second.get(), nullptr) << vxi11_last_failure();
    srq_record first_calls, second_calls;
    ASSERT_EQ(vxi11_enable_srq(first.get(), count_request, &first_calls), VXI11_OK)
        << vxi11_last_failure();
    ASSERT_EQ(vxi11_enable_srq(second.get(), count_request, &second_calls), VXI11_OK)
        << vxi11_last_failure();
    ASSERT_EQ(vxi11_enable_srq(second.get(), count_request, &second_calls), VXI11_OK)
        << vxi11_last_failure();
    ASSERT_EQ(vxi11_write(first.get(), "SRQ", 3), VXI11_OK) << vxi11_last_failure();
    EXPECT_TRUE(wait_for_calls(first_calls, 1));
    EXPECT_TRUE(wait_for_calls(second_calls, 1));
    EXPECT_EQ(first_calls.link.load(), first.get());
    EXPECT_EQ(second_calls.link.load(), second.get());
}

// A lock held by one link holds another's operations for their lock
// time-out, then fails them with error 11; released, the device serves the
// other link again.
TEST(Vxi11Lock, BlocksASecondLinkUntilItsLockTimeOut)
{
    NORV_REQUIRE_PEERS();
    link_guard holder;
    link_guard other("inst0", 400);
    ASSERT_NE(holder.get(), nullptr) << vxi11_last_failure();
    ASSERT_NE(other.get(), nullptr) << vxi11_last_failure();
    ASSERT_EQ(vxi11_lock(holder.get(), 1000), VXI11_OK) << vxi11_last_failure();

    auto start = clock_type::now();
    EXPECT_EQ(vxi11_write(other.get(), "*IDN?", 5), VXI11_DEVICE_LOCKED);
    auto waited = clock_type::now() - start;
    EXPECT_EQ(std::string(vxi11_last_failure()),
              "device_write: device error 11: device locked by another link");
    // The instrument waited the lock time-out (400 ms) before it answered.
    EXPECT_GE(waited, std::chrono::milliseconds(350));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(vxi11_lock(other.get(), 100), VXI11_DEVICE_LOCKED);
    EXPECT_EQ(vxi11_unlock(other.get()), VXI11_NO_LOCK_HELD);
    EXPECT_EQ(std::string(vxi11_last_failure()),
              "device_unlock: device error 12: no lock held by this link");
    // Another device of the instrument is not locked.
    link_guard elsewhere("inst1", 400);
    ASSERT_NE(elsewhere.get(), nullptr) << vxi11_last_failure();
    EXPECT_EQ(query(elsewhere.get(), "*IDN?"), "NORV,SIMULATED-INSTRUMENT,0,1.0\n");

    ASSERT_EQ(vxi11_unlock(holder.get()), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(query(other.get(), "*IDN?"), "NORV,SIMULATED-INSTRUMENT,0,1.0\n");
}

// An operation that waits for the lock goes on as soon as it is released.
TEST(Vxi11Lock, WaitingLinkProceedsWhenTheLockIsReleased)
{
    NORV_REQUIRE_PEERS();
    link_guard holder;
    link_guard other("inst0", 60000);
    ASSERT_NE(holder.get(), nullptr) << vxi11_last_failure();
    ASSERT_NE(other.get(), nullptr) << vxi11_last_failure();
    ASSERT_EQ(vxi11_lock(holder.get(), 1000), VXI11_OK) << vxi11_last_failure();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        vxi11_unlock(holder.get());
        thread_end_tls_release();
    });
    EXPECT_EQ(query(other.get(), "ECHO after the lock?"), "after the lock\n");
    releaser.join();
}

TEST(Vxi11Lock, ClosingTheHolderReleasesTheLock)
{
    NORV_REQUIRE_PEERS();
    auto *holder = vxi11_open(norv_test::peers().host.c_str(), "inst0", 10000);
    ASSERT_NE(holder, nullptr) << vxi11_last_failure();
    ASSERT_EQ(vxi11_lock(holder, 1000), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(vxi11_close(holder), VXI11_OK) << vxi11_last_failure();
    link_guard other("inst0", 200);
    ASSERT_NE(other.get(), nullptr) << vxi11_last_failure();
    EXPECT_EQ(vxi11_lock(other.get(), 100), VXI11_OK) << vxi11_last_failure();
}

struct device_error_case {
    int32_t code;
    const char *text;
};

class Vxi11DeviceError : public testing::TestWithParam<device_error_case> {};

// Every error code of the protocol, as the instrument answers it to a
// write, comes back as the result with its text; the link stays usable.
TEST_P(Vxi11DeviceError, ComesBackWithItsText)
{
    NORV_REQUIRE_PEERS();
    link_guard link;
    ASSERT_NE(link.get(), nullptr) << vxi11_last_failure();
    const auto &c = GetParam();
    std::string command = "FAIL " + std::to_string(c.code);
    EXPECT_EQ(vxi11_write(link.get(), command.data(), command.size()), c.code);
    EXPECT_EQ(std::string(vxi11_last_failure()),
              "device_write: device error " + std::to_string(c.code) + ": " + c.text);
    EXPECT_STREQ(vxi11_device_error_text(c.code), c.text);
    EXPECT_EQ(query(link.get(), "*IDN?"), "NORV,SIMULATED-INSTRUMENT,0,1.0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Vxi11DeviceError,
    testing::Values(
        device_error_case{1, "syntax error"}, device_error_case{3, "device not accessible"},
        device_error_case{4, "invalid link identifier"}, device_error_case{5, "parameter error"},
        device_error_case{6, "channel not established"},
        device_error_case{8, "operation not supported"}, device_error_case{9, "out of resources"},
        device_error_case{11, "device locked by another link"},
        device_error_case{12, "no lock held by this link"}, device_error_case{15, "I/O timeout"},
        device_error_case{17, "I/O error"}, device_error_case{21, "invalid address"},
        device_error_case{23, "abort"}, device_error_case{29, "channel already established"},
        // Codes the protocol leaves unassigned.
        device_error_case{7, "unknown device error"},
        device_error_case{99, "unknown device error"}),
    [](const testing::TestParamInfo<device_error_case> &info) {
        return "code_" + std::to_string(info.param.code);
    });

// Errors that arise from what the controller asks, not from a command.
TEST(Vxi11DeviceErrors, ArisingFromTheRequests)
{
    NORV_REQUIRE_PEERS();
    EXPECT_EQ(vxi11_open(norv_test::peers().host.c_str(), "no-such-device", 1000), nullptr);
    EXPECT_EQ(std::string(vxi11_last_failure()),
              "create_link: device error 3: device not accessible");

    link_guard link("inst0", 200);
    ASSERT_NE(link.get(), nullptr) << vxi11_last_failure();
    char *answer = nullptr;
    size_t length = 0;
    // Nothing to read: the instrument's I/O time-out.
    EXPECT_EQ(vxi11_read(link.get(), &answer, &length), VXI11_IO_TIMEOUT);
    EXPECT_EQ(std::string(vxi11_last_failure()), "device_read: device error 15: I/O timeout");
    // A clear drops an answer not yet read.
    ASSERT_EQ(vxi11_write(link.get(), "*IDN?", 5), VXI11_OK) << vxi11_last_failure();
    ASSERT_EQ(vxi11_clear(link.get()), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(vxi11_read(link.get(), &answer, &length), VXI11_IO_TIMEOUT);
}

TEST(Vxi11Operations, StatusByteTriggerRemoteAndLocal)
{
    NORV_REQUIRE_PEERS();
    link_guard link;
    ASSERT_NE(link.get(), nullptr) << vxi11_last_failure();
    EXPECT_GT(vxi11_link_id(link.get()), 0);
    for (int value : {0, 0x42, 0xff}) {
        std::string command = "STB " + std::to_string(value);
        ASSERT_EQ(vxi11_write(link.get(), command.data(), command.size()), VXI11_OK)
            << vxi11_last_failure();
        uint8_t status = 0x5a;
        ASSERT_EQ(vxi11_readstb(link.get(), &status), VXI11_OK) << vxi11_last_failure();
        EXPECT_EQ(status, value);
    }
    EXPECT_EQ(vxi11_trigger(link.get()), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(vxi11_remote(link.get()), VXI11_OK) << vxi11_last_failure();
    EXPECT_EQ(vxi11_local(link.get()), VXI11_OK) << vxi11_last_failure();
}

// The instrument drops the connection: the next call fails with its RPC
// status, and closing the link still frees it without waiting long.
TEST(Vxi11Link, InstrumentClosingTheConnection)
{
    NORV_REQUIRE_PEERS();
    auto *link = vxi11_open(norv_test::peers().host.c_str(), "inst0", 2000);
    ASSERT_NE(link, nullptr) << vxi11_last_failure();
    ASSERT_EQ(vxi11_write(link, "CLOSE", 5), VXI11_OK) << vxi11_last_failure();
    std::string answer = query(link, "*IDN?");
    EXPECT_EQ(answer.rfind("error -1: device_", 0), 0u) << answer;
    EXPECT_NE(answer.find(": RPC: "), std::string::npos) << answer;
    auto start = clock_type::now();
    EXPECT_EQ(vxi11_close(link), VXI11_E_CALL);
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(30));
    // The instrument itself carries on.
    link_guard again;
    ASSERT_NE(again.get(), nullptr) << vxi11_last_failure();
    EXPECT_EQ(query(again.get(), "*IDN?"), "NORV,SIMULATED-INSTRUMENT,0,1.0\n");
}

TEST(Vxi11Link, NoInstrumentAtTheHost)
{
    NORV_REQUIRE_PEERS();
    // A loopback address with no binding service: the lookup fails.
    EXPECT_EQ(vxi11_open("127.0.0.9", "inst0", 1000), nullptr);
    EXPECT_EQ(std::string(vxi11_last_failure()).rfind("127.0.0.9: RPC: ", 0), 0u)
        << vxi11_last_failure();
    EXPECT_EQ(vxi11_open("", "inst0", 1000), nullptr);
}

}  // namespace
