/*
 * Asks the plugin for readings, one source at a time, and turns each result into a reading or a
 * failure text with an outcome. A request selects the source, waits within one overall time limit,
 * discards a reading that belongs to another source, and attaches the description before handing
 * the reading on. The round repeats this for each source and ends early only on outcomes that
 * would stop the following ones too.
 */
#include "reading_round.h"

#include "description_source.h"
#include "host_system.h"
#include "pacing.h"
#include "plugin_sources.h"
#include "record_readings.h"
#include "sensor_identity.h"
#include "source_diagnosis.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace kelvix::host {
namespace {

// Takes the attempt by value and returns it, so the source name and any time already set survive
// into the failure.
source_attempt failed(source_attempt attempt, source_outcome outcome, std::string failure)
{
    attempt.outcome = outcome;
    attempt.reading.failure = std::move(failure);
    return attempt;
}

} // namespace

double unix_time_now()
{
    using namespace std::chrono;
    // Wall-clock time, because the stamp is reported outside the process; the waiting below uses
    // the monotonic clock, which clock changes do not move.
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    return static_cast<double>(since_epoch.count()) / 1000.0;
}

std::vector<std::string> sources_to_read(const host_options& options)
{
    if (options.interface_name)
        return {*options.interface_name};
    return default_round_sources();
}

source_attempt read_source(plugin_session& session, const std::string& source, double timeout_seconds, bool select)
{
    source_attempt attempt;
    attempt.reading.source = source;
    if (select && !session.select_interface(source))
        return failed(std::move(attempt), source_outcome::cannot_select,
                      "the plugin does not take the option interface");
    // What each sensor is, where the source describes its readings: the
    // metrics' chip, label and device labels and their limits.
    description_source descriptions(source);
    const std::uint32_t timeout_ms = to_ms(timeout_seconds);
    // Taken once, outside the loop, so repeated requests share one limit: with 2 s allowed and a
    // foreign reading after 500 ms, the next request gets 1500 ms.
    const std::uint64_t started = monotonic_ms();
    for (;;) {
        const std::uint64_t spent = monotonic_ms() - started;
        // The comparison comes first because the subtraction is unsigned: 2005 ms spent of 2000
        // would wrap to a huge wait. It asks with 1 ms instead.
        const std::uint32_t left = spent >= timeout_ms ? 1u : static_cast<std::uint32_t>(timeout_ms - spent);
        // Called anew before every request, so that after_reading below is paired with the request
        // that delivered the reading.
        descriptions.before_reading();
        reading_result taken = session.take_reading(left);
        // Stamped before the outcome is looked at, so a timeout or an unreadable source carries a
        // time as well.
        attempt.reading.unix_time = unix_time_now();
        switch (taken.outcome) {
        case reading_outcome::delivered: {
            // A late reading of the source asked before (its request had
            // timed out) is that source's, not this one's: the worker is
            // idle again now, so this source is asked once more.
            const bool own = !select || taken.reading.source == source;
            if (!own && monotonic_ms() - started < timeout_ms)
                continue;
            if (!own)
                return failed(std::move(attempt), source_outcome::late, "no reading of its own came in time");
            // Must run before the move below, as it adds identities, fans and voltages to the
            // reading in place.
            describe_reading(taken.reading, descriptions.after_reading());
            attempt.reading.up = true;
            attempt.reading.reading = std::move(taken.reading);
            attempt.outcome = source_outcome::read;
            return attempt;
        }
        case reading_outcome::invalid_interface:
            return failed(std::move(attempt), source_outcome::no_such_source, "the plugin has no source of this name");
        case reading_outcome::unreadable_source:
            return failed(std::move(attempt), source_outcome::unreadable, unreadable_source_failure(source));
        case reading_outcome::timed_out: {
            char text[96];
            std::snprintf(text, sizeof text, "no reading within %g s", timeout_seconds);
            return failed(std::move(attempt), source_outcome::timed_out, text);
        }
        case reading_outcome::interrupted:
            return failed(std::move(attempt), source_outcome::interrupted, "interrupted");
        case reading_outcome::refused:
            return failed(std::move(attempt), source_outcome::refused, "the plugin does not take reading requests");
        }
    }
}

std::vector<source_reading> read_round(plugin_session& session, const std::vector<std::string>& sources,
                                       double timeout_seconds, bool& stopped)
{
    std::vector<source_reading> round;
    stopped = false;
    for (const std::string& source : sources) {
        source_attempt attempt = read_source(session, source, timeout_seconds);
        // A source that is late, absent or timed out does not stop the round. The stopping attempt
        // is still appended, so its failure text reaches the caller.
        stopped = attempt.stops_round();
        round.push_back(std::move(attempt.reading));
        if (stopped)
            break;
    }
    return round;
}

} // namespace kelvix::host
