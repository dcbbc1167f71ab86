// Runs the command-line programs of the build (norvinfo and the example
// client) for the end-to-end tests: one command line, its combined output
// and its exit status, natively or, in the Windows build, under Wine.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

// Set by tools/CMakeLists.txt: the directory that holds the programs.
#ifndef NORV_TOOLS_DIR
#error "NORV_TOOLS_DIR must name the directory of norvinfo and the example client"
#endif

namespace norv_tools {

struct run_result {
    int status = -1;     // exit status; -1 when the program did not exit normally
    std::string output;  // standard output and standard error, line ends as "\n"
};

inline std::string quoted(const std::string &argument)
{
#if defined(_WIN32)
    // cmd.exe runs the line: double quotes keep an argument with blanks whole.
    if (argument.find_first_of(" \t") == std::string::npos)
        return argument;
    std::string out(1, '"');
    out += argument;
    out += '"';
    return out;
#else
    std::string out = "'";
    for (char c : argument)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

// Runs one of the programs (its name without a suffix) with the arguments.
inline run_result run(const std::string &program, const std::vector<std::string> &arguments)
{
#if defined(_WIN32)
    std::string line = std::string(NORV_TOOLS_DIR) + "\\" + program + ".exe";
#else
    std::string line = std::string(NORV_TOOLS_DIR) + "/" + program;
#endif
    for (const auto &argument : arguments) {
        line += ' ';
        line += quoted(argument);
    }
    line += " 2>&1";
    run_result result;
#if defined(_WIN32)
    FILE *pipe = _popen(line.c_str(), "r");
#else
    FILE *pipe = popen(line.c_str(), "r");
#endif
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
#if defined(_WIN32)
    result.status = _pclose(pipe);
#else
    int status = pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    std::string lines;
    for (char c : result.output)
        if (c != '\r')
            lines += c;
    result.output = lines;
    return result;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

}  // namespace norv_tools
