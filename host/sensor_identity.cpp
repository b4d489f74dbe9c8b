/*
 * Joins a source's description to a reading by matching slot numbers to sensor indexes. Matched
 * sensors gain an identity; the remaining described sensors are sorted into extras and left-out
 * ones, and the total not held is counted. Description values are in thousandths of a degree and
 * become degrees on the way.
 */
#include "sensor_identity.h"

#include <map>
#include <set>

namespace kelvix::host {
namespace {

std::optional<double> celsius(const std::optional<long>& millidegrees)
{
    // Absent stays absent, so a missing limit is not taken for 0 degrees; 100000 becomes 100.0.
    if (!millidegrees)
        return std::nullopt;
    return static_cast<double>(*millidegrees) / 1000.0;
}

sensor_identity identity_of(const providers::described_sensor& sensor)
{
    sensor_identity identity;
    identity.chip = sensor.chip;
    identity.label = sensor.label;
    identity.channel = sensor.channel;
    identity.device = sensor.device;
    identity.max = celsius(sensor.max);
    identity.crit = celsius(sensor.crit);
    identity.min = celsius(sensor.min);
    identity.alarm = sensor.alarm;
    identity.asleep = sensor.asleep;
    return identity;
}

} // namespace

void attach_description(reading_report& reading, const providers::sensor_description& description)
{
    // Holds pointers into the description, valid for this call. A repeated slot keeps its first
    // sensor.
    std::map<int, const providers::described_sensor*> by_slot;
    for (const auto& sensor : description.sensors) {
        if (sensor.slot > 0)
            by_slot.emplace(sensor.slot, &sensor);
    }
    std::size_t shown = 0;
    for (sensor_report& sensor : reading.sensors) {
        const auto found = by_slot.find(sensor.index);
        if (found == by_slot.end())
            continue;
        sensor.identity = identity_of(*found->second);
        ++shown;
    }
    reading.described = true;
    // Emptied first, so attaching again replaces these lists instead of growing them.
    reading.extras.clear();
    reading.left_out.clear();
    std::set<int> taken;
    for (const sensor_report& sensor : reading.sensors)
        taken.insert(sensor.index);
    for (const auto& sensor : description.sensors) {
        const double celsius = static_cast<double>(sensor.millidegrees) / 1000.0;
        if (sensor.slot > 0) {
            // In the record but beyond the entries the plugin takes.
            if (!taken.count(sensor.slot))
                reading.left_out.push_back({identity_of(sensor), celsius});
        } else if (sensor.reason == providers::unpublished_reason::extra) {
            reading.extras.push_back({identity_of(sensor), celsius});
        } else {
            reading.left_out.push_back({identity_of(sensor), celsius,
                                        sensor.reason == providers::unpublished_reason::excluded
                                            ? left_out_reason::excluded
                                            : left_out_reason::full});
        }
    }
    // Published slots without an entry plus the unpublished sensors: 10 slots, 8 matched and 3
    // unpublished give 5.
    reading.not_shown = by_slot.size() - shown + description.unpublished();
}

} // namespace kelvix::host
