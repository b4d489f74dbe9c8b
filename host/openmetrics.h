// The Prometheus text exposition format (version 0.0.4) of the latest
// readings: what `--format openmetrics` prints, node_exporter's textfile
// collector reads and the server's /metrics answers.
#pragma once

#include <string>
#include <vector>

#include "source_reading.h"

namespace kelvix::host {

// The content type that goes with it over HTTP.
extern const char* const exposition_content_type;

// Families, each with HELP and TYPE once: kelvix_source_up, then
// kelvix_reading_timestamp_seconds, kelvix_temperature_celsius,
// kelvix_load_ratio (sources with loads), kelvix_temperature_max_celsius and
// kelvix_temperature_crit_celsius (where known). A source that could not be
// read has kelvix_source_up 0 and its reason as a comment above the families.
std::string format_exposition(const std::vector<source_reading>& sources);

} // namespace kelvix::host
