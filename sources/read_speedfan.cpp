#include "readers.h"
#include "speedfan_record.h"

#include "platform.h"

namespace kelvix::sources {

namespace {
constexpr const char* speedfan_record_name = "SFSharedMemory_ALM";
} // namespace

bool read_speedfan(reading& into)
{
    unsigned char record[speedfan_record_size];
    if (!platform::read_shared_record(speedfan_record_name, record, sizeof record))
        return false;
    return parse_speedfan_record(record, sizeof record, into);
}

} // namespace kelvix::sources
