// norvgen: compiles an XDR/RPC definition file into C.
//
//   norvgen [-s] [-o DIR] [-I DIR]... file.x
//
// writes DIR/file.h (types, filter and stub prototypes), DIR/file_xdr.c (the
// filters) and DIR/file_clnt.c (the client stubs); with -s also
// DIR/file_svc.c (the server dispatches), whose prototypes and those of the
// handlers the user writes then close the header. On any error it prints
// "file:line:column: message" to standard error, exits with status 1 and
// writes nothing.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "compile.h"
#include "output_file.h"

namespace {

int usage()
{
    std::cerr << "usage: norvgen [-s] [-o DIR] [-I DIR]... file.x\n";
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::filesystem::path out_dir = ".";
    norvgen::preprocess_options options;
    std::string input;
    bool server = false;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        }
        if (arg == "-s") {
            server = true;
            continue;
        }
        if ((arg == "-o" || arg == "-I") && k + 1 < argc) {
            (arg == "-o" ? out_dir = argv[++k] : options.include_dirs.emplace_back(argv[++k]));
        } else if (arg.size() > 2 &&
                   (arg.compare(0, 2, "-o") == 0 || arg.compare(0, 2, "-I") == 0)) {
            (arg[1] == 'o' ? out_dir = arg.substr(2)
                           : options.include_dirs.emplace_back(arg.substr(2)));
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (input.empty()) {
            input = arg;
        } else {
            return usage();
        }
    }
    if (input.empty())
        return usage();

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "norvgen: cannot read " << input << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::filesystem::path stem_path = std::filesystem::path(input).stem();
    std::string stem = stem_path.string();
    norvgen::source_set sources;
    norvgen::outputs result;
    try {
        result = norvgen::compile(sources, input, text.str(), options, stem, server);
    } catch (const norvgen::compile_error &error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    std::vector<std::pair<std::filesystem::path, std::string>> files = {
        {out_dir / (stem + ".h"), result.header},
        {out_dir / (stem + "_xdr.c"), result.filters},
        {out_dir / (stem + "_clnt.c"), result.stubs}};
    if (server)
        files.emplace_back(out_dir / (stem + "_svc.c"), result.server);
    std::string failure = norvgen::write_files(files);
    if (!failure.empty()) {
        std::cerr << "norvgen: " << failure << "\n";
        return 1;
    }
    return 0;
}
