// Output through temporary files renamed into place.
#include "output_file.h"

#include <fstream>
#include <vector>

namespace norvgen {

// Writes all the texts to temporaries beside their targets before renaming the first one, so a
// failed write leaves the targets untouched. A temporary is recorded before it is opened, which
// lets discard() remove a half-written one too, and its index matches that of its target in the
// second loop.
std::string write_files(const std::vector<std::pair<std::filesystem::path, std::string>> &files)
{
    std::vector<std::filesystem::path> temporaries;
    std::error_code ec;
    auto discard = [&]() {
        for (const auto &t : temporaries)
            std::filesystem::remove(t, ec);
    };
    for (const auto &[target, text] : files) {
        std::filesystem::path temporary = target;
        temporary += ".norvgen-tmp";
        temporaries.push_back(temporary);
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so the test below also sees errors that appear only then.
        out.close();
        if (!out) {
            discard();
            return "cannot write " + temporary.string();
        }
    }
    for (size_t k = 0; k < files.size(); ++k) {
        std::filesystem::rename(temporaries[k], files[k].first, ec);
        if (ec) {
            discard();
            return "cannot rename " + temporaries[k].string() + " to " + files[k].first.string() +
                   ": " + ec.message();
        }
    }
    return "";
}

}  // namespace norvgen
