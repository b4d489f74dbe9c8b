// The kernel's hardware-monitoring devices (<sysfs>/class/hwmon/hwmon*) and
// their temperature, fan and voltage channels, in an order that survives a
// reboot.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvix::providers {

struct temperature_channel {
    int index = 0;     // N of tempN_input
    std::string label; // tempN_label; empty when the driver gives none
    long millidegrees = 0;
    // The limits the driver gives (tempN_max, tempN_crit, tempN_min), each
    // only when present and a temperature, and whether any of its alarm
    // flags (tempN_alarm, tempN_max_alarm, ...) is raised, when it has any.
    std::optional<long> max;
    std::optional<long> crit;
    std::optional<long> min;
    std::optional<bool> alarm;
};

// A fan (fanN_input, in RPM) or voltage (inN_input, in millivolts) channel:
// the value and limits in the kernel's unit. Fans and voltages are read like
// temperatures, with one difference: a channel whose fanN_enable or
// inN_enable holds 0 is switched off and left out (as lm-sensors does).
struct reading_channel {
    int index = 0;     // N of fanN_input / inN_input
    std::string label; // fanN_label / inN_label; empty when the driver gives none
    long value = 0;
    std::optional<long> min;
    std::optional<long> max;
    std::optional<bool> alarm; // any of fanN_alarm, fanN_min_alarm, ..., fanN_fault raised
};

// The files behind one channel, found by listing the device's folder once, so
// that a reader that keeps the device can read its values again without
// walking the tree.
struct channel_files {
    int index = 0;                   // N of tempN_input (fanN_input, inN_input)
    std::string input;               // the tempN_input file
    std::vector<std::string> alarms; // the channel's alarm flags the folder lists
};

struct hwmon_device {
    std::string name; // the driver's `name` attribute, e.g. "coretemp"
    // Where the device sits in the device tree, relative to the sysfs root
    // ("devices/platform/coretemp.0"). Unlike hwmonN it does not change
    // across boots, and it tells apart several devices of the same name.
    std::string identity;
    std::string path; // the hwmonN folder, for reading further attributes
    int number = 0;   // N of hwmonN
    // The parent device is runtime-suspended: its channels were not read,
    // since reading them could wake it (`listed` still names them, from the
    // folder's listing).
    bool suspended = false;
    std::vector<temperature_channel> temperatures; // by channel index
    // Every tempN_input the folder lists, by index, whether it held a
    // temperature or not: `temperatures` are the ones that did, in this order.
    std::vector<channel_files> listed;
    // Fans and voltages alike: the channels that held a value, and every
    // one the folder lists (a switched-off one only when asleep, since its
    // enable file is not read then).
    std::vector<reading_channel> fans;
    std::vector<reading_channel> voltages;
    std::vector<channel_files> listed_fans;
    std::vector<channel_files> listed_voltages;
    // The parent device's power/runtime_status, which says whether the
    // channels may be read; empty when runtime power management does not
    // apply to it (no such file, or no parent device in a flat tree).
    std::string runtime_status;
};

// A temperature the kernel can have meant: it fits the 32 bits that hwmon
// values have on every kernel (a 32-bit kernel's `long`), and it is not
// below absolute zero. Anything else is a broken or planted file and is
// skipped, by every reader of the tree alike.
bool is_kernel_millidegrees(long millidegrees);
// Likewise a fan's speed (0 to 2^31 - 1 RPM) and a voltage (within 32 signed
// bits of millivolts: negative rails exist).
bool is_kernel_rpm(long rpm);
bool is_kernel_millivolts(long millivolts);

using device_filter = std::function<bool(const std::string& name)>;

// Every hwmon device whose name passes `wanted` (all when empty), ordered by
// identity. Unreadable entries are left out, never fatal: a device link that
// points nowhere, a channel whose input errors, blocks, holds no number or a
// number that is no temperature (is_kernel_millidegrees).
std::vector<hwmon_device> read_sensor_tree(const std::string& sysfs_root, const device_filter& wanted = {});

// The channels of a suspended device, as far as they are known without
// waking it: every tempN_input its folder lists, with its tempN_label (a
// fixed text the kernel keeps), no value, limit or alarm. Read only when
// slots are planned, not at every refresh.
std::vector<temperature_channel> channels_while_asleep(const hwmon_device& device);
// The same for its fans and voltages: index and label of each listed one.
std::vector<reading_channel> fans_while_asleep(const hwmon_device& device);
std::vector<reading_channel> voltages_while_asleep(const hwmon_device& device);

// Reads the values and alarm flags of a device read by read_sensor_tree
// again, in place. False, with the device partly updated, when it is no
// longer the device that was read: its power state changed, or a channel
// that held a value (temperature, fan, voltage) holds none now or one that
// held none does. The
// caller then reads the tree again, which gives what it would have given.
bool reread_values(hwmon_device& device);

} // namespace kelvix::providers
