// kelvix-host's command line: what the user asked for, or why it is wrong.
#pragma once

#include "exposition_format.h"
#include "listen_address.h"
#include "threshold_range.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvix::host {

// A --check threshold: a temperature, or each sensor's own limit.
enum class own_limit { none, max, crit };

struct host_options {
    bool show_help = false;
    bool show_version = false;
    std::string plugin_path;                   // empty: the module installed beside kelvix-host
    std::optional<std::string> interface_name; // unset: the plugin's own default
    std::optional<double> watch_seconds;       // unset: no pause between readings
    std::optional<std::uint32_t> count;        // unset: one reading, or forever with --watch
    double timeout_seconds = 5.0;              // per reading
    bool json = false;
    bool fahrenheit = false;
    std::optional<exposition_format> exposition; // --format prometheus or openmetrics
    std::optional<listen_address> serve_address; // --serve [ADDRESS:]PORT, parsed
    std::optional<std::string> web_config;       // --web-config: TLS and basic auth for --serve
    std::vector<std::string> allowed_hosts;      // --allow-host: further names a request's Host may give
    double interval_seconds = 1.0;               // between the server's readings
    bool check = false;                          // --check: one status line, monitoring-plugin exit codes
    std::optional<threshold_range> warn_range;   // --warn, in the unit shown
    std::optional<threshold_range> crit_range;   // --crit
    own_limit warn_limit = own_limit::none;      // --warn max|crit: each sensor's own limit
    own_limit crit_limit = own_limit::none;      // --crit max|crit
    std::optional<double> fan_min_rpm;           // --fan-min: a fan slower than this is CRITICAL
    bool ignore_alarms = false;                  // --ignore-alarms: the chip's alarms do not make it CRITICAL
    std::vector<std::string> only;               // --only PATTERN: show these sensors alone
    std::vector<std::string> skip;               // --skip PATTERN: leave these out
};

struct command_line {
    // When the arguments are not valid, what could still be told of them:
    // `check` is set if --check (or an abbreviation of it) was among them.
    host_options options;
    std::string error; // empty when the arguments are valid; the first fault

    bool valid() const { return error.empty(); }
};

// `arguments` excludes the program name.
command_line parse_command_line(const std::vector<std::string>& arguments);

// The --help text.
std::string usage_text();

} // namespace kelvix::host
