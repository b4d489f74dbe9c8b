// --serve on Linux: the server from kelvix-host-http.so, loaded now.
#include "module_location.h"
#include "serve/http_service_library.h"

#include <dlfcn.h>

namespace kelvix::host::serve {

std::unique_ptr<http_endpoint> make_http_endpoint(reading_store& store, std::string page, const std::string& web_config,
                                                  endpoint_failure& failure)
{
    std::string& error = failure.reason;
    const std::string path = module_folder_file(http_library_file);
    // Never unloaded: the process ends soon after the server stops, and a
    // library of C++ code with threads is not safe to unload before that.
    void* library = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = path.empty() ? "cannot tell where kelvix-host is installed" : dlerror();
        error = "cannot serve: the HTTP server " + (path.empty() ? std::string(http_library_file) : path) +
                " cannot be loaded: " + (reason ? reason : "unknown error");
        return nullptr;
    }
    const auto entry = reinterpret_cast<http_library_entry_fn>(dlsym(library, http_library_entry));
    if (!entry) {
        error = "cannot serve: " + path + " has no entry " + http_library_entry;
        return nullptr;
    }
    std::unique_ptr<http_endpoint> server(
        entry(&store, page.data(), page.size(), web_config.empty() ? nullptr : web_config.c_str(), &error));
    failure.in_web_config = !server;
    return server;
}

} // namespace kelvix::host::serve
