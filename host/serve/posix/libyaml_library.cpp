/*
 * Builds the table of libyaml functions on first use and gives two ways to it: load_libyaml
 * reports a failure to its caller, while loaded_libyaml ends the process on one.
 */
#include "serve/posix/libyaml_library.h"

#include "serve/posix/dynamic_library.h"

namespace kelvix::host::serve {
namespace {

bool fill_libyaml(libyaml_functions& f, std::string& error)
{
    void* library = open_library(libyaml_file, error);
    if (!library)
        return false;
    const char* file = libyaml_file;
    KELVIX_TAKE(library, file, f, yaml_parser_initialize);
    KELVIX_TAKE(library, file, f, yaml_parser_set_input_string);
    KELVIX_TAKE(library, file, f, yaml_parser_load);
    KELVIX_TAKE(library, file, f, yaml_parser_delete);
    KELVIX_TAKE(library, file, f, yaml_document_delete);
    KELVIX_TAKE(library, file, f, yaml_document_get_node);
    KELVIX_TAKE(library, file, f, yaml_document_get_root_node);
    // The results of the lookups above are dropped; this works because load_once passes in a
    // fresh, empty `error`.
    return error.empty();
}

} // namespace

const libyaml_functions* load_libyaml(std::string& error)
{
    return functions_or_error(load_once<libyaml_functions, fill_libyaml>(), error);
}

const libyaml_functions& loaded_libyaml()
{
    // Same template arguments as in load_libyaml, hence the same static table.
    return functions_after_load(load_once<libyaml_functions, fill_libyaml>(), "libyaml");
}

} // namespace kelvix::host::serve
