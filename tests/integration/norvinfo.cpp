// norvinfo end to end against the test peers: the registrations it lists,
// pings over every transport class on IPv4 and IPv6, the failure texts and
// exit statuses for hosts and programs that cannot be reached, and its
// handling of bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "integration/norvinfo_run.h"
#include "norv.h"
#include "support/netconfig_file.h"
#include "support/peers.h"

namespace {

using norv_tools::run;

std::string number(uint32_t value) { return std::to_string(value); }

std::string ready(uint32_t program, uint32_t version)
{
    return "program " + number(program) + " version " + number(version) + " ready and waiting\n";
}

// program, version, protocol, port, service name
using row = std::tuple<uint32_t, uint32_t, std::string, uint32_t, std::string>;

std::set<row> rows_of(const std::string &output)
{
    std::set<row> rows;
    for (const auto &line : norv_tools::lines_of(output)) {
        std::istringstream in(line);
        uint32_t program, version, port;
        std::string protocol, name;
        if (in >> program >> version >> protocol >> port) {
            in >> name;
            rows.emplace(program, version, protocol, port, name);
        }
    }
    return rows;
}

TEST(NorvinfoRegistrations, ListTheProgramAndTheBindingServiceOfTheHost)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const std::vector<row> expected = {
        {100000, 2, "tcp", 111, "portmapper"}, {100000, 2, "udp", 111, "portmapper"},
        {p.program, 1, "tcp", p.tcp_port, ""}, {p.program, 2, "tcp", p.tcp_port, ""},
        {p.program, 1, "udp", p.udp_port, ""}, {p.program, 2, "udp", p.udp_port, ""},
    };
    // With a host, and without one: the local host, where the peers run.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-p", p.host}, std::vector<std::string>{"-p"}}) {
        SCOPED_TRACE(args.size() == 2 ? "-p " + p.host : "-p");
        auto result = run("norvinfo", args);
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(norv_tools::lines_of(result.output).at(0),
                  "   program vers proto   port  service");
        auto rows = rows_of(result.output);
        for (const auto &r : expected)
            EXPECT_EQ(rows.count(r), 1u)
                << std::get<0>(r) << " v" << std::get<1>(r) << " " << std::get<2>(r) << "\n"
                << result.output;
    }
}

TEST(NorvinfoRegistrations, ABindingServiceWithoutVersion2IsReportedAsAFailure)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    norv_test::binder_switches only_rpcbind("--no-v2");
    ASSERT_TRUE(only_rpcbind.accepted());
    auto result = run("norvinfo", {"-p", p.host});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output.rfind(p.host + ": RPC: ", 0), 0u) << result.output;
    EXPECT_EQ(result.output.find("program vers"), std::string::npos) << result.output;
}

struct ping_case {
    const char *nettype;
    bool ipv6;
};

class NorvinfoPing : public testing::TestWithParam<ping_case> {};

// Without a version norvinfo pings each one the server names: both of the
// test program's.
TEST_P(NorvinfoPing, EveryVersionOfTheProgramAnswers)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    auto result = run("norvinfo", {"-T", GetParam().nettype, GetParam().ipv6 ? p.host6 : p.host,
                                   number(p.program)});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, ready(p.program, 1) + ready(p.program, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Classes, NorvinfoPing,
    testing::Values(ping_case{"tcp", false}, ping_case{"udp", false}, ping_case{"netpath", false},
                    ping_case{"visible", false}, ping_case{"circuit_v", false},
                    ping_case{"datagram_v", false}, ping_case{"circuit_n", false},
                    ping_case{"datagram_n", false}, ping_case{"tcp", true}, ping_case{"udp", true},
                    ping_case{"netpath", true}),
    [](const testing::TestParamInfo<ping_case> &info) {
        return std::string(info.param.nettype) + (info.param.ipv6 ? "_ipv6" : "_ipv4");
    });

struct outcome_case {
    std::vector<std::string> args;  // after "-T"; HOST, HOST6 and PROG stand for the peers'
    int status;
    std::string output;  // PROG stands for the program number
};

std::string substitute(std::string text, const std::string &name, const std::string &value)
{
    for (size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, name.size(), value);
    return text;
}

// An argument with the peers' HOST6, HOST, PROG, TCPPORT and UDPPORT put in.
std::string expand(const std::string &argument)
{
    const auto &p = norv_test::peers();
    std::string text = substitute(substitute(argument, "TCPPORT", number(p.tcp_port)), "UDPPORT",
                                  number(p.udp_port));
    return substitute(substitute(substitute(text, "HOST6", p.host6), "HOST", p.host), "PROG",
                      number(p.program));
}

// One version asked for, and programs, versions or hosts that cannot be reached.
TEST(NorvinfoPing, OutcomesOfOneCall)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", p.program);
    const std::vector<outcome_case> cases = {
        {{"tcp", "HOST", "PROG", "2"}, 0, "program PROG version 2 ready and waiting\n"},
        {{"udp", "HOST6", hex, "1"}, 0, "program PROG version 1 ready and waiting\n"},
        {{"tcp", "HOST", "PROG", "3"},
         1,
         "program PROG version 3 is not available: RPC: Program/version mismatch\n"},
        {{"udp", "HOST", "PROG", "3"},
         1,
         "program PROG version 3 is not available: RPC: Program/version mismatch\n"},
        {{"tcp", "HOST", "12345"}, 1, "norvinfo: RPC: Program not registered\n"},
        {{"udp", "HOST6", "12345", "1"}, 1, "norvinfo: RPC: Program not registered\n"},
        {{"tcp", "no-such-host.invalid", "PROG"}, 1, "norvinfo: RPC: Unknown host\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-T"};
        for (const auto &a : c.args)
            args.push_back(expand(a));
        std::string shown;
        for (const auto &a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        auto result = run("norvinfo", args);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_EQ(result.output, substitute(c.output, "PROG", number(p.program)));
    }
}

// Creations that fail although the host's binding service answered: the
// status that the walk over the class leaves says what happened, and
// norvinfo says why. The hostile binding service answers GETPORT with a port
// above 65535, and the "tcp" class's IPv6 entry, last in a netconfig file
// that lists IPv4 first, cannot even resolve the IPv4 address, which says
// less; a binding service that speaks portmapper version 2 only cannot give
// the IPv6 entry an address.
struct creation_case {
    const char *name;
    const char *switches;  // for the real binding service; null: the hostile one
    bool ipv6;
    rpc_status status;
    const char *output;
};

TEST(NorvinfoPing, FailedCreationsSayWhatHappened)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const creation_case cases[] = {
        {"port above 65535", nullptr, false, RS_ADDR_CONVERSION_FAILED,
         "norvinfo: RPC: (unknown error code)\n"
         "norvinfo: the binding service gave an unusable address\n"},
        {"portmapper version 2 only, IPv6", "--no-v34", true, RS_PROG_NOT_REGISTERED,
         "norvinfo: RPC: Program not registered\n"
         "norvinfo: the binding service answered only portmapper version 2, which cannot give "
         "IPv6 addresses\n"},
        // The same service with every version finds the program.
        {"every version, IPv6", "", true, RS_SUCCESS, "program PROG version 1 ready and waiting\n"},
    };
    norv_test::netconfig_file file("udp tpi_clts v inet udp - -\n"
                                   "tcp tpi_cots_ord v inet tcp - -\n"
                                   "udp6 tpi_clts v inet6 udp - -\n"
                                   "tcp6 tpi_cots_ord v inet6 tcp - -\n");
    for (const creation_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string host = c.switches == nullptr ? p.hostile_binder : c.ipv6 ? p.host6 : p.host;
        if (host.empty())
            GTEST_SKIP() << "the hostile binding service runs in the single form only";
        norv_test::binder_switches guard(c.switches != nullptr ? c.switches : "");
        ASSERT_TRUE(guard.accepted());

        client_handle *client = clnt_create(host.c_str(), p.program, 1, "tcp");
        if (client != nullptr)
            client->ops->destroy(client);
        EXPECT_EQ(client == nullptr ? norv_clnt_rpcerrstatus() : RS_SUCCESS, c.status);

        auto result = run("norvinfo", {"-T", "tcp", host, number(p.program), "1"});
        EXPECT_EQ(result.status, c.status == RS_SUCCESS ? 0 : 1) << result.output;
        EXPECT_EQ(result.output, substitute(c.output, "PROG", number(p.program)));
    }
}

// -n: the program at a port given; the binding service hears nothing of it.
TEST(NorvinfoKnownPort, PingsTheProgramAtThePortWithoutTheBindingService)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const std::string closed_port = number(p.tcp_port + 8u);
    const std::vector<outcome_case> cases = {
        {{"-n", "TCPPORT", "-T", "tcp", "HOST", "PROG", "2"}, 0, ready(p.program, 2)},
        {{"-n", "UDPPORT", "-T", "udp", "HOST6", "PROG"},
         0,
         ready(p.program, 1) + ready(p.program, 2)},
        {{"-n", "TCPPORT", "-T", "circuit_v", "HOST6", "PROG", "1"}, 0, ready(p.program, 1)},
        {{"-n", "TCPPORT", "-T", "tcp", "HOST", "PROG", "3"},
         1,
         "program PROG version 3 is not available: RPC: Program/version mismatch\n"},
        {{"-n", "TCPPORT", "-T", "tcp", "no-such-host.invalid", "PROG"},
         1,
         "norvinfo: RPC: Unknown host\n"},
        // Nothing listens there: the connect is refused, with a warning
        // in the platform's words beside the line.
        {{"-n", closed_port, "-T", "tcp", "HOST", "PROG", "1"},
         1,
         "norvinfo: RPC: Remote system error"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (const auto &a : c.args)
            args.push_back(expand(a));
        std::string shown;
        for (const auto &a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        norv_test::binder_clear_calls();
        auto result = run("norvinfo", args);
        EXPECT_EQ(result.status, c.status) << result.output;
        std::string expected = substitute(c.output, "PROG", number(p.program));
        if (expected.back() == '\n')
            EXPECT_EQ(result.output, expected);
        else {
            auto lines = norv_tools::lines_of(result.output);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
                return line.rfind(expected, 0) == 0;
            })) << result.output;
        }
        EXPECT_EQ(norv_test::binder_calls(), std::vector<std::string>{});
    }
}

TEST(NorvinfoRegistrations, AnUnknownHostIsReportedWithItsName)
{
    NORV_REQUIRE_PEERS();
    auto result = run("norvinfo", {"-p", "no-such-host.invalid"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "no-such-host.invalid: RPC: Unknown host\n");
}

// Refused before anything goes on the network: each names what is wrong and
// exits with 2; -h prints the usage on standard output and exits with 0.
TEST(NorvinfoArguments, BadArgumentsAreRefusedWithStatus2)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string first_line;
    } cases[] = {
        {{}, 2, "usage: norvinfo -p [host]"},
        {{"-x"}, 2, "usage: norvinfo -p [host]"},
        {{"-p", "a", "b"}, 2, "usage: norvinfo -p [host]"},
        {{"-T", "tcp", "localhost"}, 2, "usage: norvinfo -p [host]"},
        {{"-b", "100000"}, 2, "usage: norvinfo -p [host]"},
        {{"-T", "bogus", "localhost", "100000"}, 2, "norvinfo: unknown transport class \"bogus\""},
        // A netid is not a class name.
        {{"-T", "udp6", "localhost", "100000"}, 2, "norvinfo: unknown transport class \"udp6\""},
        {{"-T", "tcp", "localhost", "-1"}, 2, "norvinfo: \"-1\" is not a program number"},
        {{"-T", "tcp", "localhost", "4294967296"},
         2,
         "norvinfo: \"4294967296\" is not a program number"},
        {{"-T", "tcp", "localhost", "0x"}, 2, "norvinfo: \"0x\" is not a program number"},
        {{"-T", "tcp", "localhost", "12 "}, 2, "norvinfo: \"12 \" is not a program number"},
        {{"-T", "tcp", "localhost", "100000", "two"},
         2,
         "norvinfo: \"two\" is not a version number"},
        {{"-b", "0x1g", "1"}, 2, "norvinfo: \"0x1g\" is not a program number"},
        {{"-b", "100000", "v2"}, 2, "norvinfo: \"v2\" is not a version number"},
        {{"-n", "0", "-T", "tcp", "localhost", "100000"},
         2,
         "norvinfo: \"0\" is not a port number"},
        {{"-n", "65536", "-T", "tcp", "localhost", "100000"},
         2,
         "norvinfo: \"65536\" is not a port number"},
        {{"-n", "2049", "-T", "nfs", "localhost", "100003"},
         2,
         "norvinfo: unknown transport class \"nfs\""},
        {{"-n", "2049", "-T", "tcp", "localhost", "x"},
         2,
         "norvinfo: \"x\" is not a program number"},
        {{"-n", "2049", "-p", "localhost"}, 2, "usage: norvinfo -p [host]"},
        {{"-n", "2049", "-T", "tcp", "localhost"}, 2, "usage: norvinfo -p [host]"},
        {{"-h"}, 0, "usage: norvinfo -p [host]"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        auto result = run("norvinfo", c.args);
        EXPECT_EQ(result.status, c.status) << result.output;
        auto lines = norv_tools::lines_of(result.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.first_line);
        if (c.status == 0) {
            EXPECT_GT(lines.size(), 4u);
        }
    }
}

}  // namespace
