/*
 * Decides which sensor holds which slot, then refreshes values without disturbing that order. The
 * constructor walks the devices in tree order and numbers the accepted entries, with the rest
 * placed behind them. Each later fill indexes a new read of the tree by key and writes its values
 * over the planned entries, which stay in the plan and so carry the last known values from one
 * call to the next. Small traits types let the same templates serve temperatures, fans and
 * voltages, and two sets per kind remember which keys have already been reported.
 */
#include "slot_plan.h"

#include "channel_description.h"

#include <map>
#include <utility>

namespace kelvix::providers {
namespace {

// Identity of a channel across reads of the tree. The label is not part of it, so a channel whose
// label changes still matches its planned entry. The tabs keep the parts apart: "a" with "bc" and
// "ab" with "c" give different keys.
template <class Entry>
std::string entry_key(const Entry& entry)
{
    return entry.chip + '\t' + entry.device + '\t' + entry.channel;
}

template <class Entry>
std::string told_name(const Entry& entry)
{
    return sensor_title(entry) + " (" + entry.device + ")";
}

// What the plan needs of each kind of channel: its entries on an awake
// device, on a sleeping one (from the folder's listing), and how a sleeping
// entry reads.
struct temperature_kind {
    using entry = described_sensor;
    // Joined to a listed index it must spell the channel as the described entries do, such as
    // "temp" and 3 for "temp3". Otherwise fill would not recognise the channels of a sleeping
    // device.
    static constexpr const char* prefix = "temp";
    static std::vector<entry> awake(const hwmon_device& device)
    {
        std::vector<entry> entries;
        for (const temperature_channel& channel : device.temperatures) {
            if (is_kernel_millidegrees(channel.millidegrees)) { // else skipped as the tree reader skips it
                entries.push_back(describe_channel(device, channel));
            }
        }
        return entries;
    }
    static std::vector<entry> asleep(const hwmon_device& device)
    {
        std::vector<entry> entries;
        for (const temperature_channel& channel : channels_while_asleep(device)) {
            entries.push_back(describe_channel(device, channel));
        }
        return entries;
    }
    static const std::vector<channel_files>& listed(const hwmon_device& device) { return device.listed; }
    static void clear_value(entry& sensor) { sensor.millidegrees = 0; }
};

// Fans and voltages differ only in the functions and members given here. They are template
// arguments, so both kinds share one body and offer the same static interface as temperature_kind.
template <const char* Prefix, described_reading (*Describe)(const hwmon_device&, const reading_channel&),
          std::vector<reading_channel> hwmon_device::*Channels, std::vector<channel_files> hwmon_device::*Listed,
          std::vector<reading_channel> (*WhileAsleep)(const hwmon_device&)>
struct reading_kind {
    using entry = described_reading;
    static constexpr const char* prefix = Prefix;
    static std::vector<entry> awake(const hwmon_device& device)
    {
        std::vector<entry> entries;
        // Readings have no range check like the one for temperatures: every channel of an awake
        // device becomes an entry.
        for (const reading_channel& channel : device.*Channels) {
            entries.push_back(Describe(device, channel));
        }
        return entries;
    }
    static std::vector<entry> asleep(const hwmon_device& device)
    {
        std::vector<entry> entries;
        for (const reading_channel& channel : WhileAsleep(device)) {
            entries.push_back(Describe(device, channel));
        }
        return entries;
    }
    static const std::vector<channel_files>& listed(const hwmon_device& device) { return device.*Listed; }
    static void clear_value(entry& reading) { reading.value = 0; }
};

// Named arrays because a string literal cannot be a template argument.
constexpr char fan_prefix[] = "fan";
constexpr char voltage_prefix[] = "in";
using fan_kind =
    reading_kind<fan_prefix, describe_fan, &hwmon_device::fans, &hwmon_device::listed_fans, fans_while_asleep>;
using voltage_kind = reading_kind<voltage_prefix, describe_voltage, &hwmon_device::voltages,
                                  &hwmon_device::listed_voltages, voltages_while_asleep>;

// The tree's entries of one kind by key, each key's in tree order (two hwmon
// devices of one name under one parent share a key).
template <class Kind>
struct tree_entries {
    std::map<std::string, std::vector<typename Kind::entry>> awake;
    // Keys are enough here, since a sleeping device supplies no values.
    std::set<std::string> asleep;
    std::vector<typename Kind::entry> order; // awake ones, for what turned up
};

template <class Kind>
tree_entries<Kind> index_tree(const std::vector<hwmon_device>& devices)
{
    tree_entries<Kind> tree;
    for (const hwmon_device& device : devices) {
        if (device.suspended) {
            // The key without the label, which would cost a read per refresh.
            for (const channel_files& files : Kind::listed(device)) {
                // The parts must follow the order of entry_key: name, device, then channel. Index
                // 2 of a temperature listing ends the key in "temp2".
                tree.asleep.insert(device.name + '\t' + device_name(device.identity) + '\t' + Kind::prefix +
                                   std::to_string(files.index));
            }
            continue;
        }
        for (auto& entry : Kind::awake(device)) {
            // Copied into the map before the next line moves the entry away; the other order would
            // store a moved-from entry.
            tree.awake[entry_key(entry)].push_back(entry);
            tree.order.push_back(std::move(entry));
        }
    }
    return tree;
}

// Numbers the accepted entries from 1 without gaps. With two slots and channels A, B, C and D, of
// which the patterns exclude B, A gets slot 1 and C slot 2; B follows as excluded and D as full.
template <class Kind>
void plan_kind(slot_plan::kind<typename Kind::entry>& plan, const std::vector<hwmon_device>& devices,
               const sensor_patterns& patterns, std::size_t slots)
{
    using entry = typename Kind::entry;
    std::vector<entry> left_out;
    std::size_t used = 0;
    const auto place = [&](entry planned) {
        // Tested before the capacity, so an excluded entry takes no slot and keeps that reason
        // even when the slots have run out.
        if (left_out_by(patterns, planned)) {
            planned.reason = unpublished_reason::excluded;
            left_out.push_back(std::move(planned));
        } else if (used == slots) {
            planned.reason = unpublished_reason::full;
            left_out.push_back(std::move(planned));
        } else {
            planned.slot = static_cast<int>(++used);
            plan.entries.push_back(std::move(planned));
        }
    };
    for (const hwmon_device& device : devices) {
        if (device.suspended) {
            for (entry planned : Kind::asleep(device)) {
                // fill_kind looks at this flag when a device disappears: an entry that was asleep
                // until then gives no notice.
                planned.asleep = true;
                place(std::move(planned));
            }
            continue;
        }
        for (entry planned : Kind::awake(device)) {
            place(std::move(planned));
        }
    }
    plan.entries.insert(plan.entries.end(), left_out.begin(), left_out.end());
}

// Updates the plan in place and returns a copy of its entries. The number and order of entries
// stay as planned.
template <class Kind>
std::vector<typename Kind::entry> fill_kind(slot_plan::kind<typename Kind::entry>& plan,
                                            const std::vector<hwmon_device>& devices, std::vector<std::string>& notices)
{
    tree_entries<Kind> tree = index_tree<Kind>(devices);
    // Counts the tree entries already handed out for each key. The last loop also uses it as the
    // set of planned keys.
    std::map<std::string, std::size_t> taken;
    for (auto& planned : plan.entries) {
        const std::string key = entry_key(planned);
        const auto found = tree.awake.find(key);
        // Creates the count even if the tree lacks the key, so a planned key is known to the last
        // loop either way. Two planned entries with one key take the first and second match in
        // turn.
        std::size_t& next = taken[key];
        if (found != tree.awake.end() && next < found->second.size()) {
            // The assignment below replaces the whole entry, so the plan's own decisions are saved
            // first and put back afterwards.
            const int slot = planned.slot;
            const unpublished_reason reason = planned.reason;
            planned = found->second[next++]; // the same chip, device and channel: its values and label now
            planned.slot = slot;
            planned.reason = reason;
            planned.asleep = false;
            if (plan.missing.erase(key) != 0) {
                notices.push_back(told_name(planned) + " is read again");
            }
        } else if (tree.asleep.count(key) != 0) {
            // Falling asleep gives no notice. A key already in `missing` stays there until its
            // values are read again.
            Kind::clear_value(planned);
            planned.alarm.reset();
            planned.asleep = true;
        } else if (!planned.asleep && plan.missing.insert(key).second) {
            // A device asleep at the plan and gone since keeps 0; any other
            // keeps the last value it gave.
            notices.push_back(told_name(planned) + " is not read any more; " +
                              (planned.slot > 0 ? "slot " + std::to_string(planned.slot) + " keeps its last value"
                                                : std::string("it keeps its last value")) +
                              " until SIGHUP re-reads the sensors");
        }
    }
    // Walks the vector rather than the map so that notices come in tree order. A new device that
    // is asleep is not in it, and is announced only once a read finds it awake.
    for (const auto& entry : tree.order) {
        const std::string key = entry_key(entry);
        if (taken.count(key) == 0 && plan.unplanned.insert(key).second) {
            notices.push_back(told_name(entry) + " turned up; SIGHUP (systemctl reload kelvix-sfpublish) publishes it");
        }
    }
    return plan.entries;
}

template <class Entry>
void add_keys(std::string& key, const char* kind, const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries) {
        // Entries without a slot do not affect the key. The slot number is not written: in a
        // plan's description the slotted entries come first in slot order, so the sequence of
        // lines implies it.
        if (entry.slot > 0) {
            key += std::string(kind) + '\t' + entry_key(entry) + '\n';
        }
    }
}

} // namespace

slot_plan::slot_plan(const std::vector<hwmon_device>& devices, const sensor_patterns& patterns, capacity slots)
{
    plan_kind<temperature_kind>(temperatures_, devices, patterns, slots.temperatures);
    plan_kind<fan_kind>(fans_, devices, patterns, slots.fans);
    plan_kind<voltage_kind>(voltages_, devices, patterns, slots.voltages);
}

std::vector<described_reading> slot_plan::readings() const
{
    std::vector<described_reading> all = fans_.entries;
    all.insert(all.end(), voltages_.entries.begin(), voltages_.entries.end());
    return all;
}

// Appends to `notices` without clearing it, temperatures first, then fans and voltages. The
// generation is not set here.
sensor_description slot_plan::fill(const std::vector<hwmon_device>& devices, std::vector<std::string>& notices)
{
    sensor_description description;
    description.sensors = fill_kind<temperature_kind>(temperatures_, devices, notices);
    description.fans = fill_kind<fan_kind>(fans_, devices, notices);
    description.voltages = fill_kind<voltage_kind>(voltages_, devices, notices);
    return description;
}

std::string slot_map_key(const sensor_description& description)
{
    std::string key;
    add_keys(key, "temperature", description.sensors);
    add_keys(key, "fan", description.fans);
    add_keys(key, "voltage", description.voltages);
    return key;
}

} // namespace kelvix::providers
