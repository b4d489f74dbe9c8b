// Standard descriptors that a launcher left closed.
#pragma once

namespace kelvix::providers {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later (the shared record) becomes standard output and
// receives what is printed. False when /dev/null cannot be opened.
bool open_closed_standard_descriptors();

} // namespace kelvix::providers
