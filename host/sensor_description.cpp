/*
 * Returns an empty description for every sensor, whatever the arguments hold.
 */
#include "sensor_description.h"

namespace kelvix::host {

sensor_description describe_sensor(const std::string& source, const sensor_report& sensor) {
    (void)source;
    (void)sensor;
    return {};
}

} // namespace kelvix::host
