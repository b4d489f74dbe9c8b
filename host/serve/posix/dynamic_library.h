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
