// What every library kelvix-host loads at run time shares: the file opened
// (dlopen) and its functions looked up (dlsym), each failure named with the
// file and what the loader said.
#pragma once

#include <string>

namespace kelvix::host::serve {

// A library's table of functions as its one load left it.
template <typename table>
struct loaded_table {
    table functions;
    bool usable = false;
    std::string error;
};

// The table `fill` makes (false, with the reason in its error, when it
// cannot), made the first time it is asked for, once whichever threads ask
// (a function-local static), and kept for the process.
template <typename table, bool (*fill)(table&, std::string&)>
const loaded_table<table>& load_once()
{
    static const loaded_table<table> library = [] {
        loaded_table<table> result;
        result.usable = fill(result.functions, result.error);
        return result;
    }();
    return library;
}

// The table's functions; null when the load failed, with its reason in
// `error`.
template <typename table>
const table* functions_or_error(const loaded_table<table>& library, std::string& error)
{
    if (!library.usable)
        error = library.error;
    return library.usable ? &library.functions : nullptr;
}

// Ends the process: `what` was used although its load had failed.
[[noreturn]] void used_before_loading(const char* what, const std::string& reason);

// The table's functions, for code that runs only once a load succeeded; a
// use before ends the process, naming `what`.
template <typename table>
const table& functions_after_load(const loaded_table<table>& library, const char* what)
{
    if (!library.usable)
        used_before_loading(what, library.error);
    return library.functions;
}

// What dlopen or dlsym last said, on this thread.
std::string loader_reason();

// The library, never unloaded: the process ends soon after whatever needed
// it, and some (OpenSSL) keep state past any one use. Null, with the reason
// in `error`, when it cannot be loaded.
void* open_library(const char* file, std::string& error);

// Looks up `name`, for the table filled from `library`.
void* find_function(void* library, const char* file, const char* name, std::string& error);

// Fills `slot` with the function `name` of `library`; false (with the
// reason, the first one only) when it has none.
template <typename function>
bool take(void* library, const char* file, const char* name, function& slot, std::string& error)
{
    slot = reinterpret_cast<function>(find_function(library, file, name, error));
    return slot != nullptr;
}

} // namespace kelvix::host::serve

// Fills the field `name` of `table` with the function of that name.
#define KELVIX_TAKE(library, file, table, name) ::kelvix::host::serve::take(library, file, #name, (table).name, error)
