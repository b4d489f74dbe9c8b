/*
 * Carries a sensor's optional identity over into metric labels and limits, dropping empty texts so
 * that no sample gets a label without a value.
 */
#include "metric_labels.h"

namespace kelvix::host {

sensor_metric_details describe_sensor(const machine_sensor& sensor)
{
    sensor_metric_details description;
    // Without an identity there are no labels and every optional stays unset.
    if (!sensor.identity)
        return description;
    const sensor_identity& identity = *sensor.identity;
    description.alarm = identity.alarm;
    if (!identity.chip.empty())
        description.labels.emplace_back("chip", identity.chip);
    if (!identity.label.empty())
        description.labels.emplace_back("label", identity.label);
    if (!identity.device.empty())
        description.labels.emplace_back("device", identity.device);
    description.max_celsius = identity.max;
    description.crit_celsius = identity.crit;
    return description;
}

} // namespace kelvix::host
