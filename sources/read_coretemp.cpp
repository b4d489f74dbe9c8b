/*
 * Has Core Temp's library fill the record buffer that source_libraries provides, then parses it; a
 * failed call leaves the reading untouched.
 */
#include "coretemp_record.h"
#include "readers.h"
#include "source_libraries.h"

namespace kelvix::sources {

bool read_coretemp(reading& into)
{
    source_libraries& libraries = source_libraries::current();
    unsigned char* record = libraries.coretemp_record();
    if (!libraries.coretemp_info()(record))
        return false;
    return parse_coretemp_record(record, into);
}

} // namespace kelvix::sources
