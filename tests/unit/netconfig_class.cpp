// Tests of the transport classes: class names and codes, and the entries
// that each class yields, in order, for a given file and NETPATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "support/netconfig_file.h"
#include "transport/netconfig_class.h"

namespace {

using norv::netconfig;
using norv_test::netconfig_file;
using norv_test::scoped_environment;

TEST(NettypeToClass, NamesIgnoreCase)
{
    struct row {
        const char *name;
        int code;
    };
    const row rows[] = {
        {nullptr, 1},      {"", 1},          {"netpath", 1},    {"visible", 2},
        {"circuit_v", 3},  {"Circuit_V", 3}, {"datagram_v", 4}, {"circuit_n", 5},
        {"datagram_n", 6}, {"tcp", 7},       {"TCP", 7},        {"udp", 8},
        {"tcp6", 0},       {"udp6", 0},      {"net", 0},        {"netpathx", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(norv::nettype_to_class(r.name), r.code) << (r.name ? r.name : "(null)");
}

// Visible and invisible transports of every semantics; "local" is circuit
// but not inet, "hidden6" an invisible inet6 tcp, "a:b" a netid that
// NETPATH can only name with an escape.
const char *const database = "# test database\n"
                             "udp6    tpi_clts     v  inet6    udp  - -\n"
                             "tcp6    tpi_cots_ord v  inet6    tcp  - -\n"
                             "udp     tpi_clts     vb inet     udp  - -\n"
                             "tcp     tpi_cots_ord v  inet     tcp  - -\n"
                             "rawip   tpi_raw      v  inet     -    - -\n"
                             "local   tpi_cots_ord -  loopback -    - -\n"
                             "hidden6 tpi_cots_ord -  inet6    tcp  - -\n"
                             "cots    tpi_cots     v  inet     tcp  - -\n"
                             "dgram   tpi_clts     -  inet     udp  - -\n"
                             "a:b     tpi_clts     v  inet     rdp  - -\n";

constexpr const char *unset = "(unset)";

struct iteration_case {
    const char *content;
    const char *netpath;  // unset: no NETPATH
    const char *klass;
    std::vector<std::string> ids;
};

void PrintTo(const iteration_case &c, std::ostream *os)
{
    *os << (c.klass ? c.klass : "(null)") << " with NETPATH " << c.netpath;
}

class ClassIteration : public testing::TestWithParam<iteration_case> {};

TEST_P(ClassIteration, YieldsTheClassInOrder)
{
    const iteration_case &c = GetParam();
    netconfig_file file(c.content);
    scoped_environment netpath("NETPATH", c.netpath == unset ? nullptr : c.netpath);
#if defined(_WIN32)
    if (c.netpath != unset && *c.netpath == '\0')
        GTEST_SKIP() << "the Windows C runtime cannot hold an empty environment variable";
#endif
    norv::nettype_iterator *it = norv::nettype_iter_begin(c.klass);
    ASSERT_NE(it, nullptr);
    // Entries stay valid until the end of the iteration, so they are read
    // only after the last one came.
    std::vector<netconfig *> entries;
    while (netconfig *e = norv::nettype_iter_next(it))
        entries.push_back(e);
    std::vector<std::string> ids;
    for (netconfig *e : entries)
        ids.emplace_back(e->netid);
    norv::nettype_iter_end(it);
    EXPECT_EQ(ids, c.ids);
}

const std::vector<std::string> visible_order{"udp6", "tcp6", "udp", "tcp", "cots", "a:b"};

INSTANTIATE_TEST_SUITE_P(
    Classes, ClassIteration,
    testing::Values(
        // Without NETPATH the NETPATH classes take the visible entries in file order.
        iteration_case{database, unset, "netpath", visible_order},
        iteration_case{database, unset, nullptr, visible_order},
        iteration_case{database, unset, "", visible_order},
        iteration_case{database, unset, "circuit_n", {"tcp6", "tcp", "cots"}},
        iteration_case{database, unset, "datagram_n", {"udp6", "udp", "a:b"}},
        iteration_case{database, unset, "visible", visible_order},
        iteration_case{database, unset, "circuit_v", {"tcp6", "tcp", "cots"}},
        iteration_case{database, unset, "datagram_v", {"udp6", "udp", "a:b"}},
        // tcp and udp need inet or inet6 and the protocol, not the visible bit.
        iteration_case{database, unset, "tcp", {"tcp6", "tcp", "hidden6", "cots"}},
        iteration_case{database, unset, "UDP", {"udp6", "udp", "dgram"}},
        // NETPATH sets the order; unknown names are passed over, an empty
        // name ends the list, invisible entries are reachable.
        iteration_case{database, "tcp:bogus:udp", "netpath", {"tcp", "udp"}},
        iteration_case{database, "tcp::udp", "netpath", {"tcp"}},
        iteration_case{database, "tcp:", "netpath", {"tcp"}},
        iteration_case{database, "", "netpath", {}},
        iteration_case{database, "udp:tcp", "circuit_n", {"tcp"}},
        iteration_case{database, "tcp:udp:dgram", "datagram_n", {"udp", "dgram"}},
        iteration_case{database, "local:hidden6:udp6", "netpath", {"local", "hidden6", "udp6"}},
        iteration_case{database, "rawip:udp", "netpath", {"udp"}},  // raw never passes
        iteration_case{database, "tcp:tcp", "netpath", {"tcp", "tcp"}},
        iteration_case{database, "a\\:b:udp", "netpath", {"a:b", "udp"}},
        // The file-order classes ignore NETPATH.
        iteration_case{database, "tcp", "visible", visible_order},
        iteration_case{database, "udp", "tcp", {"tcp6", "tcp", "hidden6", "cots"}},
        // A blank line ends the reading, and hides what follows from NETPATH.
        iteration_case{"udp tpi_clts v inet udp - -\n\ntcp tpi_cots_ord v inet tcp - -\n",
                       unset,
                       "visible",
                       {"udp"}},
        iteration_case{"udp tpi_clts v inet udp - -\n\ntcp tpi_cots_ord v inet tcp - -\n",
                       "tcp:udp",
                       "netpath",
                       {"udp"}},
        // A last line without a newline is read whole.
        iteration_case{"udp tpi_clts v inet udp - -\ntcp tpi_cots_ord v inet tcp - -",
                       unset,
                       "netpath",
                       {"udp", "tcp"}}));

TEST(ClassIterationFailures, UnknownClassAndMissingDatabase)
{
    netconfig_file file(database);
    testing::internal::CaptureStderr();
    EXPECT_EQ(norv::nettype_iter_begin("udp6"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(norv::nettype_iter_next(nullptr), nullptr);
    norv::nettype_iter_end(nullptr);

    // The variable names the file on both platforms; the message names the
    // path that was tried, on a line of its own.
    const std::string missing = file.path() + ".missing";
    scoped_environment where("NORV_NETCONFIG", missing.c_str());
    for (const char *klass : {"netpath", "circuit_n", "visible", "udp"}) {
        for (const char *netpath : {unset, "udp"}) {
            scoped_environment env("NETPATH", netpath == unset ? nullptr : netpath);
            testing::internal::CaptureStderr();
            EXPECT_EQ(norv::nettype_iter_begin(klass), nullptr) << klass;
            // One line per failure, whichever source failed to open.
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "rpc: failed to open " + missing + "\n")
                << klass;
        }
    }
}

// A failed allocation anywhere gives no iterator or fewer entries, never
// a wrong one.
TEST(ClassIterationFailures, AllocationFailuresEndEarly)
{
    netconfig_file file(database);
    scoped_environment netpath("NETPATH", "udp:tcp:local");
    const std::vector<std::string> all{"udp", "tcp", "local"};
    for (uint64_t nth = 1; nth <= 16; ++nth) {
        SCOPED_TRACE(nth);
        norv::mem_set_failure(nth, false);
        testing::internal::CaptureStderr();
        norv::nettype_iterator *it = norv::nettype_iter_begin("netpath");
        std::vector<std::string> ids;
        while (netconfig *e = norv::nettype_iter_next(it))
            ids.emplace_back(e->netid);
        norv::nettype_iter_end(it);
        testing::internal::GetCapturedStderr();
        norv::mem_set_failure(0, false);
        // A name whose lookup failed is passed over like an unknown one, so
        // the result is the full list with some names left out.
        auto next = all.begin();
        for (const std::string &id : ids) {
            next = std::find(next, all.end(), id);
            ASSERT_NE(next, all.end()) << id << " out of order or unexpected";
            ++next;
        }
    }
}

}  // namespace
