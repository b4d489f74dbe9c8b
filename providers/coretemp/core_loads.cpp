#include "core_loads.h"

#include "cpu_packages.h"

#include <algorithm>
#include <cmath>

namespace kelvix::providers {

std::uint32_t core_load_percent(int package, int core, const std::vector<logical_cpu>& topology,
                                const std::map<int, double>& shares)
{
    double sum = 0;
    int threads = 0;
    for (const logical_cpu& cpu : topology) {
        const bool in_package = package == unknown_id || cpu.package == package;
        const bool in_core = core == unknown_id || cpu.core == core;
        if (!in_package || !in_core) {
            continue;
        }
        if (const auto share = shares.find(cpu.number); share != shares.end()) {
            sum += share->second;
            ++threads;
        }
    }
    if (threads == 0) {
        return 0;
    }
    const double percent = std::clamp(100.0 * sum / threads, 0.0, 100.0);
    return static_cast<std::uint32_t>(std::lround(percent));
}

} // namespace kelvix::providers
