// Test fixtures for the netconfig database: a netconfig file with given
// content where the library looks for it, and an environment variable set
// or unset for a scope (for NETPATH).
//
// The file is a fresh temporary file of its own, on every platform, and
// NORV_NETCONFIG names it for the fixture's scope; the previous value comes
// back afterwards. No two fixtures, in one program or in programs running
// in parallel, share a file.
#pragma once

#include <string>
#include <string_view>

namespace norv_test {

class netconfig_file {
public:
    explicit netconfig_file(std::string_view content);
    ~netconfig_file();
    netconfig_file(const netconfig_file &) = delete;
    netconfig_file &operator=(const netconfig_file &) = delete;

    // Replaces the content (the library must have no handle open).
    void rewrite(std::string_view content);
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string saved_env_;  // the previous NORV_NETCONFIG
    bool had_env_ = false;
};

// Sets (value non-null) or unsets (null) an environment variable, and puts
// back what was there at the end of the scope.
class scoped_environment {
public:
    scoped_environment(const char *name, const char *value);
    ~scoped_environment();
    scoped_environment(const scoped_environment &) = delete;
    scoped_environment &operator=(const scoped_environment &) = delete;

private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

// Sets or unsets a variable for the process (and for sys::environment).
void set_environment(const char *name, const char *value);

}  // namespace norv_test
