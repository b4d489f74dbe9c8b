#include "serve/posix/libyaml_library.h"

#include "serve/posix/dynamic_library.h"

#include <cstdio>
#include <cstdlib>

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
    return error.empty();
}

const loaded_table<libyaml_functions>& libyaml_once()
{
    static const loaded_table<libyaml_functions> library = [] {
        loaded_table<libyaml_functions> result;
        result.usable = fill_libyaml(result.functions, result.error);
        return result;
    }();
    return library;
}

} // namespace

const libyaml_functions* load_libyaml(std::string& error)
{
    const loaded_table<libyaml_functions>& library = libyaml_once();
    if (!library.usable)
        error = library.error;
    return library.usable ? &library.functions : nullptr;
}

const libyaml_functions& loaded_libyaml()
{
    const loaded_table<libyaml_functions>& library = libyaml_once();
    if (!library.usable) {
        std::fprintf(stderr, "kelvix-host: libyaml used before it was loaded: %s\n", library.error.c_str());
        std::abort();
    }
    return library.functions;
}

} // namespace kelvix::host::serve
