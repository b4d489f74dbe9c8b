// Why a source gave no reading, in words a user can act on: what is missing
// on this machine (a driver, the publisher, a sysfs tree) and what to do.
// The plugin's own report stays as it is; this is kelvix-host's reading of
// the machine beside it. host/posix looks at sysfs and /dev/shm; on Windows
// there is nothing more to say than the plugin does.
#pragma once

#include <string>
#include <vector>

namespace kelvix::host {

// What this machine shows about why `source` gave nothing; empty when it
// shows nothing the plugin's report does not already say.
std::string machine_diagnosis(const std::string& source);

// The failure text of a source the plugin could not read: the diagnosis
// where there is one, else the plugin's general reason.
std::string unreadable_source_failure(const std::string& source);

// A warning for runs whose sensors and loads come from different machines
// (a sample's sysfs, the running machine's /proc/stat); empty otherwise.
std::string machine_mix_warning(const std::vector<std::string>& sources);

} // namespace kelvix::host
