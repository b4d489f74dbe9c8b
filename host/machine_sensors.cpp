/*
 * Flattens a reading into lists of entries that copy its numbers but point at the identities
 * inside it. Each list is filled first and named last, because whether a name needs the device
 * added depends on the other entries in the same list. Temperatures, fans and voltages are listed
 * separately, so a name shared between two of these lists adds no suffix.
 */
#include "machine_sensors.h"

#include <map>
#include <set>

namespace kelvix::host {

std::string machine_name(const sensor_identity& identity)
{
    return identity.chip + " " + (identity.label.empty() ? identity.channel : identity.label);
}

namespace {

// Two packages both have a "coretemp Core 0", two DIMMs a "jc42 temp1":
// where one name stands for several sensors, the device's own name
// follows it. (One sensor in several entries, an AMD die's for each
// core, keeps its name.)
void name_uniquely(std::vector<machine_sensor>& list)
{
    // Each name maps to the distinct device and channel pairs behind it, so a sensor that fills
    // several entries counts once.
    std::map<std::string, std::set<std::string>> sensors_named;
    for (const machine_sensor& entry : list)
        if (entry.identity)
            sensors_named[machine_name(*entry.identity)].insert(entry.identity->device + "/" + entry.identity->channel);
    for (machine_sensor& entry : list) {
        if (!entry.identity) {
            entry.name = entry.plugin_name;
            continue;
        }
        const sensor_identity& identity = *entry.identity;
        entry.name = machine_name(identity);
        // The lookup needs the bare name, before any suffix. Two "jc42 temp1" on devices "bus/a"
        // and "bus/b" become "jc42 temp1 (a)" and "jc42 temp1 (b)"; a device without a slash is
        // shown whole.
        if (sensors_named[entry.name].size() > 1)
            entry.name += " (" + identity.device.substr(identity.device.rfind('/') + 1) + ")";
    }
}

std::vector<machine_sensor> record_list(const std::vector<record_reading>& readings, const char* prefix)
{
    std::vector<machine_sensor> list;
    for (const record_reading& reading : readings) {
        machine_sensor entry;
        entry.index = reading.slot;
        entry.plugin_name = prefix + std::to_string(reading.slot);
        entry.value = reading.value;
        // Points into the caller's reading, not into the entry, so it stays good when the list
        // grows or is moved.
        if (reading.identity)
            entry.identity = &*reading.identity;
        list.push_back(std::move(entry));
    }
    name_uniquely(list);
    return list;
}

} // namespace

std::vector<machine_sensor> machine_sensors(const reading_report& reading, bool with_excluded)
{
    std::vector<machine_sensor> list;
    for (const sensor_report& sensor : reading.sensors) {
        machine_sensor entry;
        entry.index = sensor.index;
        entry.plugin_name = sensor.name;
        entry.temperature = sensor.temperature;
        entry.load = sensor.load;
        if (sensor.identity)
            entry.identity = &*sensor.identity;
        list.push_back(std::move(entry));
    }
    // These have no index or plugin name, since the plugin's own entries do not hold them.
    for (const extra_sensor& extra : reading.extras) {
        machine_sensor entry;
        entry.temperature = extra.temperature;
        entry.identity = &extra.identity;
        list.push_back(std::move(entry));
    }
    for (const left_out_sensor& other : reading.left_out) {
        // Sensors left out for another reason are listed either way. Skipped ones take no part in
        // the naming, so `with_excluded` can change another sensor's name.
        const bool excluded = other.reason == left_out_reason::excluded;
        if (excluded && !with_excluded)
            continue;
        machine_sensor entry;
        entry.temperature = other.temperature;
        entry.identity = &other.identity;
        entry.excluded = excluded;
        list.push_back(std::move(entry));
    }

    name_uniquely(list);
    return list;
}

std::vector<machine_sensor> machine_fans(const reading_report& reading)
{
    return record_list(reading.fans, "fan_");
}

std::vector<machine_sensor> machine_voltages(const reading_report& reading)
{
    return record_list(reading.voltages, "volt_");
}

std::string physical_key(const machine_sensor& sensor)
{
    if (!sensor.identity)
        return "";
    // The channel is used, not the label, and tabs keep the three parts apart. Undescribed sensors
    // all share the empty key, so it identifies none of them.
    return sensor.identity->chip + "\t" + sensor.identity->device + "\t" + sensor.identity->channel;
}

} // namespace kelvix::host
