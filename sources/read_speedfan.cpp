#include "readers.h"
#include "speedfan_record.h"

#include "platform.h"

namespace kelvix::sources {

namespace {
constexpr const char* speedfan_record_name = "SFSharedMemory_ALM";
} // namespace

bool read_speedfan(reading& into)
{
    platform::shared_record_view view(speedfan_record_name, speedfan_record_size);
    // A record that could not be mapped is null: the parser reports nothing.
    return parse_speedfan_record(view.data(), speedfan_record_size, into);
}

} // namespace kelvix::sources
