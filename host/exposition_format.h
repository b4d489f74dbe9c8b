// The two text forms of the metrics: the Prometheus text format 0.0.4
// (what every scraper reads, and node_exporter's textfile collector) and
// OpenMetrics 1.0 (units, a closing # EOF, no free comments).
#pragma once

namespace kelvix::host {

enum class exposition_format { prometheus_text, openmetrics };

} // namespace kelvix::host
