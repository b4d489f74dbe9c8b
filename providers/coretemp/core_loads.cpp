#include "core_loads.h"

#include "cpu_packages.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvix::providers {
namespace {

bool core_before(const logical_cpu& a, const logical_cpu& b)
{
    return a.package != b.package ? a.package < b.package : a.core < b.core;
}

} // namespace

core_cpus::core_cpus(std::vector<logical_cpu> topology) : by_number_(std::move(topology)), by_core_(by_number_)
{
    // Stable: the CPUs of a core are summed in topology order, as a scan of
    // the whole topology would, so the rounding is the same.
    std::stable_sort(by_core_.begin(), by_core_.end(), core_before);
}

std::uint32_t core_cpus::load_percent(int package, int core, const std::vector<cpu_share>& shares) const
{
    double sum = 0;
    int threads = 0;
    const auto add = [&](const logical_cpu& cpu) {
        if (const cpu_share* share = find_share(shares, cpu.number)) {
            sum += share->share;
            ++threads;
        }
    };
    if (package != unknown_id && core != unknown_id) {
        const logical_cpu key{0, package, core};
        const auto [first, last] = std::equal_range(by_core_.begin(), by_core_.end(), key, core_before);
        std::for_each(first, last, add);
    } else {
        // Package-wide or machine-wide, once per package at most: in CPU
        // order, like every other sum.
        for (const logical_cpu& cpu : by_number_) {
            if ((package == unknown_id || cpu.package == package) && (core == unknown_id || cpu.core == core)) {
                add(cpu);
            }
        }
    }
    if (threads == 0) {
        return 0;
    }
    const double percent = std::clamp(100.0 * sum / threads, 0.0, 100.0);
    return static_cast<std::uint32_t>(std::lround(percent));
}

} // namespace kelvix::providers
