// What kelvix-sfpublish tells the user about the sensors it publishes and
// the ones it leaves out.
#pragma once

#include "kelvix_contracts/sensor_description.h"

#include <string>

namespace kelvix::providers {

// --list: one row per sensor of the machine, its slot or "not published"
// (and why), value, limits and device.
std::string format_sensor_list(const sensor_description& description);

// The sensors that found no room in the record, named, one line; empty when
// none. Those the user's patterns left out are counted, not named.
std::string left_out_notice(const sensor_description& description);

} // namespace kelvix::providers
