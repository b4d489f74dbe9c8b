// Orders device paths the way a person reads them: coretemp.2 before
// coretemp.10, nvme9 before nvme10, PCI functions by their address.
#pragma once

#include <string_view>

namespace kelvix::providers {

// Compares '/'-separated paths segment by segment. A segment holding a ':' is
// a bus address made of fixed-width hex fields and compares as text, after
// all others; an i2c client ("0-0018") compares by bus number, then by hex
// address, after the named segments; a named segment compares its decimal
// digit runs by value. A strict total order: paths that differ never compare
// equal.
bool device_path_less(std::string_view a, std::string_view b);

} // namespace kelvix::providers
