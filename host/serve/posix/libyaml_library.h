// libyaml for reading --web-config, loaded (dlopen) the first time a web
// configuration is read and kept for the process, so that every other run
// of kelvix-host maps no libyaml. kelvix-host links no libyaml: its
// functions are called through this table only (a direct call fails the
// link).
#pragma once

#include <yaml.h>

#include <string>

namespace kelvix::host::serve {

constexpr const char* libyaml_file = "libyaml-0.so.2";

struct libyaml_functions {
    decltype(&::yaml_parser_initialize) yaml_parser_initialize = nullptr;
    decltype(&::yaml_parser_set_input_string) yaml_parser_set_input_string = nullptr;
    decltype(&::yaml_parser_load) yaml_parser_load = nullptr;
    decltype(&::yaml_parser_delete) yaml_parser_delete = nullptr;
    decltype(&::yaml_document_delete) yaml_document_delete = nullptr;
    decltype(&::yaml_document_get_node) yaml_document_get_node = nullptr;
    decltype(&::yaml_document_get_root_node) yaml_document_get_root_node = nullptr;
};

// The library's functions, loaded at the first call (once, whichever thread
// asks); null when it cannot be loaded, with the reason (naming the file
// and what dlopen said) in `error`.
const libyaml_functions* load_libyaml(std::string& error);

// The functions of the library an earlier load_libyaml call loaded: for the
// documents, which are read only once it is. Ends the process if not.
const libyaml_functions& loaded_libyaml();

} // namespace kelvix::host::serve
