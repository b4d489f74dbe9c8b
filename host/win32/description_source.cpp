// Windows: SpeedFan, Core Temp and the GPU library describe no sensors.
#include "description_source.h"

namespace kelvix::host {

struct description_source::state {};

description_source::description_source(const std::string&) {}
description_source::~description_source() = default;
void description_source::before_reading() {}
std::optional<providers::sensor_description> description_source::after_reading()
{
    return std::nullopt;
}

} // namespace kelvix::host
