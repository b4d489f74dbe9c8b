// The library kelvix-host loads for --serve where the server is not linked
// in (Linux): its file in the module's folder and its one entry.
#pragma once

#include "serve/http_endpoint.h"

#include <cstddef>
#include <string>

namespace kelvix::host::serve {

constexpr const char* http_library_file = "kelvix-host-http.so";
constexpr const char* http_library_entry = "kelvix_host_http_service";

// A new server answering from `store` with the page's `length` bytes at /,
// carrying what the web configuration file `web_config` asks (null: none);
// delete it through http_endpoint. Null when that file is unusable, with
// the reason in `*error`.
using http_library_entry_fn = http_endpoint* (*)(reading_store* store, const char* page, std::size_t length,
                                                 const char* web_config, std::string* error);

} // namespace kelvix::host::serve
