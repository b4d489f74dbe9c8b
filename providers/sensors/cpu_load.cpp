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

std::map<int, cpu_times> parse_proc_stat(std::string_view text)
{
    std::map<int, cpu_times> cpus;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        int number = 0;
        cpu_times times;
        if (parse_cpu_line(line, number, times) && number >= 0) {
            cpus.insert_or_assign(cpus.end(), number, times); // the kernel prints them in order
        }
    }
    return cpus;
}

std::map<int, double> cpu_load_tracker::sample(const std::map<int, cpu_times>& now)
{
    std::map<int, double> shares;
    for (const auto& [number, times] : now) {
        const auto before = previous_.find(number);
        double value = 0;
        if (before == previous_.end() || times.total < before->second.total || times.busy < before->second.busy) {
            value = share(times.busy, times.total); // new, or counters restarted
        } else if (times.total == before->second.total) {
            const auto last = shares_.find(number);
            value = last != shares_.end() ? last->second : share(times.busy, times.total);
        } else {
            value = share(times.busy - before->second.busy, times.total - before->second.total);
        }
        shares.emplace_hint(shares.end(), number, value); // `now` is in order
    }
    previous_ = now; // CPUs that went offline are forgotten
    shares_ = shares;
    return shares;
}

} // namespace kelvix::providers
