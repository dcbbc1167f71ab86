// The benchmark's table: reads the key=value lines that the measuring runs
// (library and raw clients, the Java client, callgrind) wrote, and prints
// every figure with its ratios and the targets it meets or misses.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Returns 0, or 1 when no file could be read.
int print_report(const std::vector<std::string> &files);

}  // namespace bench
