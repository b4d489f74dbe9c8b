// Where kelvix-host finds the description a source publishes beside its
// record, and how it tells that the description belongs to the reading just
// taken: both carry a generation number.
//   speedfan: /SFSharedMemory_ALM.sensors beside /SFSharedMemory_ALM, whose
//             generation (offset 8) is the same before and after the
//             reading and equals the description's.
//   coretemp, generic, nvgpu: the provider library the module loaded
//             answers "kelvix_sensor_description" with its last record's
//             description, one generation on from before the reading.
// On Windows, and for sources that publish none, there is no description.
#pragma once

#include "kelvix_contracts/sensor_description.h"

#include <memory>
#include <optional>
#include <string>

namespace kelvix::host {

class description_source {
public:
    // `interface_name`: the option given to the plugin ("generic" when none).
    explicit description_source(const std::string& interface_name);
    ~description_source();
    description_source(const description_source&) = delete;
    description_source& operator=(const description_source&) = delete;

    void before_reading();
    // The description of the reading taken since before_reading(); nothing
    // when there is none or it belongs to another record.
    std::optional<providers::sensor_description> after_reading();

    struct state;

private:
    std::unique_ptr<state> state_;
};

} // namespace kelvix::host
