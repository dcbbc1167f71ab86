// Netconfig file and environment fixtures for tests (see the header). The
// Windows parts reach the system directly: the file lives where the
// library's platform layer says, and a named mutex keeps parallel test
// programs that share one Wine prefix from overwriting each other's file.
#include "support/netconfig_file.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "frame/sys.h"

#if defined(_WIN32)
#include <windows.h>
#endif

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

[[maybe_unused]] bool read_file(const std::string &path, std::string *content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *content = all.str();
    return true;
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
#if defined(_WIN32)
    HANDLE lock = CreateMutexA(nullptr, FALSE, "norv_test_netconfig_file");
    if (lock != nullptr)
        WaitForSingleObject(lock, INFINITE);  // an abandoned mutex is owned too
    cross_process_lock_ = lock;
    char path[512];
    if (!norv::sys::netconfig_path(path, sizeof path)) {
        ADD_FAILURE() << "the platform layer gives no netconfig path";
        path[0] = '\0';
    }
    path_ = path;
    had_file_ = read_file(path_, &saved_content_);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
#else
    // Test programs in the network harness run in PID namespaces of their
    // own, where they all have the same few process ids; a random tag keeps
    // concurrent programs from writing (and removing) each other's file.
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
#endif
    write_file(path_, content);
}

netconfig_file::~netconfig_file()
{
#if defined(_WIN32)
    if (had_file_)
        write_file(path_, saved_content_);
    else
        std::remove(path_.c_str());
    if (cross_process_lock_ != nullptr) {
        ReleaseMutex(static_cast<HANDLE>(cross_process_lock_));
        CloseHandle(static_cast<HANDLE>(cross_process_lock_));
    }
#else
    std::remove(path_.c_str());
    set_environment("NORV_NETCONFIG", had_env_ ? saved_env_.c_str() : nullptr);
#endif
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
