// Per-CPU busy shares from the kernel's time counters (/proc/stat).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvix::providers {

struct cpu_times {
    std::uint64_t busy = 0; // every state but idle and iowait
    std::uint64_t total = 0;
};

struct cpu_counters {
    int number = 0; // N of "cpuN"
    cpu_times times;
};

struct cpu_share {
    int number = 0;
    double share = 0; // 0 to 1
};

// The "cpuN" lines of /proc/stat into `cpus` (cleared first, its storage
// reused), one entry per N in ascending order, a later line of the same N
// replacing an earlier one; the aggregate "cpu" line and malformed lines
// are left out.
void parse_proc_stat(std::string_view text, std::vector<cpu_counters>& cpus);
std::vector<cpu_counters> parse_proc_stat(std::string_view text);

// Remembers the previous counters of each CPU, by its number: CPUs going
// offline vanish from /proc/stat and must not shift the others. Its buffers
// are reused from sample to sample, so a steady machine costs no allocation.
class cpu_load_tracker {
public:
    // The busy share of every CPU in `now` (as parse_proc_stat orders them)
    // since the previous sample, in the order of `now`. A CPU seen for the
    // first time gets its share since boot; one whose counters did not move
    // keeps its last share. `now` becomes the previous sample: it is left
    // empty, holding the storage of the counters it replaced, ready for the
    // next parse. The shares stay valid until the next sample.
    const std::vector<cpu_share>& sample(std::vector<cpu_counters>& now);

private:
    std::vector<cpu_counters> previous_;
    std::vector<cpu_share> shares_; // of previous_, entry by entry
    std::vector<cpu_share> next_;
};

// The share of CPU `number` in `shares` (ordered by number), or nullptr.
const cpu_share* find_share(const std::vector<cpu_share>& shares, int number);

} // namespace kelvix::providers
