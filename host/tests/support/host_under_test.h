// Runs the built kelvix-host the way the tests need it, each run in a fresh
// scratch folder, and reads its JSON lines.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_process.h"
#include "scratch_folder.h"

namespace kelvix::host::test {

// Runs kelvix-host (KELVIX_HOST_EXE) with `options`, in `folder` unless the
// options name a working directory.
host_process_result run_host(const scratch_folder& folder, host_process_options options);

// Parses every line of standard output as one JSON value; a line that is not
// JSON fails the calling test.
std::vector<nlohmann::json> json_lines(const host_process_result& run);

} // namespace kelvix::host::test
