// One compilation from the text of a .x file to the texts of its three
// outputs; the command line and the fuzz target share it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "preprocessor.h"

namespace norvgen {

struct outputs {
    std::string header;   // stem.h
    std::string filters;  // stem_xdr.c
    std::string stubs;    // stem_clnt.c
    std::string server;   // stem_svc.c; empty unless asked for
};

// Throws compile_error.
outputs compile(source_set &sources, const std::string &file_name, std::string_view text,
                const preprocess_options &options, const std::string &stem, bool server = false);

}  // namespace norvgen
