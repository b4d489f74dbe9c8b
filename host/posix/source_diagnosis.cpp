// Linux: the providers read hwmon devices under the sysfs root, and
// SpeedFan's record is a shared-memory object the publisher makes. What is
// missing there says why a source is silent.
#include "source_diagnosis.h"

#include "plugin_sources.h"

#include "kelvix_contracts/machine_paths.h"
#include "kelvix_contracts/speedfan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kelvix::host {
namespace {

struct hwmon_entry {
    std::string name;           // the driver's name attribute
    std::string runtime_status; // its parent device's power state, when it has one
};

std::string first_line(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

bool is_directory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<hwmon_entry> hwmon_devices(const std::string& class_folder)
{
    std::vector<hwmon_entry> devices;
    DIR* folder = opendir(class_folder.c_str());
    if (folder == nullptr)
        return devices;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind("hwmon", 0) != 0)
            continue;
        const std::string device = class_folder + "/" + name;
        devices.push_back({first_line(device + "/name"), first_line(device + "/device/power/runtime_status")});
    }
    closedir(folder);
    return devices;
}

template <std::size_t N>
bool is_one_of(const std::string& name, const char* const (&names)[N])
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The drivers the providers read for each source (the CPU's thermal zones
// too, where a board has no CPU driver of its own).
constexpr const char* cpu_drivers[] = {"coretemp",    "k10temp",      "zenpower", "cpu_thermal",
                                       "soc_thermal", "x86_pkg_temp", "acpitz"};
constexpr const char* gpu_drivers[] = {"amdgpu", "radeon", "nouveau"};

// Empty when the root holds the hwmon class the providers read.
std::string sysfs_root_problem(const std::string& class_folder)
{
    if (is_directory(class_folder))
        return {};
    const char* moved = std::getenv("KELVIX_SYSFS_ROOT");
    if (moved != nullptr && *moved != '\0')
        return std::string("KELVIX_SYSFS_ROOT=") + moved +
               " holds no class/hwmon; point it at a sysfs tree, such as a sample machine's sys/ folder";
    return class_folder + " is missing: sysfs is not mounted here, or the kernel has no hardware monitoring";
}

std::string cpu_diagnosis(const std::string& class_folder)
{
    for (const hwmon_entry& device : hwmon_devices(class_folder))
        if (is_one_of(device.name, cpu_drivers))
            return {};
    return "no CPU temperature driver on this machine; no coretemp, k10temp or zenpower device in " + class_folder +
           ": load the one for this CPU with modprobe coretemp on Intel or modprobe k10temp "
           "on AMD, and at boot; a virtual machine has none, read the speedfan or nvgpu source there";
}

std::string gpu_diagnosis(const std::string& class_folder)
{
    bool found = false;
    for (const hwmon_entry& device : hwmon_devices(class_folder)) {
        if (!is_one_of(device.name, gpu_drivers))
            continue;
        if (device.runtime_status != "suspended")
            return {};
        found = true;
    }
    if (found)
        return "the GPU is asleep; kelvix never wakes it, its temperature returns when something else does";
    return "no GPU temperature driver on this machine; no amdgpu, radeon or nouveau device in " + class_folder;
}

std::string speedfan_diagnosis()
{
    const int fd = shm_open(contracts::speedfan::posix_object, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd >= 0) {
        close(fd);
        return {};
    }
    if (errno != ENOENT)
        return {};
    return std::string("no publisher for SpeedFan's record, no /dev/shm") + contracts::speedfan::posix_object +
           ": start kelvix-sfpublish or kelvix-sfpublish.service";
}

} // namespace

std::string machine_diagnosis(const std::string& source)
{
    const source_entry* entry = find_source(source);
    if (!entry)
        return {};
    if (entry->description == description_kind::shared_record)
        return speedfan_diagnosis();
    // The CPU's sources are the ones with loads; the other hwmon one is the GPU's.
    const bool cpu = entry->reports_load;
    const std::string class_folder = providers::sysfs_root() + "/class/hwmon";
    if (std::string problem = sysfs_root_problem(class_folder); !problem.empty())
        return problem;
    return cpu ? cpu_diagnosis(class_folder) : gpu_diagnosis(class_folder);
}

std::string machine_mix_warning(const std::vector<std::string>& sources)
{
    const bool reads_loads = std::any_of(sources.begin(), sources.end(), source_reports_load);
    if (!reads_loads || !providers::loads_from_another_machine())
        return {};
    return "the sensors come from KELVIX_SYSFS_ROOT=" + providers::sysfs_root() +
           " but the loads from this machine's /proc/stat; set KELVIX_PROC_STAT to the sample's proc/stat";
}

} // namespace kelvix::host
