#include "kelvix_contracts/machine_paths.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kelvix::providers {
namespace {

// Read on every call: the providers live inside a host process for a long
// time, and tests move the machine between calls.
const char* from_environment(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool is_directory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The sample machine's folder $KELVIX_SYSFS_ROOT names, when it names one
// (sys/class/hwmon inside) rather than a sysfs tree itself.
std::string sample_folder()
{
    const char* root = from_environment("KELVIX_SYSFS_ROOT");
    if (root == nullptr)
        return {};
    const std::string folder = root;
    if (is_directory(folder + "/class/hwmon") || !is_directory(folder + "/sys/class/hwmon"))
        return {};
    return folder;
}

} // namespace

std::string sysfs_root()
{
    const char* root = from_environment("KELVIX_SYSFS_ROOT");
    if (root == nullptr)
        return "/sys";
    const std::string sample = sample_folder();
    return sample.empty() ? std::string(root) : sample + "/sys";
}

std::string proc_stat_path()
{
    if (const char* path = from_environment("KELVIX_PROC_STAT"))
        return path;
    const std::string sample = sample_folder();
    if (!sample.empty() && is_file(sample + "/proc/stat"))
        return sample + "/proc/stat";
    return "/proc/stat";
}

bool loads_from_another_machine()
{
    return from_environment("KELVIX_SYSFS_ROOT") != nullptr && proc_stat_path() == "/proc/stat";
}

} // namespace kelvix::providers
