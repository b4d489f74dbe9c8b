#include "module_location.h"

#include "host_system.h"

#include <algorithm>

namespace kelvix::host {

std::string module_folder_file(const std::string& name)
{
    const std::string folder = executable_directory();
    if (folder.empty())
        return {};
    // The folder above bin/, spelled out rather than as "..", reads better in
    // messages; the executable's path is already the resolved one.
    const std::size_t separator = folder.find_last_of(path_separator);
    std::string root =
        separator != std::string::npos && separator > 0 ? folder.substr(0, separator) : folder + path_separator + "..";
    // The module's folder below the installation prefix, as the build
    // installs it ("lib/kelvix"), one part at a time in this system's spelling.
    const std::string below_prefix = KELVIX_MODULE_DIR_BELOW_PREFIX;
    for (std::size_t start = 0; start < below_prefix.size();) {
        const std::size_t end = std::min(below_prefix.find('/', start), below_prefix.size());
        if (end > start)
            root += path_separator + below_prefix.substr(start, end - start);
        start = end + 1;
    }
    return root + path_separator + name;
}

std::string default_module_path()
{
    return module_folder_file(module_file_name);
}

std::string as_given_path(const std::string& path)
{
    const bool has_folder = path.find('/') != std::string::npos || path.find(path_separator) != std::string::npos;
    return has_folder ? path : std::string(".") + path_separator + path;
}

} // namespace kelvix::host
