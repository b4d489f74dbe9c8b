#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "exit_codes.h"

namespace kelvix::host {
namespace {

// Longest accepted pause or wait, in seconds: beyond this a typo is likelier
// than intent, and milliseconds still fit 32 bits.
constexpr double longest_seconds = 86400.0;

std::optional<double> parse_seconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    if (value <= 0.0 || value > longest_seconds) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_count(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

command_line parse_command_line(const std::vector<std::string>& arguments) {
    command_line result;
    host_options& options = result.options;

    using value_handler = std::function<bool(const std::string&)>;
    struct value_option {
        const char* name;
        const char* expected; // shown when the value is rejected
        value_handler accept;
    };
    const value_option value_options[] = {
        {"--plugin", "a path",
         [&](const std::string& v) { options.plugin_path = v; return !v.empty(); }},
        {"--interface", "a source name",
         [&](const std::string& v) { options.interface_name = v; return true; }},
        {"--watch", "a number of seconds above 0",
         [&](const std::string& v) {
             options.watch_seconds = parse_seconds(v);
             return options.watch_seconds.has_value();
         }},
        {"--count", "a whole number above 0",
         [&](const std::string& v) {
             options.count = parse_count(v);
             return options.count.has_value();
         }},
        {"--timeout", "a number of seconds above 0", [&](const std::string& v) {
             const auto seconds = parse_seconds(v);
             if (seconds) options.timeout_seconds = *seconds;
             return seconds.has_value();
         }},
    };
    struct flag_option {
        const char* name;
        bool* flag;
    };
    const flag_option flag_options[] = {
        {"--help", &options.show_help}, {"-h", &options.show_help},
        {"--version", &options.show_version}, {"--json", &options.json},
        {"--fahrenheit", &options.fahrenheit},
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "--name=value" and "--name value" are the same.
        const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
        const std::string name = argument.substr(0, equals);

        bool known = false;
        for (const flag_option& flag : flag_options) {
            if (name != flag.name) continue;
            known = true;
            if (equals != std::string::npos) {
                result.error = "option " + name + " takes no value";
                return result;
            }
            *flag.flag = true;
        }
        for (const value_option& option : value_options) {
            if (name != option.name) continue;
            known = true;
            std::string value;
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                result.error = "option " + name + " needs " + option.expected;
                return result;
            }
            if (!option.accept(value)) {
                result.error = "option " + name + " needs " + option.expected + ", not '" + value + "'";
                return result;
            }
        }
        if (!known) {
            result.error = argument.rfind("-", 0) == 0 ? "unknown option " + argument
                                                       : "unexpected argument '" + argument + "'";
            return result;
        }
    }
    return result;
}

std::string usage_text() {
    return std::string(
               "Usage: kelvix-host [OPTION]...\n"
               "Load the kelvix plugin, ask it for temperatures and show them.\n"
               "\n"
               "  --plugin PATH       the kelvix module to load (default: the one installed\n"
               "                      beside kelvix-host, ../lib/kelvix/)\n"
               "  --interface NAME    source to read: speedfan, coretemp, nvgpu or generic\n"
               "                      (default: the plugin's own default)\n"
               "  --watch SECONDS     keep taking readings at this interval until Ctrl-C\n"
               "  --count N           take N readings, then stop\n"
               "  --timeout SECONDS   how long to wait for each reading (default 5)\n"
               "  --json              one JSON object per reading per line\n"
               "  --fahrenheit        show temperatures in degrees Fahrenheit\n"
               "  --version           show the versions of kelvix-host and of the plugin\n"
               "  -h, --help          show this help\n"
               "\n"
               "Where the source describes its sensors (the Linux providers and\n"
               "kelvix-sfpublish do), the table adds which sensor of the machine each\n"
               "entry is (\"nct6798 AUXTIN3\", \"coretemp Core 8\") and its limits, then\n"
               "the sensors described beside the entries (\"also\": a CPU package) and how\n"
               "many of the machine's sensors the reading does not hold; --json adds\n"
               "\"chip\", \"label\", \"device\", \"max\" and \"crit\" to each sensor, and\n"
               "\"extra\" and \"not_shown\" to the reading. The plugin's names stay the keys.\n"
               "\n"
               "Exit status:\n") +
           "  " + std::to_string(exit_readings_delivered) + "  readings delivered\n" +
           "  " + std::to_string(exit_source_unreadable) +
           "  the source could not be read, the interface is unknown, or no reading came\n" +
           "  " + std::to_string(exit_usage_error) + "  usage error\n" +
           "  " + std::to_string(exit_module_unusable) +
           "  the module could not be loaded (no module file, or a library it needs is\n"
           "     missing) or refused the handshake\n" +
           "  " + std::to_string(exit_output_failed) +
           "  standard output is closed or the readings could not be written to it\n" +
           "Ctrl-C or SIGTERM stops the readings (exit 0 if all so far were delivered,\n"
           "else 1); before the module is loaded, or a second time, it ends kelvix-host\n"
           "at once. SIGPIPE ends it when the reader of its output goes away.\n";
}

} // namespace kelvix::host
