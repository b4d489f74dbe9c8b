// The latest readings as metrics, in either text form: what `--format
// prometheus` and `--format openmetrics` print, node_exporter's textfile
// collector reads and the server's /metrics answers.
#pragma once

#include "exposition_format.h"
#include "source_reading.h"

#include <string>
#include <vector>

namespace kelvix::host {

// The content type that goes with `format` over HTTP.
const char* exposition_content_type(exposition_format format);

// Families, each with HELP and TYPE once (and UNIT in OpenMetrics where the
// name ends in one): kelvix_source_up, then kelvix_reading_timestamp_seconds,
// kelvix_temperature_celsius, kelvix_load_ratio (sources with loads),
// kelvix_temperature_max_celsius and kelvix_temperature_crit_celsius (where
// known). A source that could not be read has kelvix_source_up 0 and its
// reason as a comment above the families in the Prometheus text; OpenMetrics
// allows no comments, so there it is the reason label of
// kelvix_source_failure. OpenMetrics ends with "# EOF".
std::string format_exposition(const std::vector<source_reading>& sources, exposition_format format);

} // namespace kelvix::host
