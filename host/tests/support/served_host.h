// A kelvix-host --serve on the real module with the stand-in sources, on a
// loopback port picked free, stopped at the end; and what its answers must
// look like.
#pragma once

#include "support/fake_sources.h"
#include "support/host_under_test.h"
#include "support/http_probe.h"

#include <signal.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace kelvix::host::test {

using kelvix::test::child_process;

inline const std::string two_cores_and_a_gpu =
    "coretemp_result 1\ncoretemp_cpus 1\ncoretemp_cores 2\ncoretemp_fahrenheit 0\n"
    "coretemp_temps 40 41.5\ncoretemp_loads 10 20\nnvsdk_result 1\nnvsdk_values 55\n";

inline bool has_a_reading(const std::string& body)
{
    return body.find("\"sensors\"") != std::string::npos;
}

// A kelvix-host serving on a free loopback port, stopped at the end.
class served_host {
public:
    // `extra` is set in its environment besides the stand-ins' script.
    explicit served_host(const std::string& script, std::vector<std::string> arguments = {},
                         const environment& extra = {})
        : port_(free_port())
    {
        std::vector<std::string> argv{host_executable(), "--serve", "127.0.0.1:" + std::to_string(port_)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        child_options options;
        options.variables = with_fake_script(folder_, script);
        options.variables.insert(options.variables.end(), extra.begin(), extra.end());
        options.working_directory = folder_.path().string();
        process_.reset(new child_process(argv, options));
    }

    int port() const { return port_; }
    // Waits for the first round of readings.
    bool ready() { return wait_for_answer(port_, "/readings.json", 15, has_a_reading); }
    // SIGTERM, then a wait of at most `timeout_seconds` for its end.
    child_result stop(int timeout_seconds = 15)
    {
        process_->send(SIGTERM);
        return process_->wait(timeout_seconds);
    }

private:
    scratch_folder folder_;
    int port_;
    std::unique_ptr<child_process> process_;
};

// Every line of an exposition is a comment or "name{labels} value".
inline bool well_formed_exposition(const std::string& body)
{
    static const std::regex sample(R"re([a-z_]+(\{[^}]*\})? (-?[0-9.e+-]+|NaN|[+-]Inf))re");
    if (body.empty() || body.back() != '\n')
        return false;
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t end = body.find('\n', start);
        const std::string line = body.substr(start, end - start);
        if (line.empty() || (line[0] != '#' && !std::regex_match(line, sample)))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace kelvix::host::test
