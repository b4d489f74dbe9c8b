// Durations of one kind of call, summarised as the percentiles a host cares
// about (the typical call, the rare slow one, the worst).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kelvix::bench {

class latency_samples {
public:
    explicit latency_samples(std::string name) : name_(std::move(name)) {}

    void add(double microseconds) { samples_.push_back(microseconds); }
    const std::string& name() const { return name_; }

    // "name": {"p50_us": ..., "p99_us": ..., "max_us": ...}
    void print_json(std::FILE* out) const
    {
        std::vector<double> sorted = samples_;
        std::sort(sorted.begin(), sorted.end());
        std::fprintf(out, "\"%s\": {\"p50_us\": %.2f, \"p99_us\": %.2f, \"max_us\": %.2f}", name_.c_str(),
                     at(sorted, 50), at(sorted, 99), sorted.empty() ? 0.0 : sorted.back());
    }

private:
    static double at(const std::vector<double>& sorted, std::size_t percent)
    {
        if (sorted.empty())
            return 0;
        return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
    }

    std::string name_;
    std::vector<double> samples_;
};

} // namespace kelvix::bench
