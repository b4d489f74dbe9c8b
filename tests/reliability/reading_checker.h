// A lean host record for long runs: instead of recording every event it
// checks each reading as it arrives (whole, in order, signed by a stand-in
// and never seen before) and keeps counts.
#pragma once

#include "kelvix/kelvix.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kelvix::test {

class reading_checker {
public:
    reading_checker();
    ~reading_checker();
    reading_checker(const reading_checker&) = delete;
    reading_checker& operator=(const reading_checker&) = delete;

    host_api api{};

    // Sensors per reading of each source that queues readings.
    int coretemp_sensors = 2;
    int gpu_sensors = 3;

    std::uint64_t readings() const { return readings_.load(); }
    std::uint64_t warnings() const { return warnings_.load(); }
    std::uint64_t messages() const { return messages_.load(); }
    // Everything that was wrong, one line each (empty: all well).
    std::vector<std::string> faults() const;
    // A reading whose events 37 did not all arrive.
    bool reading_open() const;

private:
    static std::int32_t KELVIX_ABI log_thunk(std::int32_t level, const char* text);
    static std::int32_t KELVIX_ABI print_thunk(const char* format, ...);
    static bool KELVIX_ABI check_revision_thunk(const interface_revision* revision);
    static std::int32_t KELVIX_ABI emit_thunk(std::int32_t number, const char* types, ...);

    void fault(const std::string& what);
    void on_reading(const char* source, std::int32_t count);
    void on_sensor(const char* name, double temperature, double load, std::int32_t index);

    // Touched inside emit only, which the plugin calls under its data lock,
    // one delivery at a time.
    std::string source_;
    std::int32_t expected_ = 0;
    std::int32_t next_index_ = 0;
    double signature_ = 0;
    std::set<double> coretemp_seen_, gpu_seen_;

    std::atomic<std::uint64_t> readings_{0}, warnings_{0}, messages_{0};
    mutable std::mutex faults_mutex_;
    std::vector<std::string> faults_;
};

} // namespace kelvix::test
