// Tests of the diagnostic output: the socket warning line byte for byte,
// the print functions, and the per-thread system error text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "frame/diag.h"
#include "frame/sys.h"

namespace sys = norv::sys;

namespace {

// The capture is set up first: on Windows the thread's socket error is its
// system last-error value, which the capture's own file calls overwrite.
std::string warning_for(int code, const char *message)
{
    testing::internal::CaptureStdout();
    sys::set_last_socket_error(code);
    norv::warn_socket_error("%s", message);
    return testing::internal::GetCapturedStdout();
}

std::string tail(int code) { return std::string(norv::socket_error_text(code)) + "\n\n"; }

}  // namespace

TEST(Diagnostics, ConnectWarningIsOneComposedLine)
{
    testing::internal::CaptureStdout();
    sys::set_last_socket_error(10061);
    norv::warn_socket_error("connect failed, family = %d, port = %d\n", 2, 111);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "connect failed, family = 2, port = 111: wsaerr = 10061\n" +
                       std::string(norv::socket_error_text(10061)) + "\n\n");
}

TEST(Diagnostics, WarningMessageForms)
{
    struct row {
        const char *message;
        int code;
        std::string expected;
    };
    const row rows[] = {
        {"no line end", 10054, "no line end: wsaerr = 10054\n" + tail(10054)},
        {"", 10060, ": wsaerr = 10060\nWSATIMEOUT\n\n"},
        {"two\n\n", 10061, "two\n: wsaerr = 10061\n" + tail(10061)},  // only one is dropped
        {"%d %s", 0, "%d %s: wsaerr = 0\n(?)\n\n"},  // the message is not a format again
        {"host\n", 11001, "host: wsaerr = 11001\n" + tail(11001)},
    };
    for (const row &r : rows)
        EXPECT_EQ(warning_for(r.code, r.message), r.expected) << r.message;
}

// An over-long message is cut, but the line still carries the code, the
// whole text and its line ends.
TEST(Diagnostics, OverLongWarningIsCutSafely)
{
    std::string message(3000, 'm');
    std::string out = warning_for(10054, message.c_str());
    std::string trailer = ": wsaerr = 10054\n" + tail(10054);
    ASSERT_GT(out.size(), trailer.size());
    EXPECT_EQ(out.substr(out.size() - trailer.size()), trailer);
    std::string kept = out.substr(0, out.size() - trailer.size());
    EXPECT_EQ(kept, std::string(kept.size(), 'm'));
    EXPECT_GE(kept.size(), 400u);
    EXPECT_LT(out.size(), 1024u);
}

TEST(Diagnostics, PrintFunctionsAddNoLineEnd)
{
    testing::internal::CaptureStdout();
    norv::print_to_stdout("%s: out of memory", "xdr_string");
    norv::print_to_stdout("%s: out of memory", "xdr_bytes");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "xdr_string: out of memoryxdr_bytes: out of memory");

    testing::internal::CaptureStderr();
    norv::log_to_stderr("%s : %s", "clnt_vc_create", "reason");
    norv::log_to_stderr("rpc: failed to open %s", "\\drivers\\etc\\netconfig");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "clnt_vc_create : reasonrpc: failed to open \\drivers\\etc\\netconfig");
}

// The system's wording differs between Windows, Wine and POSIX, so these
// check the buffer's behaviour rather than its words.
TEST(Diagnostics, SystemErrorTextKeepsThePreviousTextForUnknownCodes)
{
    std::thread([] {
        EXPECT_STREQ(norv::system_error_text(0x7FFF1234), "");  // a thread starts empty
        std::string known = norv::system_error_text(2);
        EXPECT_FALSE(known.empty());
        EXPECT_EQ(std::string(norv::system_error_text(0x7FFF1234)), known);
    }).join();
}

TEST(Diagnostics, ConcurrentSystemErrorTextsDoNotGarbleEachOther)
{
    const std::string text2 = norv::system_error_text(2);
    const std::string text5 = norv::system_error_text(5);
    ASSERT_NE(text2, text5);
    std::atomic<int> garbled{0};
    auto lookups = [&](int code, const std::string &expected) {
        for (int i = 0; i < 2000; ++i) {
            const char *text = norv::system_error_text(code);
            if (expected != text)
                ++garbled;
        }
    };
    std::thread a(lookups, 2, text2);
    std::thread b(lookups, 5, text5);
    a.join();
    b.join();
    EXPECT_EQ(garbled.load(), 0);
}
