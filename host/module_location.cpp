#include "module_location.h"

#include "host_system.h"

namespace kelvix::host {

std::string default_module_path() {
    const std::string folder = executable_directory();
    if (folder.empty()) return {};
    // The folder above bin/, spelled out rather than as "..", reads better in
    // messages; the executable's path is already the resolved one.
    const std::size_t separator = folder.find_last_of(path_separator);
    std::string root = separator != std::string::npos && separator > 0
                           ? folder.substr(0, separator)
                           : folder + path_separator + "..";
    for (const char* part : {"lib", "kelvix"}) root += path_separator + std::string(part);
    return root + path_separator + module_file_name;
}

std::string as_given_path(const std::string& path) {
    const bool has_folder = path.find('/') != std::string::npos || path.find(path_separator) != std::string::npos;
    return has_folder ? path : std::string(".") + path_separator + path;
}

} // namespace kelvix::host
