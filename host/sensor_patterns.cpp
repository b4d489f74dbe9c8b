/*
 * Filters the sensors of each reading by the only and skip patterns, and finds a pattern that
 * matched nothing. The round overload takes the readings that are up one by one and passes a
 * single list of matched patterns through all of them. Each reading's lists are thinned in place
 * by one shared test, which also records the patterns it saw match. What is absent from that list
 * at the end is reported.
 */
#include "sensor_patterns.h"

#include "kelvix_contracts/sensor_selection.h"

#include <algorithm>

namespace kelvix::host {
namespace {

bool matches(const std::string& pattern, const std::string& chip, const std::string& label)
{
    // The first colon splits the pattern, so later colons belong to the label part. Without one,
    // substr(0, npos) gives the whole pattern as the chip part.
    const auto colon = pattern.find(':');
    if (!wildcard_match(pattern.substr(0, colon), chip))
        return false;
    return colon == std::string::npos || wildcard_match(pattern.substr(colon + 1), label);
}

bool matches(const std::string& pattern, const std::string& source, const sensor_identity* identity,
             const std::string& plugin_name)
{
    if (identity)
        return matches(pattern, identity->chip, identity->label.empty() ? identity->channel : identity->label);
    return matches(pattern, source, plugin_name);
}

} // namespace

// The publisher's own matcher, so that a pattern means the same to both.
bool wildcard_match(const std::string& pattern, const std::string& text)
{
    return providers::wildcard_match(pattern, text);
}

void apply_patterns(reading_report& reading, const sensor_patterns& patterns, std::vector<std::string>& matched)
{
    if (patterns.empty())
        return;
    // Both loops run to the end even once the answer is settled, because each matching pattern
    // must reach `matched` or it would be reported as a mistake.
    const auto kept = [&](const sensor_identity* identity, const std::string& plugin_name) {
        bool any_only = false;
        for (const std::string& p : patterns.only)
            if (matches(p, reading.source, identity, plugin_name)) {
                any_only = true;
                if (std::find(matched.begin(), matched.end(), p) == matched.end())
                    matched.push_back(p);
            }
        bool any_skip = false;
        for (const std::string& p : patterns.skip)
            if (matches(p, reading.source, identity, plugin_name)) {
                any_skip = true;
                if (std::find(matched.begin(), matched.end(), p) == matched.end())
                    matched.push_back(p);
            }
        // Skip wins: a sensor matching both lists is left out.
        return (patterns.only.empty() || any_only) && !any_skip;
    };
    const auto left = [&](auto& list, auto is_kept) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& item) { return !is_kept(item); }),
                   list.end());
    };
    left(reading.sensors, [&](const sensor_report& s) { return kept(s.identity ? &*s.identity : nullptr, s.name); });
    // Extras and left-out sensors carry an identity in every case, so the plugin name is never
    // consulted and may be empty.
    left(reading.extras, [&](const extra_sensor& s) { return kept(&s.identity, ""); });
    left(reading.left_out, [&](const left_out_sensor& s) { return kept(&s.identity, ""); });
    const auto record_kept = [&](const char* prefix) {
        return [&kept, prefix](const record_reading& r) {
            return kept(r.identity ? &*r.identity : nullptr, prefix + std::to_string(r.slot));
        };
    };
    left(reading.fans, record_kept("fan_"));
    left(reading.voltages, record_kept("volt_"));
}

sensor_patterns patterns_of(const host_options& options)
{
    return {options.only, options.skip};
}

std::string apply_patterns(std::vector<source_reading>& round, const sensor_patterns& patterns)
{
    // Shared by all sources: a pattern need match in only one of them.
    std::vector<std::string> matched;
    bool any_up = false;
    for (source_reading& s : round) {
        if (!s.up)
            continue;
        any_up = true;
        apply_patterns(s.reading, patterns, matched);
    }
    return any_up ? unmatched_pattern(patterns, matched) : std::string();
}

std::string unmatched_pattern(const sensor_patterns& patterns, const std::vector<std::string>& matched)
{
    // Only-patterns come first, so one of those is returned before an unmatched skip-pattern.
    for (const auto* list : {&patterns.only, &patterns.skip})
        for (const std::string& p : *list)
            if (std::find(matched.begin(), matched.end(), p) == matched.end())
                return p;
    return {};
}

} // namespace kelvix::host
