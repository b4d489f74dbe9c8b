// Any bytes as /proc/stat: the per-CPU time counters and the busy shares
// taken from two successive snapshots (the input split at its first NUL).
#include "cpu_load.h"
#include "expect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

using namespace kelvix::fuzz;
using kelvix::providers::cpu_counters;
using kelvix::providers::cpu_load_tracker;
using kelvix::providers::cpu_share;
using kelvix::providers::cpu_times;
using kelvix::providers::parse_proc_stat;

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Leading decimal digits of `text` as a number no larger than `max`; moves
// `text` past them. Nothing when there are none or the number is too large.
std::optional<std::uint64_t> leading_number(std::string_view& text, std::uint64_t max, bool& too_large)
{
    too_large = false;
    std::size_t length = 0;
    std::uint64_t value = 0;
    while (length < text.size() && is_digit(text[length])) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[length] - '0');
        if (value > (max - digit) / 10)
            too_large = true;
        else
            value = value * 10 + digit;
        ++length;
    }
    text.remove_prefix(length);
    if (length == 0 || too_large)
        return std::nullopt;
    return value;
}

// A "cpuN" line as the kernel prints it: N, a space, then at least five
// space-separated counters (user nice system idle iowait ...), of which the
// first eight count; idle and iowait are not busy. A total that wraps is
// no kernel's.
std::optional<std::pair<int, cpu_times>> cpu_line(std::string_view line)
{
    if (line.substr(0, 3) != "cpu" || line.size() < 4 || !is_digit(line[3]))
        return std::nullopt;
    line.remove_prefix(3);
    bool too_large = false;
    const auto number = leading_number(line, std::numeric_limits<int>::max(), too_large);
    if (!number || line.empty() || line.front() != ' ')
        return std::nullopt;
    std::array<std::uint64_t, 8> columns{};
    std::size_t count = 0;
    while (count < columns.size() && !line.empty()) {
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        const auto column = leading_number(line, std::numeric_limits<std::uint64_t>::max(), too_large);
        if (!column)
            break;
        columns[count++] = *column;
    }
    if (count < 5)
        return std::nullopt;
    cpu_times times;
    for (std::size_t i = 0; i < count; ++i) {
        if (columns[i] > std::numeric_limits<std::uint64_t>::max() - times.total)
            return std::nullopt;
        times.total += columns[i];
        if (i != 3 && i != 4)
            times.busy += columns[i];
    }
    return std::make_pair(static_cast<int>(*number), times);
}

std::map<int, cpu_times> expected_cpus(std::string_view text)
{
    std::map<int, cpu_times> cpus;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        if (const auto cpu = cpu_line(text.substr(0, newline)))
            cpus[cpu->first] = cpu->second; // a later line of the same CPU wins
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    }
    return cpus;
}

std::vector<cpu_counters> checked_parse(std::string_view text)
{
    const std::vector<cpu_counters> cpus = parse_proc_stat(text);
    const std::map<int, cpu_times> expected = expected_cpus(text);
    expect(cpus.size() == expected.size(), "one entry per well-formed cpuN line");
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        const auto& [number, times] = cpus[i];
        expect(i == 0 || cpus[i - 1].number < number, "ordered by number, each CPU once", number);
        const auto want = expected.find(number);
        expect(want != expected.end(), "only CPUs the text names");
        expect(times.busy == want->second.busy && times.total == want->second.total,
               "busy and total are the sums of their columns", number);
        expect(times.busy <= times.total, "busy within total", number);
    }
    return cpus;
}

// The shares as the rules say, one CPU at a time by its number: since the
// previous sample, since boot for a CPU not in it or whose counters went
// back, the last share for counters that did not move; capped at 1.
class expected_tracker {
public:
    std::map<int, double> sample(const std::vector<cpu_counters>& now)
    {
        std::map<int, double> shares;
        std::map<int, cpu_times> counters;
        for (const auto& [number, times] : now) {
            const auto before = previous_.find(number);
            double value = 0;
            if (before == previous_.end() || times.total < before->second.total || times.busy < before->second.busy)
                value = ratio(times.busy, times.total);
            else if (times.total == before->second.total)
                value = shares_.at(number);
            else
                value = ratio(times.busy - before->second.busy, times.total - before->second.total);
            shares[number] = value;
            counters[number] = times;
        }
        previous_ = counters;
        shares_ = shares;
        return shares;
    }

private:
    static double ratio(std::uint64_t busy, std::uint64_t total)
    {
        return total == 0 ? 0.0 : std::min(1.0, static_cast<double>(busy) / static_cast<double>(total));
    }
    std::map<int, cpu_times> previous_;
    std::map<int, double> shares_;
};

void expect_shares(const std::vector<cpu_share>& shares, const std::vector<cpu_counters>& cpus,
                   const std::map<int, double>& expected)
{
    expect(shares.size() == cpus.size(), "one share per CPU of the snapshot");
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const auto& [number, share] = shares[i];
        expect(number == cpus[i].number, "the shares in the snapshot's order", number);
        expect(std::isfinite(share) && share >= 0.0 && share <= 1.0, "a share within 0..1", number);
        expect(expected.count(number) == 1 && expected.at(number) == share, "the share the rules give", number);
        expect(kelvix::providers::find_share(shares, number) == &shares[i], "found by its number", number);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view first = input.substr(0, split);
    const std::string_view second = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    cpu_load_tracker tracker;
    expected_tracker oracle;
    // The second parse goes into the storage the tracker hands back, as the
    // provider's calls do.
    std::vector<cpu_counters> buffer = checked_parse(first);
    const std::vector<cpu_counters> before = buffer;
    expect_shares(tracker.sample(buffer), before, oracle.sample(before));
    expect(buffer.empty(), "the tracker hands back an empty buffer");
    kelvix::providers::parse_proc_stat(second, buffer);
    const std::vector<cpu_counters> after = checked_parse(second);
    expect(buffer.size() == after.size(), "a reused buffer parses as a fresh one");
    for (std::size_t i = 0; i < after.size(); ++i)
        expect(buffer[i].number == after[i].number && buffer[i].times.busy == after[i].times.busy &&
                   buffer[i].times.total == after[i].times.total,
               "a reused buffer parses as a fresh one", after[i].number);
    expect_shares(tracker.sample(buffer), after, oracle.sample(after));
    return 0;
}
