// Where kelvix-host finds the kelvix module when not told: the same place
// relative to its own executable in the build tree and in an installation,
// bin/kelvix-host beside lib/kelvix/kelvix.so.
#pragma once

#include <string>

namespace kelvix::host {

// Empty when the executable's own folder cannot be found.
std::string default_module_path();

} // namespace kelvix::host
