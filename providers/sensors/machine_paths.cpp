#include "machine_paths.h"

#include <cstdlib>

namespace kelvix::providers {
namespace {

std::string from_environment(const char* variable, const char* fallback)
{
    // Read on every call: the providers live inside a host process for a long
    // time, and tests move the machine between calls.
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : fallback;
}

} // namespace

std::string sysfs_root() { return from_environment("KELVIX_SYSFS_ROOT", "/sys"); }

std::string proc_stat_path() { return from_environment("KELVIX_PROC_STAT", "/proc/stat"); }

} // namespace kelvix::providers
