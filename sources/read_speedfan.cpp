/*
 * Has the platform layer fill a local buffer from SpeedFan's shared record, then parses it; a
 * failed read leaves the reading untouched.
 */
#include "platform.h"
#include "readers.h"
#include "speedfan_record.h"

#include "kelvix_contracts/speedfan.h"

namespace kelvix::sources {

bool read_speedfan(reading& into)
{
    unsigned char record[speedfan_record_size];
    if (!platform::read_shared_record(contracts::speedfan::record_name, record, sizeof record))
        return false;
    return parse_speedfan_record(record, sizeof record, into);
}

} // namespace kelvix::sources
