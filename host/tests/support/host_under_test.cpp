/*
 * Runs the host program built with these tests and parses its output as one JSON value per line.
 */
#include "host_under_test.h"

#include <gtest/gtest.h>

namespace kelvix::host::test {

const char* host_executable()
{
    return KELVIX_HOST_EXE;
}

child_result run_host(const scratch_folder& folder, const std::vector<std::string>& arguments, child_options options)
{
    // Unless the caller chose a folder, the host runs in the scratch folder, so relative paths
    // resolve there.
    if (options.working_directory.empty())
        options.working_directory = folder.path().string();
    std::vector<std::string> argv{KELVIX_HOST_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return kelvix::test::run_child(argv, options);
}

std::vector<nlohmann::json> json_lines(const child_result& run)
{
    std::vector<nlohmann::json> values;
    for (const std::string& line : run.out_lines()) {
        nlohmann::json value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        // EXPECT does not stop the loop: a bad line is reported and still adds a discarded value,
        // so indexes keep matching output lines.
        EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line << "\n" << run.describe();
        values.push_back(std::move(value));
    }
    return values;
}

} // namespace kelvix::host::test
