// The real readers of the two text forms the metrics take: promtool (Debian's
// prometheus) for the Prometheus text, and the OpenMetrics parser of
// Debian's python3-prometheus-client, which refuses what the standard does
// (comments, a unit the name lacks, a missing # EOF).
#pragma once

#include "support/host_under_test.h"

#include <string>

namespace kelvix::host::test {

// `promtool check metrics`, reading the text from standard input: clean
// when it exits 0 and says nothing.
inline child_result promtool_check(const std::string& exposition)
{
    scratch_folder folder{"promtool"};
    const std::string file = folder.write_file("metrics.prom", exposition).string();
    return kelvix::test::run_child({"/bin/sh", "-c", "promtool check metrics < \"$0\"", file}, {}, 30);
}

inline bool clean(const child_result& lint)
{
    return lint.exited && lint.exit_code == 0 && lint.output.empty();
}

// Parses `exposition` as OpenMetrics; exits 0 with one line per family,
// "NAME TYPE UNIT SAMPLES" (UNIT "-" when there is none), or fails saying
// why. Debian's python3, where the package installs the parser.
inline child_result openmetrics_parse(const std::string& exposition)
{
    static const char* const script =
        "import sys\n"
        "from prometheus_client.openmetrics.parser import text_string_to_metric_families\n"
        "for f in text_string_to_metric_families(sys.stdin.read()):\n"
        "    print(f.name, f.type, f.unit or '-', len(f.samples))\n";
    scratch_folder folder{"openmetrics"};
    const std::string file = folder.write_file("metrics.om", exposition).string();
    return kelvix::test::run_child({"/bin/sh", "-c", "/usr/bin/python3 -c \"$1\" < \"$0\"", file, script}, {}, 30);
}

} // namespace kelvix::host::test
