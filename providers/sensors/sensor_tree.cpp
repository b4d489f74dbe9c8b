#include "sensor_tree.h"

#include "bounded_read.h"
#include "device_path_order.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace kelvix::providers {
namespace {

struct directory_closer {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::vector<std::string> list_directory(const std::string& path)
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, directory_closer> directory(::opendir(path.c_str()));
    if (!directory) {
        return names;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        names.emplace_back(entry->d_name);
    }
    return names;
}

std::optional<std::string> real_path(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// The number after `prefix` when `text` is prefix + digits (+ suffix).
std::optional<int> numbered(std::string_view text, std::string_view prefix, std::string_view suffix = {})
{
    if (text.size() <= prefix.size() + suffix.size() || text.substr(0, prefix.size()) != prefix ||
        text.substr(text.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::atoi(std::string(digits).c_str());
}

std::string relative_to(const std::string& path, const std::string& root)
{
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
        return path.substr(root.size() + 1);
    }
    return path;
}

std::string parent_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string base_name(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The parent device's folder: the `device` link, or else the folder that
// holds hwmonN (skipping the "hwmon" glue folder bus devices have).
std::optional<std::string> parent_device(const std::string& hwmon_real_path, const std::string& hwmon_path)
{
    if (auto device = real_path(hwmon_path + "/device")) {
        return device;
    }
    std::string parent = parent_of(hwmon_real_path);
    if (base_name(parent) == "hwmon") {
        parent = parent_of(parent);
    }
    if (base_name(parent) == "class") { // a flat tree: no device to speak of
        return std::nullopt;
    }
    return parent;
}

// The parent device's runtime power state file; empty when the device has
// none, so runtime power management does not apply to it.
std::string runtime_status_file(const std::optional<std::string>& device)
{
    if (!device) {
        return {};
    }
    std::string status_path = *device + "/power/runtime_status";
    struct stat info {};
    if (::lstat(status_path.c_str(), &info) != 0 && errno == ENOENT) {
        return {};
    }
    return status_path;
}

// The runtime power state lets the channels be read: the device is awake,
// or runtime power management does not apply to it. A status file that
// exists and cannot be read leaves the state unknown: keep away.
bool awake(const std::string& runtime_status)
{
    if (runtime_status.empty()) {
        return true;
    }
    const auto status = read_attribute(runtime_status);
    return status && (*status == "active" || *status == "unsupported");
}

// A temperature file's value, when it holds one the kernel can have meant.
std::optional<long> read_millidegrees(const std::string& path)
{
    const auto value = read_integer_attribute(path);
    if (!value || !is_kernel_millidegrees(*value)) {
        return std::nullopt;
    }
    return value;
}

// A limit file of the channel, read only when the listing has it (most
// channels have few of them, and a missing file costs a failed open).
std::optional<long> read_limit(const std::set<std::string>& files, const std::string& folder, const std::string& name)
{
    if (files.count(name) == 0) {
        return std::nullopt;
    }
    return read_millidegrees(folder + "/" + name);
}

// The alarm flags of each kind of channel, as the hwmon ABI names them.
const std::vector<std::string> temperature_alarms{"_alarm",     "_max_alarm",       "_crit_alarm",
                                                  "_min_alarm", "_emergency_alarm", "_lcrit_alarm"};
const std::vector<std::string> fan_alarms{"_alarm", "_min_alarm", "_max_alarm", "_fault"};
const std::vector<std::string> voltage_alarms{"_alarm", "_min_alarm", "_max_alarm", "_lcrit_alarm", "_crit_alarm"};

// Every PREFIX N _input the listing has, by index, with its alarm flags.
std::vector<channel_files> list_channels(const std::string& hwmon_path, const std::vector<std::string>& listing,
                                         const std::set<std::string>& files, const std::string& prefix,
                                         const std::vector<std::string>& alarm_kinds)
{
    std::vector<channel_files> channels;
    for (const std::string& file : listing) {
        const auto index = numbered(file, prefix, "_input");
        if (!index) {
            continue;
        }
        const std::string stem = prefix + std::to_string(*index);
        channel_files channel;
        channel.index = *index;
        channel.input = hwmon_path + "/" + stem + "_input";
        for (const std::string& kind : alarm_kinds) {
            if (files.count(stem + kind) != 0) {
                channel.alarms.push_back(hwmon_path + "/" + stem + kind);
            }
        }
        channels.push_back(std::move(channel));
    }
    std::stable_sort(channels.begin(), channels.end(),
                     [](const channel_files& a, const channel_files& b) { return a.index < b.index; });
    return channels;
}

std::vector<channel_files> list_temperatures(const std::string& hwmon_path, const std::vector<std::string>& listing,
                                             const std::set<std::string>& files)
{
    return list_channels(hwmon_path, listing, files, "temp", temperature_alarms);
}

// The two kinds of reading channel: file prefix, alarm flags, which values
// the kernel can have meant.
struct reading_kind {
    const char* prefix;
    const std::vector<std::string>& alarms;
    bool (*plausible)(long);
};
const reading_kind fan_kind{"fan", fan_alarms, is_kernel_rpm};
const reading_kind voltage_kind{"in", voltage_alarms, is_kernel_millivolts};

std::optional<long> read_value(const channel_files& channel)
{
    return read_millidegrees(channel.input);
}

std::optional<bool> read_alarms(const channel_files& channel)
{
    std::optional<bool> raised;
    for (const std::string& alarm : channel.alarms) {
        if (const auto value = read_integer_attribute(alarm)) {
            raised = raised.value_or(false) || *value != 0;
        }
    }
    return raised;
}

// `real_folder` is where the class link leads: the values read again at
// every call of a kept device are opened without resolving the link.
void read_temperatures(hwmon_device& device, const std::string& real_folder, const std::vector<std::string>& listing,
                       const std::set<std::string>& files)
{
    device.listed = list_temperatures(real_folder, listing, files);
    for (const channel_files& files_of_channel : device.listed) {
        const auto value = read_value(files_of_channel);
        if (!value) {
            continue;
        }
        const std::string stem = "temp" + std::to_string(files_of_channel.index);
        temperature_channel channel;
        channel.index = files_of_channel.index;
        channel.label = read_attribute(device.path + "/" + stem + "_label").value_or(std::string());
        channel.millidegrees = *value;
        channel.max = read_limit(files, device.path, stem + "_max");
        channel.crit = read_limit(files, device.path, stem + "_crit");
        channel.min = read_limit(files, device.path, stem + "_min");
        channel.alarm = read_alarms(files_of_channel);
        device.temperatures.push_back(std::move(channel));
    }
}

std::optional<long> read_plausible(const std::string& path, const reading_kind& kind)
{
    const auto value = read_integer_attribute(path);
    return value && kind.plausible(*value) ? value : std::nullopt;
}

std::optional<long> read_reading_limit(const std::set<std::string>& files, const std::string& folder,
                                       const std::string& name, const reading_kind& kind)
{
    return files.count(name) != 0 ? read_plausible(folder + "/" + name, kind) : std::nullopt;
}

// The fans or voltages of an awake device: those switched off by their
// enable file are not listed at all, so that reread_values never finds them.
void read_readings(const hwmon_device& device, const std::string& real_folder, const std::vector<std::string>& listing,
                   const std::set<std::string>& files, const reading_kind& kind, std::vector<channel_files>& listed,
                   std::vector<reading_channel>& channels)
{
    for (channel_files& files_of_channel : list_channels(real_folder, listing, files, kind.prefix, kind.alarms)) {
        const std::string stem = kind.prefix + std::to_string(files_of_channel.index);
        if (files.count(stem + "_enable") != 0 && read_integer_attribute(device.path + "/" + stem + "_enable") == 0L) {
            continue;
        }
        const auto value = read_plausible(files_of_channel.input, kind);
        if (value) {
            reading_channel channel;
            channel.index = files_of_channel.index;
            channel.label = read_attribute(device.path + "/" + stem + "_label").value_or(std::string());
            channel.value = *value;
            channel.min = read_reading_limit(files, device.path, stem + "_min", kind);
            channel.max = read_reading_limit(files, device.path, stem + "_max", kind);
            channel.alarm = read_alarms(files_of_channel);
            channels.push_back(std::move(channel));
        }
        listed.push_back(std::move(files_of_channel));
    }
}

void read_channels(hwmon_device& device, const std::string& real_folder)
{
    const auto listing = list_directory(device.path);
    const std::set<std::string> files(listing.begin(), listing.end());
    read_temperatures(device, real_folder, listing, files);
    read_readings(device, real_folder, listing, files, fan_kind, device.listed_fans, device.fans);
    read_readings(device, real_folder, listing, files, voltage_kind, device.listed_voltages, device.voltages);
}

std::vector<reading_channel> readings_while_asleep(const hwmon_device& device, const std::vector<channel_files>& listed,
                                                   const char* prefix)
{
    std::vector<reading_channel> channels;
    for (const channel_files& files : listed) {
        reading_channel channel;
        channel.index = files.index;
        channel.label =
            read_attribute(device.path + "/" + prefix + std::to_string(files.index) + "_label").value_or(std::string());
        channels.push_back(std::move(channel));
    }
    return channels;
}

// Reads again the values of channels that held one; false when the set of
// channels with a value changed.
bool reread_readings(const std::vector<channel_files>& listed, std::vector<reading_channel>& channels,
                     const reading_kind& kind)
{
    auto channel = channels.begin();
    for (const channel_files& files : listed) {
        const auto value = read_plausible(files.input, kind);
        const bool had_value = channel != channels.end() && channel->index == files.index;
        if (value.has_value() != had_value) {
            return false;
        }
        if (value) {
            channel->value = *value;
            channel->alarm = read_alarms(files);
            ++channel;
        }
    }
    return true;
}

} // namespace

bool is_kernel_millidegrees(long millidegrees)
{
    constexpr long absolute_zero = -273150;
    return millidegrees >= absolute_zero && millidegrees <= std::numeric_limits<std::int32_t>::max();
}

bool is_kernel_rpm(long rpm)
{
    return rpm >= 0 && rpm <= std::numeric_limits<std::int32_t>::max();
}

bool is_kernel_millivolts(long millivolts)
{
    return millivolts >= std::numeric_limits<std::int32_t>::min() &&
           millivolts <= std::numeric_limits<std::int32_t>::max();
}

std::vector<hwmon_device> read_sensor_tree(const std::string& sysfs_root, const device_filter& wanted)
{
    std::vector<hwmon_device> devices;
    const std::string class_path = sysfs_root + "/class/hwmon";
    const std::string real_root = real_path(sysfs_root).value_or(sysfs_root);
    for (const std::string& entry : list_directory(class_path)) {
        const auto number = numbered(entry, "hwmon");
        if (!number) {
            continue;
        }
        hwmon_device device;
        device.number = *number;
        device.path = class_path + "/" + entry;
        const auto real_hwmon = real_path(device.path);
        if (!real_hwmon) {
            continue; // the device went away while the tree was walked
        }
        device.name = read_attribute(device.path + "/name").value_or(std::string());
        if (wanted && !wanted(device.name)) {
            continue;
        }
        const auto parent = parent_device(*real_hwmon, device.path);
        device.identity = relative_to(parent.value_or(*real_hwmon), real_root);
        device.runtime_status = runtime_status_file(parent);
        device.suspended = !awake(device.runtime_status);
        if (!device.suspended) {
            read_channels(device, *real_hwmon);
        } else {
            // Listing the folder is the kernel's alone (no driver call): the
            // channels a sleeping device has, with none of their files opened.
            const auto listing = list_directory(device.path);
            const std::set<std::string> files(listing.begin(), listing.end());
            device.listed = list_temperatures(*real_hwmon, listing, files);
            device.listed_fans = list_channels(*real_hwmon, listing, files, fan_kind.prefix, fan_kind.alarms);
            device.listed_voltages =
                list_channels(*real_hwmon, listing, files, voltage_kind.prefix, voltage_kind.alarms);
        }
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(), [](const hwmon_device& a, const hwmon_device& b) {
        if (a.identity != b.identity) {
            return device_path_less(a.identity, b.identity);
        }
        if (a.name != b.name) {
            return a.name < b.name;
        }
        return a.number < b.number;
    });
    return devices;
}

std::vector<temperature_channel> channels_while_asleep(const hwmon_device& device)
{
    std::vector<temperature_channel> channels;
    for (const channel_files& files : device.listed) {
        temperature_channel channel;
        channel.index = files.index;
        channel.label =
            read_attribute(device.path + "/temp" + std::to_string(files.index) + "_label").value_or(std::string());
        channels.push_back(std::move(channel));
    }
    return channels;
}

std::vector<reading_channel> fans_while_asleep(const hwmon_device& device)
{
    return readings_while_asleep(device, device.listed_fans, fan_kind.prefix);
}

std::vector<reading_channel> voltages_while_asleep(const hwmon_device& device)
{
    return readings_while_asleep(device, device.listed_voltages, voltage_kind.prefix);
}

bool reread_values(hwmon_device& device)
{
    if (device.suspended == awake(device.runtime_status)) {
        return false;
    }
    if (device.suspended) {
        return true; // still asleep: nothing to read, nothing to wake
    }
    auto channel = device.temperatures.begin();
    for (const channel_files& files : device.listed) {
        const auto value = read_value(files);
        if (!value) {
            if (channel != device.temperatures.end() && channel->index == files.index) {
                return false; // it held a temperature when the device was read
            }
            continue;
        }
        if (channel == device.temperatures.end() || channel->index != files.index) {
            return false; // it holds one now and did not
        }
        channel->millidegrees = *value;
        channel->alarm = read_alarms(files);
        ++channel;
    }
    return reread_readings(device.listed_fans, device.fans, fan_kind) &&
           reread_readings(device.listed_voltages, device.voltages, voltage_kind);
}

} // namespace kelvix::providers
