// Netconfig file and environment fixtures for tests (see the header).
#include "support/netconfig_file.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "frame/sys.h"

namespace norv_test {

namespace {

void write_file(const std::string &path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write the netconfig file " << path;
}

}  // namespace

void set_environment(const char *name, const char *value)
{
#if defined(_WIN32)
    // The C runtime cannot hold an empty variable: an empty value removes it.
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

netconfig_file::netconfig_file(std::string_view content)
{
    // Every fixture gets a file of its own and NORV_NETCONFIG names it, so
    // test programs running in parallel never share one: not in the network
    // harness, where they run in PID namespaces of their own with the same
    // few process ids (hence the random tag), and not under Wine, where all
    // the programs of a run share one prefix and so one system directory.
    static std::atomic<int> counter{0};
    static const uint64_t tag = (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
    path_ = (std::filesystem::temp_directory_path() /
             ("norv-netconfig-" + std::to_string(norv::sys::process_id()) + "-" +
              std::to_string(tag) + "-" + std::to_string(counter++)))
                .string();
    const char *previous = std::getenv("NORV_NETCONFIG");
    had_env_ = previous != nullptr;
    if (had_env_)
        saved_env_ = previous;
    set_environment("NORV_NETCONFIG", path_.c_str());
    write_file(path_, content);
}

netconfig_file::~netconfig_file()
{
    // Windows refuses to remove a file that is still open, so a failure here
    // also shows a database file that the library left open.
    if (std::remove(path_.c_str()) != 0)
        ADD_FAILURE() << "cannot remove the netconfig file " << path_;
    set_environment("NORV_NETCONFIG", had_env_ ? saved_env_.c_str() : nullptr);
}

void netconfig_file::rewrite(std::string_view content) { write_file(path_, content); }

scoped_environment::scoped_environment(const char *name, const char *value) : name_(name)
{
    const char *previous = std::getenv(name);
    had_ = previous != nullptr;
    if (had_)
        saved_ = previous;
    set_environment(name, value);
}

scoped_environment::~scoped_environment()
{
    set_environment(name_.c_str(), had_ ? saved_.c_str() : nullptr);
}

}  // namespace norv_test
