#include "slot_plan.h"

#include "channel_description.h"

#include <map>
#include <utility>

namespace kelvix::providers {
namespace {

std::string sensor_key(const described_sensor& sensor)
{
    return sensor.chip + '\t' + sensor.device + '\t' + sensor.channel;
}

std::string told_name(const described_sensor& sensor)
{
    return sensor_title(sensor) + " (" + sensor.device + ")";
}

// The tree's sensors by key, each key's in tree order (two hwmon devices of
// one name under one parent share a key).
struct tree_sensors {
    std::map<std::string, std::vector<described_sensor>> awake;
    std::set<std::string> asleep;
    std::vector<described_sensor> order; // awake ones, for what turned up
};

tree_sensors index_tree(const std::vector<hwmon_device>& devices)
{
    tree_sensors tree;
    for (const hwmon_device& device : devices) {
        if (device.suspended) {
            for (const channel_files& files : device.listed) {
                temperature_channel channel;
                channel.index = files.index;
                tree.asleep.insert(sensor_key(describe_channel(device, channel)));
            }
            continue;
        }
        for (const temperature_channel& channel : device.temperatures) {
            if (is_kernel_millidegrees(channel.millidegrees)) {
                described_sensor sensor = describe_channel(device, channel);
                tree.awake[sensor_key(sensor)].push_back(sensor);
                tree.order.push_back(std::move(sensor));
            }
        }
    }
    return tree;
}

} // namespace

slot_plan::slot_plan(const std::vector<hwmon_device>& devices, const sensor_patterns& patterns, std::size_t slots)
{
    std::vector<described_sensor> left_out;
    std::size_t used = 0;
    const auto plan = [&](described_sensor sensor) {
        if (left_out_by(patterns, sensor)) {
            sensor.reason = unpublished_reason::excluded;
            left_out.push_back(std::move(sensor));
        } else if (used == slots) {
            sensor.reason = unpublished_reason::full;
            left_out.push_back(std::move(sensor));
        } else {
            sensor.slot = static_cast<int>(++used);
            sensors_.push_back(std::move(sensor));
        }
    };
    for (const hwmon_device& device : devices) {
        if (device.suspended) {
            for (const temperature_channel& channel : channels_while_asleep(device)) {
                described_sensor sensor = describe_channel(device, channel);
                sensor.asleep = true;
                plan(std::move(sensor));
            }
            continue;
        }
        for (const temperature_channel& channel : device.temperatures) {
            if (is_kernel_millidegrees(channel.millidegrees)) { // else skipped as the tree reader skips it
                plan(describe_channel(device, channel));
            }
        }
    }
    sensors_.insert(sensors_.end(), left_out.begin(), left_out.end());
}

sensor_description slot_plan::fill(const std::vector<hwmon_device>& devices, std::vector<std::string>& notices)
{
    tree_sensors tree = index_tree(devices);
    std::map<std::string, std::size_t> taken;
    for (described_sensor& sensor : sensors_) {
        const std::string key = sensor_key(sensor);
        const auto found = tree.awake.find(key);
        std::size_t& next = taken[key];
        if (found != tree.awake.end() && next < found->second.size()) {
            const described_sensor& now = found->second[next++];
            sensor.millidegrees = now.millidegrees;
            sensor.label = now.label;
            sensor.max = now.max;
            sensor.crit = now.crit;
            sensor.min = now.min;
            sensor.alarm = now.alarm;
            sensor.asleep = false;
            if (missing_.erase(key) != 0) {
                notices.push_back(told_name(sensor) + " is read again");
            }
        } else if (tree.asleep.count(key) != 0) {
            sensor.millidegrees = 0;
            sensor.alarm.reset();
            sensor.asleep = true;
        } else if (!sensor.asleep && missing_.insert(key).second) {
            // A device asleep at the plan and gone since keeps 0; any other
            // keeps the last value it gave.
            notices.push_back(told_name(sensor) + " is not read any more; "
                              + (sensor.slot > 0 ? "slot " + std::to_string(sensor.slot) + " keeps its last value"
                                                 : std::string("it keeps its last value"))
                              + " until SIGHUP re-reads the sensors");
        }
    }
    for (const described_sensor& sensor : tree.order) {
        const std::string key = sensor_key(sensor);
        if (taken.count(key) == 0 && unplanned_.insert(key).second) {
            notices.push_back(told_name(sensor) + " turned up; SIGHUP (systemctl reload kelvix-sfpublish) publishes it");
        }
    }
    sensor_description description;
    description.sensors = sensors_;
    return description;
}

std::string slot_map_key(const sensor_description& description)
{
    std::string key;
    for (const described_sensor& sensor : description.sensors) {
        if (sensor.slot > 0) {
            key += sensor_key(sensor) + '\n';
        }
    }
    return key;
}

} // namespace kelvix::providers
