// What each sensor of a reading is, when its source publishes a description
// beside the record (the Linux providers do): the reading's sensors gain
// chip, label, device and limits; the plugin's own names stay as they are.
#pragma once

#include "reading_report.h"

#include "kelvix_contracts/sensor_description.h"

namespace kelvix::host {

// Attaches `description` to `reading`: sensor i (index i) gets slot i's
// sensor, the description's extras (a CPU package's temperature) become the
// reading's extras, and the sensors it holds beyond the reading (no room in
// the record, or more entries than the plugin takes) are counted.
void attach_description(reading_report& reading, const providers::sensor_description& description);

} // namespace kelvix::host
