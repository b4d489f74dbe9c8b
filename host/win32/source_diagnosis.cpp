// Windows: the sources are SpeedFan, Core Temp and the GPU library, whose
// own state the plugin already reports; the host adds nothing.
#include "source_diagnosis.h"

namespace kelvix::host {

std::string machine_diagnosis(const std::string&)
{
    return {};
}

std::string machine_mix_warning(const std::vector<std::string>&)
{
    return {};
}

} // namespace kelvix::host
