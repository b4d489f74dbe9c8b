// Where the providers find the machine they report on. Both locations can be
// moved with an environment variable, so tests and demos can point the
// providers at a sample machine instead of the running kernel.
#pragma once

#include <string>

namespace kelvix::providers {

// Root of the sysfs tree: $KELVIX_SYSFS_ROOT when set and not empty, else "/sys".
std::string sysfs_root();

// The per-CPU time counters: $KELVIX_PROC_STAT when set and not empty, else "/proc/stat".
std::string proc_stat_path();

} // namespace kelvix::providers
