// The stages in order: preprocessing (with lexing), parsing, checking,
// then the emitters over the checked model.
#include "compile.h"

#include "checker.h"
#include "emitters.h"
#include "parser.h"

namespace norvgen {

outputs compile(source_set &sources, const std::string &file_name, std::string_view text,
                const preprocess_options &options, const std::string &stem, bool server)
{
    const std::string *file = sources.add_name(file_name);
    model m = check(parse(preprocess(sources, file, text, options)));
    emit_names names{std::filesystem::path(file_name).filename().string(), stem, server};
    return outputs{emit_header(m, names), emit_filters(m, names), emit_stubs(m, names),
                   server ? emit_svc(m, names) : std::string()};
}

}  // namespace norvgen
