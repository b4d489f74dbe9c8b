// Where kelvix-host finds the kelvix module when not told: the same place
// relative to its own executable in the build tree and in an installation,
// bin/kelvix-host beside lib/kelvix/kelvix.so.
#pragma once

#include <string>

namespace kelvix::host {

// Empty when the executable's own folder cannot be found.
std::string default_module_path();

// The file `name` in the module's folder found as above (the part of the
// host that serves over HTTP sits there too); empty as above.
std::string module_folder_file(const std::string& name);

// The path the user gave, as a path: a bare file name ("kelvix.so") means
// the file in the current folder, never a library of that name found by the
// system's library search.
std::string as_given_path(const std::string& path);

} // namespace kelvix::host
