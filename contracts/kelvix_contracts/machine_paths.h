// Where the providers find the machine they report on. Both locations can be
// moved with an environment variable, so tests and demos can point the
// providers at a sample machine instead of the running kernel.
#pragma once

#include <string>

namespace kelvix::providers {

// Root of the sysfs tree: $KELVIX_SYSFS_ROOT when set and not empty, else
// "/sys". A sample machine's own folder (one holding sys/class/hwmon) is
// taken for its sys/, so that both spellings of a sample work alike.
std::string sysfs_root();

// The per-CPU time counters: $KELVIX_PROC_STAT when set and not empty; else,
// when KELVIX_SYSFS_ROOT names a sample machine's folder holding proc/stat,
// that one; else "/proc/stat".
std::string proc_stat_path();

// True when the sensors come from a moved sysfs root while the time counters
// are the running machine's: loads then do not belong to those sensors.
bool loads_from_another_machine();

} // namespace kelvix::providers
