// The load of one core: the mean busy share of its logical CPUs.
#pragma once

#include "cpu_load.h"
#include "cpu_topology.h"

#include <cstdint>
#include <vector>

namespace kelvix::providers {

// The logical CPUs of each core, grouped once from the topology, so that a
// call finds a core's CPUs without scanning every CPU of the machine.
class core_cpus {
public:
    core_cpus() = default;
    explicit core_cpus(std::vector<logical_cpu> topology);

    // Percent (0 to 100) for `core` of `package`, from the per-CPU busy
    // shares (ordered by CPU number). An unknown core (a package-wide
    // temperature) averages the whole package, an unknown package the whole
    // machine. 0 when none of its CPUs has a share.
    std::uint32_t load_percent(int package, int core, const std::vector<cpu_share>& shares) const;

    // The topology it was made from, as given.
    const std::vector<logical_cpu>& topology() const { return by_number_; }

private:
    std::vector<logical_cpu> by_number_; // the topology as given
    std::vector<logical_cpu> by_core_;   // by (package, core), in topology order within a core
};

} // namespace kelvix::providers
