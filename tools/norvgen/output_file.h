// Writing an output file whole or not at all: the text goes to a temporary
// file beside the target, which is renamed into place once complete.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace norvgen {

// Writes every file or none: on failure, temporaries are removed and the
// targets are left as they were (as far as a failed rename allows). The
// error text is empty on success.
std::string write_files(const std::vector<std::pair<std::filesystem::path, std::string>> &files);

}  // namespace norvgen
