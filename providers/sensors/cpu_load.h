// Per-CPU busy shares from the kernel's time counters (/proc/stat).
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

namespace kelvix::providers {

struct cpu_times {
    std::uint64_t busy = 0;  // every state but idle and iowait
    std::uint64_t total = 0;
};

// The "cpuN" lines of /proc/stat, keyed by N; the aggregate "cpu" line and
// malformed lines are left out.
std::map<int, cpu_times> parse_proc_stat(std::string_view text);

// Remembers the previous counters of each CPU, keyed by its number: CPUs
// going offline vanish from /proc/stat and must not shift the others.
class cpu_load_tracker {
public:
    // The busy share (0 to 1) of every CPU in `now` since the previous
    // sample. A CPU seen for the first time gets its share since boot; one
    // whose counters did not move keeps its last share.
    std::map<int, double> sample(const std::map<int, cpu_times>& now);

private:
    std::map<int, cpu_times> previous_;
    std::map<int, double> shares_;
};

} // namespace kelvix::providers
