/*
 * Decodes fans and voltages from the bytes of the shared record and joins them by slot with the
 * names, limits and alarms of a description. The record supplies the values and a generation
 * number; the description is used for these tables only when its generation is the same.
 * Describing a reading attaches the temperatures' identities first, then reads the record for
 * sources that have one.
 */
#include "record_readings.h"

#include "platform/platform.h"
#include "plugin_sources.h"
#include "sensor_identity.h"

#include "kelvix_contracts/speedfan.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace kelvix::host {
namespace {

namespace layout = contracts::speedfan;

// Copies the bytes because a field's offset need not be aligned for its type. Nothing checks the
// bounds here: the caller must supply a record that reaches past the field.
template <typename T>
T field_at(const unsigned char* record, std::size_t offset)
{
    T value{};
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

std::vector<double> table(const unsigned char* record, std::size_t count_offset, std::size_t values_offset,
                          std::size_t capacity, double scale)
{
    // The count comes from the record, so it is cut to the capacity before it sizes the loop; a
    // count of 40 in a table of 32 reads 32 values.
    const std::size_t count = std::min<std::size_t>(field_at<std::uint16_t>(record, count_offset), capacity);
    std::vector<double> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(field_at<std::int32_t>(record, values_offset + i * layout::value_size) / scale);
    return values;
}

// `unit`: the description's units per unit of the value (1000 millivolts a volt).
sensor_identity identity_of(const providers::described_reading& reading, double unit)
{
    // Limits are divided into the value's own unit: a voltage minimum of 11400 with unit 1000
    // becomes 11.4. An absent limit stays absent rather than turning into 0.
    sensor_identity identity;
    identity.chip = reading.chip;
    identity.label = reading.label;
    identity.channel = reading.channel;
    identity.device = reading.device;
    if (reading.min)
        identity.min = static_cast<double>(*reading.min) / unit;
    if (reading.max)
        identity.max = static_cast<double>(*reading.max) / unit;
    identity.alarm = reading.alarm;
    identity.asleep = reading.asleep;
    return identity;
}

std::vector<record_reading> readings_of(const std::vector<double>& values,
                                        const std::vector<providers::described_reading>* described, double unit)
{
    // Points into the description, which must outlive this call. Slots of 0 or below are skipped,
    // and the first entry wins when a slot repeats.
    std::map<int, const providers::described_reading*> by_slot;
    if (described)
        for (const auto& reading : *described)
            if (reading.slot > 0)
                by_slot.emplace(reading.slot, &reading);
    std::vector<record_reading> readings;
    for (std::size_t i = 0; i < values.size(); ++i) {
        record_reading reading;
        // Tables are indexed from 0 and slots from 1, so the third value looks up slot 3.
        reading.slot = static_cast<int>(i + 1);
        reading.value = values[i];
        if (const auto found = by_slot.find(reading.slot); found != by_slot.end())
            reading.identity = identity_of(*found->second, unit);
        readings.push_back(std::move(reading));
    }
    return readings;
}

} // namespace

record_tables parse_record_tables(const unsigned char* record)
{
    record_tables tables;
    tables.generation = field_at<std::uint32_t>(record, layout::generation_offset);
    tables.fans = table(record, layout::fan_count_offset, layout::fans_offset, layout::max_fans, 1.0);
    // The record holds voltages in hundredths: 1205 becomes 12.05 V.
    tables.voltages = table(record, layout::voltage_count_offset, layout::voltages_offset, layout::max_voltages, 100.0);
    return tables;
}

std::optional<record_tables> read_record_tables()
{
    unsigned char record[layout::record_size];
    if (!platform::read_shared_record(layout::record_name, record, sizeof record))
        return std::nullopt;
    return parse_record_tables(record);
}

void attach_record_readings(reading_report& reading, const record_tables& tables,
                            const providers::sensor_description* description)
{
    // A description of another generation may put another fan's name on a
    // slot: then the slots go unnamed rather than misnamed.
    if (description && description->generation != tables.generation)
        description = nullptr;
    // The units here apply to the description's limits, not to the values, which were scaled when
    // parsed; voltage limits come in thousandths.
    reading.fans = readings_of(tables.fans, description ? &description->fans : nullptr, 1.0);
    reading.voltages = readings_of(tables.voltages, description ? &description->voltages : nullptr, 1000.0);
}

void describe_reading(reading_report& reading, const std::optional<providers::sensor_description>& description)
{
    if (description)
        attach_description(reading, *description);
    if (!source_has_record_tables(reading.source))
        return;
    // The record is read after the plugin's reading and may have moved on by then. In that case
    // the fans and voltages lose their names, while the temperatures keep theirs. If the record
    // cannot be read, both lists are left untouched.
    if (const auto tables = read_record_tables())
        attach_record_readings(reading, *tables, description ? &*description : nullptr);
}

} // namespace kelvix::host
