// vxi11ctl end to end against the simulated instrument: its output and exit
// status for queries, failures and bad arguments, a service request it
// waits for, and Ctrl+C during a read that the instrument holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program. posix_spawn takes the environment as an
// argument, and passing this one gives vxi11ctl the test's own.
extern char **environ;
#endif

#include "integration/norvinfo_run.h"
#include "support/peers.h"
#include "vxi11_controller.h"

namespace {

using norv_tools::run;
using clock_type = std::chrono::steady_clock;

// The query case expects this text followed by one newline.
const char identity[] = "NORV,SIMULATED-INSTRUMENT,0,1.0";

// One row of the table: the command line to run and the exact result it must give. The name
// becomes the end of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct ctl_case {
    const char *name;
    std::vector<std::string> arguments;  // "HOST" stands for the instrument's address
    int status;
    std::string output;  // standard output and standard error together
};

class Vxi11ctl : public testing::TestWithParam<ctl_case> {};

// Runs the program once per row and compares its whole output, not a part of it, so an extra line
// or a changed message fails the case.
TEST_P(Vxi11ctl, PrintsAndExits)
{
    NORV_REQUIRE_PEERS();
    std::vector<std::string> arguments;
    // The placeholder is replaced only where it is the whole argument; a longer argument that
    // contains HOST would pass unchanged.
    for (const auto &a : GetParam().arguments)
        arguments.push_back(a == "HOST" ? norv_test::peers().host : a);
    auto result = run("vxi11ctl", arguments);
    EXPECT_EQ(result.status, GetParam().status) << result.output;
    EXPECT_EQ(result.output, GetParam().output);
}

// Compared byte for byte. It is a std::string so that a literal message can be joined in front of
// it with +.
const std::string usage = "usage: vxi11ctl [-d DEVICE] [-t MS] [-l] HOST COMMAND\n"
                          "       vxi11ctl --wait-srq [-d DEVICE] [-t MS] HOST\n";

// The rows keep to three exit statuses: 0 for success and for -h, 1 when the instrument or the
// wait fails, 2 for bad arguments, where the usage follows the message. The time-out's upper bound
// is tested one above it: 2147483648 is refused where 2147483647 is the largest allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11ctl,
    testing::Values(
        ctl_case{"query", {"HOST", "*IDN?"}, 0, std::string(identity) + "\n"},
        // Options in any order before the host; -l holds the lock meanwhile.
        ctl_case{"options_in_any_order",
                 {"-l", "-t", "3000", "-d", "inst1", "HOST", "ECHO one line?"},
                 0,
                 "one line\n"},
        ctl_case{"options_reordered",
                 {"-d", "inst1", "-l", "-t", "3000", "HOST", "ECHO one line?"},
                 0,
                 "one line\n"},
        // A command that is no query prints nothing.
        ctl_case{"command", {"HOST", "STB 7"}, 0, ""},
        ctl_case{"long_answer",
                 {"HOST", "LONG 1500?"},
                 0,
                 [] {
                     std::string s;
                     // Each round adds ten digits, so 150 rounds reach 1500 exactly. The cut below
                     // matters only for a length that is no multiple of ten.
                     while (s.size() < 1500)
                         s += "0123456789";
                     return s.substr(0, 1500) + "\n";
                 }()},
        ctl_case{"device_error",
                 {"HOST", "FAIL 17"},
                 1,
                 "vxi11ctl: device_write: device error 17: I/O error\n"},
        ctl_case{"unknown_device",
                 {"-d", "gpib9", "HOST", "*IDN?"},
                 1,
                 "vxi11ctl: create_link: device error 3: device not accessible\n"},
        ctl_case{"io_timeout",
                 {"-t", "300", "HOST", "HANG?"},
                 1,
                 "vxi11ctl: device_read: device error 15: I/O timeout\n"},
        ctl_case{"no_service_request",
                 {"--wait-srq", "-t", "300", "HOST"},
                 1,
                 "vxi11ctl: no service request within 300 ms\n"},
        ctl_case{"help", {"-h"}, 0, usage},
        ctl_case{"nothing", {}, 2, "vxi11ctl: no host given\n" + usage},
        ctl_case{"no_command", {"HOST"}, 2, "vxi11ctl: no command given\n" + usage},
        ctl_case{"two_commands",
                 {"HOST", "A", "B"},
                 2,
                 "vxi11ctl: one command at a time (quote it)\n" + usage},
        ctl_case{"srq_with_command",
                 {"--wait-srq", "HOST", "*IDN?"},
                 2,
                 "vxi11ctl: --wait-srq takes no command\n" + usage},
        ctl_case{
            "unknown_option", {"-x", "HOST", "*IDN?"}, 2, "vxi11ctl: unknown option -x\n" + usage},
        ctl_case{"device_missing", {"-d"}, 2, "vxi11ctl: -d needs a device name\n" + usage},
        ctl_case{"time_out_zero",
                 {"-t", "0", "HOST", "*IDN?"},
                 2,
                 "vxi11ctl: -t needs a time-out in milliseconds (1 to 2147483647)\n" + usage},
        ctl_case{"time_out_not_a_number",
                 {"-t", "5s", "HOST", "*IDN?"},
                 2,
                 "vxi11ctl: -t needs a time-out in milliseconds (1 to 2147483647)\n" + usage},
        ctl_case{"time_out_too_large",
                 {"-t", "2147483648", "HOST", "*IDN?"},
                 2,
                 "vxi11ctl: -t needs a time-out in milliseconds (1 to 2147483647)\n" + usage},
        // Options after the host are not options: "-t" here is the command.
        ctl_case{"option_after_host",
                 {"HOST", "-t", "100"},
                 2,
                 "vxi11ctl: one command at a time (quote it)\n" + usage}),
    [](const testing::TestParamInfo<ctl_case> &info) { return std::string(info.param.name); });

// A lock held by another link: -l waits the time-out for it, then fails.
TEST(Vxi11ctlFailures, LockHeldElsewhere)
{
    NORV_REQUIRE_PEERS();
    vxi11_link *holder = vxi11_open(norv_test::peers().host.c_str(), "inst0", 10000);
    ASSERT_NE(holder, nullptr) << vxi11_last_failure();
    // This link keeps the lock through both runs below, so the program's own link is shut out each
    // time.
    ASSERT_EQ(vxi11_lock(holder, 1000), VXI11_OK) << vxi11_last_failure();
    // With -l the program fails while asking for the lock; without it, the write is the first call
    // to meet the lock. The casts give both elements one type, which the braced list needs.
    for (const char *lock : {static_cast<const char *>("-l"), static_cast<const char *>(nullptr)}) {
        std::vector<std::string> arguments{"-t", "300"};
        // The option has to go in before the host, since anything after the host counts as the
        // command.
        if (lock != nullptr)
            arguments.push_back(lock);
        arguments.push_back(norv_test::peers().host);
        arguments.push_back("*IDN?");
        auto result = run("vxi11ctl", arguments);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output,
                  lock != nullptr
                      ? "vxi11ctl: device_lock: device error 11: device locked by another link\n"
                      : "vxi11ctl: device_write: device error 11: device locked by another link\n");
    }
    vxi11_close(holder);
}

TEST(Vxi11ctlFailures, NoBindingServiceAtTheHost)
{
    NORV_REQUIRE_PEERS();
    auto result = run("vxi11ctl", {"-t", "500", "127.0.0.9", "*IDN?"});
    EXPECT_EQ(result.status, 1) << result.output;
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the wording after "RPC: " open.
    EXPECT_EQ(result.output.rfind("vxi11ctl: 127.0.0.9: RPC: ", 0), 0u) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

// Asks the instrument on a link of its own until the query answers want.
bool instrument_reports(const char *command, const std::string &want)
{
    // A separate link, because the link of the vxi11ctl under observation is busy with the very
    // wait or read that is being asked about.
    vxi11_link *probe = vxi11_open(norv_test::peers().host.c_str(), "inst0", 10000);
    if (probe == nullptr)
        return false;
    bool seen = false;
    // The limit is checked between queries, so one that is under way can run past it. A failed
    // query counts as not seen yet and is repeated.
    auto end = clock_type::now() + std::chrono::seconds(60);
    while (!seen && clock_type::now() < end) {
        char *answer = nullptr;
        size_t length = 0;
        if (vxi11_query(probe, command, &answer, &length) == VXI11_OK) {
            // The comparison includes the newline that ends the answer, which is why callers pass
            // "1\n" and not "1".
            seen = std::string(answer, length) == want;
            std::free(answer);
        }
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    vxi11_close(probe);
    return seen;
}

TEST(Vxi11ctlServiceRequest, PrintsSrqWhenOneArrives)
{
    NORV_REQUIRE_PEERS();
    norv_tools::run_result result;
    // run returns only when the program has ended, and the program ends only after the service
    // request, so it needs a thread of its own while this one raises the request.
    std::thread waiter([&] {
        result = run("vxi11ctl", {"-t", "60000", "--wait-srq", norv_test::peers().host});
    });
    // Fixes the order: the request is raised only once the instrument reports that service
    // requests are enabled, so the program cannot miss it.
    bool enabled = instrument_reports("SRQS?", "1\n");
    if (enabled) {
        // No assertion may leave the test here while the waiter runs.
        vxi11_link *link = vxi11_open(norv_test::peers().host.c_str(), "inst0", 10000);
        EXPECT_NE(link, nullptr) << vxi11_last_failure();
        if (link != nullptr) {
            EXPECT_EQ(vxi11_write(link, "SRQ", 3), VXI11_OK) << vxi11_last_failure();
            vxi11_close(link);
        }
    }
    // Must come before the first ASSERT: leaving the test with the thread still joinable would
    // call std::terminate. The join also makes it sound to read result without a lock, as the
    // waiter has finished writing it.
    waiter.join();
    ASSERT_TRUE(enabled) << "vxi11ctl never enabled service requests: " << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "srq\n");
    // It disabled them again before it ended.
    EXPECT_TRUE(instrument_reports("SRQS?", "0\n"));
}

// A process of vxi11ctl whose standard error goes to a file, and its
// interruption as Ctrl+C does it.
struct ctl_process {
    // Receives standard output as well, so output() returns both together.
    std::string error_file;
    unsigned long error = 0;  // of a failed interruption (Windows)
#if defined(_WIN32)
    PROCESS_INFORMATION info{};
#else
    // interrupt() and wait() may be called only after start() has returned true: to kill(), a pid
    // of -1 means every process the caller may signal.
    pid_t pid = -1;
#endif

    // True means that the process was created, not that it has reached the instrument; the test
    // asks the instrument for that. The file name is fixed, so only one such process can run at a
    // time.
    bool start(const std::vector<std::string> &arguments)
    {
        error_file = testing::TempDir() + "vxi11ctl-interrupt.txt";
        // Removes what an earlier run left, so that old text cannot pass for this run's output.
        std::remove(error_file.c_str());
#if defined(_WIN32)
        std::string line = std::string(NORV_TOOLS_DIR) + "\\vxi11ctl.exe";
        for (const auto &a : arguments)
            line += " " + norv_tools::quoted(a);
        // The handle must be inheritable, and CreateProcessA must be told to inherit, or the child
        // could not write to the file.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // Shared for reading, so the file can be opened by output() while the child still has it
        // open.
        HANDLE file = CreateFileA(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = file;
        startup.hStdError = file;
        // A process group of its own, so that the console event reaches it
        // and not this test.
        BOOL made = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
        CloseHandle(file);
        return made != 0;
#else
        std::string program = std::string(NORV_TOOLS_DIR) + "/vxi11ctl";
        std::vector<char *> argv{program.data()};
        // argv needs writable strings, and its pointers lead into these copies, so the vector must
        // stay unchanged until posix_spawn has returned.
        std::vector<std::string> copies(arguments);
        for (auto &a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The actions run in the order they were added: descriptor 1 is opened on the file first,
        // then copied to 2. The other way round, standard error would stay on the test's own.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int made = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return made == 0;
#endif
    }

    bool interrupt()
    {
#if defined(_WIN32)
        // CTRL_C_EVENT cannot be sent to another process group; Ctrl+Break
        // reaches the same console control handler.
        if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, info.dwProcessId) != 0)
            return true;
        // Read at once, before another call can overwrite it; the skip message under Wine prints
        // it.
        error = GetLastError();
        return false;
#else
        return kill(pid, SIGINT) == 0;
#endif
    }

    // The exit status, or -1 when it did not end within the time.
    int wait(std::chrono::seconds limit)
    {
#if defined(_WIN32)
        if (WaitForSingleObject(info.hProcess, (DWORD)(limit.count() * 1000)) != WAIT_OBJECT_0) {
            TerminateProcess(info.hProcess, 99);
            // TerminateProcess only starts the ending, so this waits until the process is really
            // gone.
            WaitForSingleObject(info.hProcess, INFINITE);
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        return (int)code;
#else
        auto end = clock_type::now() + limit;
        int status = 0;
        // waitpid has no time limit of its own. With WNOHANG it returns 0 while the child runs, so
        // it is polled every 10 ms until the limit.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (clock_type::now() > end) {
                kill(pid, SIGKILL);
                // Collects the killed child, which would otherwise remain as a zombie.
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child ended by a signal gives -1 too, so one that simply died of SIGINT is not taken
        // for one that handled it and exited with 130.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }

    // Drops carriage returns, so "aborted\r\n" from Windows compares equal to "aborted\n".
    std::string output() const
    {
        std::ifstream in(error_file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string lines;
        for (char c : text.str())
            if (c != '\r')
                lines += c;
        return lines;
    }
};

#if defined(_WIN32)
// Wine's ntdll exports wine_get_version and that of Windows does not.
bool running_under_wine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

// Ctrl+C while the instrument holds the read: vxi11ctl aborts it through
// the abort channel, says so and exits with 130; the instrument no longer
// holds any read afterwards.
TEST(Vxi11ctlInterrupt, AbortsAPendingRead)
{
    NORV_REQUIRE_PEERS();
    ctl_process ctl;
    // Its own I/O time-out is far beyond the test's wait.
    ASSERT_TRUE(ctl.start({"-t", "120000", norv_test::peers().host, "HANG?"}));
    // The interruption must fall into a read that the instrument already holds; sent earlier, it
    // would test the program's start instead.
    bool holding = instrument_reports("HUNG?", "1\n");
    bool sent = holding && ctl.interrupt();
#if defined(_WIN32)
    if (holding && !sent && running_under_wine()) {
        // A limit of zero ends the process at once, so that it does not outlive the skipped test.
        ctl.wait(std::chrono::seconds(0));
        GTEST_SKIP() << "Wine sends no console control event to the program here "
                        "(GenerateConsoleCtrlEvent fails with error "
                     << ctl.error << ")";
    }
#endif
    // Comes before the assertions, so that the process has ended, by itself or by force, on
    // whichever path the test leaves.
    int status = ctl.wait(std::chrono::seconds(60));
    ASSERT_TRUE(holding) << "the read never reached the instrument: " << ctl.output();
    ASSERT_TRUE(sent);
    // 130 is the shell's convention for an end by Ctrl+C: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(status, 130) << ctl.output();
    EXPECT_EQ(ctl.output(), "aborted\n");
    EXPECT_TRUE(instrument_reports("HUNG?", "0\n"));
}

}  // namespace
