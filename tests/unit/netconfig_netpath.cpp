// Tests of the NETPATH reader beyond what the class iteration shows: its
// bad-handle reports and its private copy of the variable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/sys.h"
#include "support/netconfig_file.h"
#include "transport/netconfig_netpath.h"

namespace {

using norv_test::netconfig_file;
using norv_test::scoped_environment;

TEST(Netpath, BadHandlesSetEinval)
{
    // The errno is cleared before each call, so the 22 read afterwards was set by that call and
    // not left over from an earlier one.
    norv::sys::set_runtime_errno(0);
    EXPECT_EQ(norv::netpath_next(nullptr), nullptr);
    EXPECT_EQ(norv::sys::runtime_errno(), 22);
    norv::sys::set_runtime_errno(0);
    EXPECT_EQ(norv::netpath_close(nullptr), -1);
    EXPECT_EQ(norv::sys::runtime_errno(), 22);
}

TEST(Netpath, TheVariableIsReadOnceAtOpen)
{
    netconfig_file file("udp tpi_clts v inet udp - -\n"
                        "tcp tpi_cots_ord v inet tcp - -\n");
    scoped_environment netpath("NETPATH", "tcp:udp");
    norv::netpath_handle *h = norv::netpath_open();
    ASSERT_NE(h, nullptr);
    // The variable changes between the open and the first read. A reader that looked at it again
    // would give only udp. The expected tcp, udp follows the old value, not the order of the file,
    // which lists udp first.
    norv_test::set_environment("NETPATH", "udp");
    std::vector<std::string> ids;
    while (norv::netconfig *e = norv::netpath_next(h))
        ids.emplace_back(e->netid);
    EXPECT_EQ(ids, (std::vector<std::string>{"tcp", "udp"}));
    EXPECT_EQ(norv::netpath_close(h), 0);
}

}  // namespace
