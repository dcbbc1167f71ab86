// Where the library looks for its netconfig file: NORV_NETCONFIG first on
// both platforms, then the library's own default (never the system's
// /etc/netconfig on Linux); and the file that the release ships, read as
// the library reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/sys.h"
#include "support/netconfig_file.h"
#include "transport/netconfig.h"
#include "transport/netconfig_class.h"

namespace {

using norv_test::scoped_environment;

std::string path_in_use()
{
    char path[norv::netconfig_path_size];
    norv::netconfig_path(path, sizeof path);
    return path;
}

std::vector<std::string> class_netids(const char *klass)
{
    std::vector<std::string> ids;
    norv::nettype_iterator *it = norv::nettype_iter_begin(klass);
    EXPECT_NE(it, nullptr) << klass;
    while (norv::netconfig *entry = norv::nettype_iter_next(it))
        ids.emplace_back(entry->netid);
    norv::nettype_iter_end(it);
    return ids;
}

}  // namespace

TEST(NetconfigLocation, WithoutTheVariableTheLibrarysOwnFileIsUsed)
{
    scoped_environment unset("NORV_NETCONFIG", nullptr);
    const std::string path = path_in_use();
#if defined(_WIN32)
    const std::string suffix = "\\drivers\\etc\\netconfig";
    ASSERT_GT(path.size(), suffix.size());
    EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
#else
    EXPECT_EQ(path, "/etc/norv/netconfig");
#endif
}

// On Windows this is what lets a user without the right to write into the
// system directory give the library a file.
TEST(NetconfigLocation, TheVariableNamesTheFileOnEveryPlatform)
{
    const auto file = std::filesystem::temp_directory_path() /
                      ("norv-netconfig-location-" + std::to_string(norv::sys::process_id()));
    {
        std::ofstream out(file, std::ios::binary);
        out << "tcp6 tpi_cots_ord v inet6 tcp - -\n";
    }
    {
        scoped_environment named("NORV_NETCONFIG", file.string().c_str());
        EXPECT_EQ(path_in_use(), file.string());
        EXPECT_EQ(class_netids("netpath"), std::vector<std::string>{"tcp6"});
    }
    std::filesystem::remove(file);
}

// The file of the release (copied beside the tests by the build).
TEST(NetconfigLocation, TheReleasedFileListsTheFourInternetTransports)
{
    ASSERT_TRUE(std::filesystem::exists("release-netconfig"));
    scoped_environment named("NORV_NETCONFIG", "release-netconfig");
    scoped_environment netpath("NETPATH", nullptr);
    using ids = std::vector<std::string>;
    EXPECT_EQ(class_netids("netpath"), (ids{"udp", "tcp", "udp6", "tcp6"}));
    EXPECT_EQ(class_netids("circuit_v"), (ids{"tcp", "tcp6"}));
    EXPECT_EQ(class_netids("udp"), (ids{"udp", "udp6"}));
    norv::netconfig *tcp6 = norv::netconfig_find("tcp6");
    ASSERT_NE(tcp6, nullptr);
    EXPECT_STREQ(tcp6->protocol_family, "inet6");
    EXPECT_EQ(tcp6->lookup_count, 0u);
    norv::netconfig_entry_free(tcp6);
}
