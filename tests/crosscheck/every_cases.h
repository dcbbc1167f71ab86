// Values of the every-construct definition (tests/norvgen/defs/every.x) that the
// cross-check and the end-to-end calls move through the generated filters,
// and a comparison of decoded values with them. CrossCheck.java builds the
// same values on Remote Tea's classes under the same names: keep both in step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "every.h"

namespace norv_test {

// One value of one type: its filter, its size, the value itself (owned by
// the table, never freed) and a comparison that names the first field in
// which another value of the type differs ("" when equal).
struct every_case {
    std::string name;  // "<type>.<what>", as in CrossCheck.java
    xdr_filter filter;
    size_t size;
    const void *value;
    std::function<std::string(const void *expected, const void *actual)> differ;
};

// Every case, in a fixed order.
const std::vector<every_case> &every_cases();
const every_case &every_case_named(const std::string &name);

// Comparisons of the types the end-to-end calls answer with.
std::string differ(const everything &expected, const everything &actual);
std::string differ(const list &expected, const list &actual);
std::string differ(const tree &expected, const tree &actual);
std::string differ(const result &expected, const result &actual);

}  // namespace norv_test
