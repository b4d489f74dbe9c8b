#include "cpu_load.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kelvix::providers {
namespace {

// user nice system idle iowait irq softirq steal; guest time is already
// counted in user and nice, so the guest columns are not added again.
constexpr std::size_t counted_columns = 8;
constexpr std::size_t idle_column = 3;
constexpr std::size_t iowait_column = 4;

bool parse_cpu_line(std::string_view line, int& number, cpu_times& times)
{
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') {
        return false;
    }
    const char* position = line.data() + 3;
    const char* const end = line.data() + line.size();
    const auto [after_number, number_error] = std::from_chars(position, end, number);
    if (number_error != std::errc() || after_number == end || *after_number != ' ') {
        return false;
    }
    position = after_number;
    std::array<std::uint64_t, counted_columns> columns{};
    std::size_t parsed = 0;
    while (parsed < counted_columns && position < end) {
        while (position < end && *position == ' ') {
            ++position;
        }
        const auto [stop, error] = std::from_chars(position, end, columns[parsed]);
        if (error != std::errc()) {
            break;
        }
        position = stop;
        ++parsed;
    }
    if (parsed < iowait_column + 1) { // kernels since 2.6 print at least these
        return false;
    }
    cpu_times sum;
    for (std::size_t column = 0; column < parsed; ++column) {
        if (sum.total + columns[column] < sum.total) {
            return false; // the sum wraps: garbage, not a kernel's counters
        }
        sum.total += columns[column];
        if (column != idle_column && column != iowait_column) {
            sum.busy += columns[column];
        }
    }
    times = sum;
    return true;
}

// Busy time can grow by more than the total when the idle or iowait counter
// goes backwards (the kernel's iowait can), so the share is capped at 1.
double share(std::uint64_t busy, std::uint64_t total)
{
    return total == 0 ? 0.0 : std::min(1.0, static_cast<double>(busy) / static_cast<double>(total));
}

} // namespace

void parse_proc_stat(std::string_view text, std::vector<cpu_counters>& cpus)
{
    cpus.clear();
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        cpu_counters cpu;
        if (!parse_cpu_line(line, cpu.number, cpu.times) || cpu.number < 0) {
            continue;
        }
        if (cpus.empty() || cpus.back().number < cpu.number) {
            cpus.push_back(cpu); // the kernel prints them in order
            continue;
        }
        const auto at = std::lower_bound(cpus.begin(), cpus.end(), cpu.number,
                                         [](const cpu_counters& c, int number) { return c.number < number; });
        if (at->number == cpu.number) {
            *at = cpu;
        } else {
            cpus.insert(at, cpu);
        }
    }
}

std::vector<cpu_counters> parse_proc_stat(std::string_view text)
{
    std::vector<cpu_counters> cpus;
    parse_proc_stat(text, cpus);
    return cpus;
}

const std::vector<cpu_share>& cpu_load_tracker::sample(std::vector<cpu_counters>& now)
{
    next_.clear();
    // Both are ordered by number: one pass pairs each CPU with its previous
    // counters and share.
    std::size_t before = 0;
    for (const cpu_counters& cpu : now) {
        while (before < previous_.size() && previous_[before].number < cpu.number) {
            ++before;
        }
        const cpu_times& times = cpu.times;
        double value = 0;
        if (before == previous_.size() || previous_[before].number != cpu.number) {
            value = share(times.busy, times.total); // new
        } else if (const cpu_times& last = previous_[before].times;
                   times.total < last.total || times.busy < last.busy) {
            value = share(times.busy, times.total); // counters restarted
        } else if (times.total == last.total) {
            value = shares_[before].share;
        } else {
            value = share(times.busy - last.busy, times.total - last.total);
        }
        next_.push_back({cpu.number, value});
    }
    previous_.swap(now); // CPUs that went offline are forgotten
    now.clear();
    shares_.swap(next_);
    return shares_;
}

const cpu_share* find_share(const std::vector<cpu_share>& shares, int number)
{
    const auto at =
        std::lower_bound(shares.begin(), shares.end(), number, [](const cpu_share& s, int n) { return s.number < n; });
    return at != shares.end() && at->number == number ? &*at : nullptr;
}

} // namespace kelvix::providers
