/*
 * Puts the machine's diagnosis after a fixed prefix, or a general reason when it is empty.
 */
#include "source_diagnosis.h"

namespace kelvix::host {

std::string unreadable_source_failure(const std::string& source)
{
    const std::string why = machine_diagnosis(source);
    return "unable to read temperatures: " + (why.empty() ? "maybe not running or device not present" : why);
}

} // namespace kelvix::host
