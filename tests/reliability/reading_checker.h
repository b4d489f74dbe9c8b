// A lean host record for long runs: instead of recording every event it
// checks each reading as it arrives (whole, in order, signed by a stand-in,
// later than the last one from that stand-in) and keeps counts.
#pragma once

#include "kelvix/kelvix.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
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

    // Sensors per reading of each source that queues readings. They differ,
    // so that a reading carrying another source's sensors shows.
    int coretemp_sensors = 2;
    int gpu_sensors = 3;
    int speedfan_sensors = 5;
    // Work the host does for each event before it returns, as a host that
    // files each sensor away would: a delivery then lasts long enough for
    // the worker to finish a reading meanwhile, as on a slower machine.
    std::chrono::nanoseconds work_per_event{0};

    std::uint64_t readings() const { return readings_.load(); }
    std::uint64_t warnings() const { return warnings_.load(); }
    std::uint64_t messages() const { return messages_.load(); }
    // Everything that was wrong, one line each (empty: all well).
    std::vector<std::string> faults() const;
    std::uint64_t fault_count() const { return fault_count_.load(); }
    // A reading whose events 37 did not all arrive.
    bool reading_open() const;

private:
    // The stand-ins whose answers are told apart by their signatures.
    enum signer { core_temp, gpu, speedfan, signers };

    static std::int32_t KELVIX_ABI log_thunk(std::int32_t level, const char* text);
    static std::int32_t KELVIX_ABI print_thunk(const char* format, ...);
    static bool KELVIX_ABI check_revision_thunk(const interface_revision* revision);
    static std::int32_t KELVIX_ABI emit_thunk(std::int32_t number, const char* types, ...);

    void fault(const std::string& what);
    void on_reading(const char* source, std::int32_t count);
    void on_sensor(const char* name, double temperature, double load, std::int32_t index);
    // The name, and the signature, sensor `index` of a reading from `from`
    // must carry; false when its values are no answer of that stand-in.
    bool expected(signer from, std::int32_t index, double temperature, double load, std::string& name,
                  double& signature) const;

    // Touched inside emit only, which the plugin calls under its data lock,
    // one delivery at a time.
    std::string source_;
    signer from_ = core_temp;
    std::int32_t expected_ = 0;
    std::int32_t next_index_ = 0;
    double signature_ = 0;
    // The last signature delivered from each stand-in: the worker reads one
    // source at a time and the queue delivers oldest first, so each
    // stand-in's signatures arrive in increasing order, none twice.
    double last_signature_[signers] = {};

    std::atomic<std::uint64_t> readings_{0}, warnings_{0}, messages_{0}, fault_count_{0};
    mutable std::mutex faults_mutex_;
    std::vector<std::string> faults_;
};

} // namespace kelvix::test
