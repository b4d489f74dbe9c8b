// Runs the built kelvix-host the way the tests need it, each run in a fresh
// scratch folder, and reads its JSON lines.
#pragma once

#include "child_process.h"
#include "scratch_folder.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvix::host::test {

using kelvix::test::child_options;
using kelvix::test::child_result;
using kelvix::test::environment;
using kelvix::test::scratch_folder;

// Runs kelvix-host (KELVIX_HOST_EXE) with `arguments` (after the program
// name), in `folder` unless the options name a working directory.
child_result run_host(const scratch_folder& folder, const std::vector<std::string>& arguments,
                      child_options options = {});

// The built kelvix-host, for tests that start it themselves.
const char* host_executable();

// Parses every line of standard output as one JSON value; a line that is not
// JSON fails the calling test.
std::vector<nlohmann::json> json_lines(const child_result& run);

} // namespace kelvix::host::test
