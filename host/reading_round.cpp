#include "reading_round.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "description_source.h"
#include "host_system.h"
#include "record_readings.h"
#include "sensor_identity.h"
#include "source_diagnosis.h"

namespace kelvix::host {

double unix_time_now() {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    return static_cast<double>(since_epoch.count()) / 1000.0;
}

std::vector<std::string> sources_to_read(const host_options& options) {
    if (options.interface_name) return {*options.interface_name};
    return {"coretemp", "nvgpu", "speedfan"};
}

source_reading read_source(plugin_session& session, const std::string& source, std::uint32_t timeout_ms,
                           bool& stopped) {
    source_reading result;
    result.source = source;
    stopped = false;
    if (!session.select_interface(source)) {
        stopped = true;
        result.failure = "the plugin does not take the option interface";
        return result;
    }
    // What each sensor is, where the source describes its readings: the
    // metrics' chip, label and device labels and their limits.
    description_source descriptions(source);
    const std::uint64_t started = monotonic_ms();
    for (;;) {
        const std::uint64_t spent = monotonic_ms() - started;
        const std::uint32_t left = spent >= timeout_ms ? 1u : static_cast<std::uint32_t>(timeout_ms - spent);
        descriptions.before_reading();
        reading_result taken = session.take_reading(left);
        result.unix_time = unix_time_now();
        switch (taken.outcome) {
        case reading_outcome::delivered:
            // A late reading of the source asked before (its request had
            // timed out) is that source's, not this one's: the worker is
            // idle again now, so this source is asked once more.
            if (taken.reading.source != source && monotonic_ms() - started < timeout_ms) continue;
            result.up = taken.reading.source == source;
            if (!result.up) result.failure = "no reading of its own came in time";
            if (result.up) describe_reading(taken.reading, descriptions.after_reading());
            result.reading = std::move(taken.reading);
            return result;
        case reading_outcome::invalid_interface:
            result.failure = "the plugin has no source of this name";
            return result;
        case reading_outcome::unreadable_source:
            result.failure = unreadable_source_failure(source);
            return result;
        case reading_outcome::timed_out: {
            char text[96];
            std::snprintf(text, sizeof text, "no reading within %g s", timeout_ms / 1000.0);
            result.failure = text;
            return result;
        }
        case reading_outcome::interrupted:
            stopped = true;
            result.failure = "interrupted";
            return result;
        case reading_outcome::refused:
            stopped = true;
            result.failure = "the plugin does not take reading requests";
            return result;
        }
    }
}

} // namespace kelvix::host
