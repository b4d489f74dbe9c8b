// The load of one core: the mean busy share of its logical CPUs.
#pragma once

#include "cpu_topology.h"

#include <cstdint>
#include <map>
#include <vector>

namespace kelvix::providers {

// Percent (0 to 100) for `core` of `package`, from the per-CPU busy shares.
// An unknown core (a package-wide temperature) averages the whole package,
// an unknown package the whole machine. 0 when none of its CPUs has a share.
std::uint32_t core_load_percent(int package, int core, const std::vector<logical_cpu>& topology,
                                const std::map<int, double>& shares);

} // namespace kelvix::providers
