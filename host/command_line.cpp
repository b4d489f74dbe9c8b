#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include <getopt.h>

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

    // Long-only options get values above any character, so that an unknown
    // short option is never taken for one of them.
    enum : int { plugin_option = 256, interface_option, watch_option, count_option, timeout_option, version_option };
    struct value_option {
        int key;
        const char* name;
        const char* expected; // shown when the value is missing or rejected
        std::function<bool(const std::string&)> accept;
    };
    const value_option value_options[] = {
        {plugin_option, "plugin", "a path",
         [&](const std::string& v) { options.plugin_path = v; return !v.empty(); }},
        {interface_option, "interface", "a source name",
         [&](const std::string& v) { options.interface_name = v; return true; }},
        {watch_option, "watch", "a number of seconds above 0",
         [&](const std::string& v) {
             options.watch_seconds = parse_seconds(v);
             return options.watch_seconds.has_value();
         }},
        {count_option, "count", "a whole number above 0",
         [&](const std::string& v) {
             options.count = parse_count(v);
             return options.count.has_value();
         }},
        {timeout_option, "timeout", "a number of seconds above 0", [&](const std::string& v) {
             const auto seconds = parse_seconds(v);
             if (seconds) options.timeout_seconds = *seconds;
             return seconds.has_value();
         }},
    };
    struct flag_option {
        int key;
        const char* name;
        bool* flag;
    };
    const flag_option flag_options[] = {
        {'h', "help", &options.show_help},
        {version_option, "version", &options.show_version},
        {'j', "json", &options.json},
        {'f', "fahrenheit", &options.fahrenheit},
    };

    std::vector<option> table;
    for (const value_option& o : value_options) table.push_back({o.name, required_argument, nullptr, o.key});
    for (const flag_option& o : flag_options) table.push_back({o.name, no_argument, nullptr, o.key});
    table.push_back({nullptr, 0, nullptr, 0});
    const auto long_name = [&](int key) {
        for (const option& o : table)
            if (o.name && o.val == key) return std::string("--") + o.name;
        return std::string();
    };

    // getopt_long wants a writable argv; it may reorder the pointers, never
    // the strings. "+": stop at the first non-option; ":": report a missing
    // value as ':' rather than printing anything itself.
    std::vector<std::string> words{"kelvix-host"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    opterr = 0;
    optind = 0; // a fresh scan, whatever an earlier one left behind

    for (int key; (key = getopt_long(argc, argv.data(), "+:hjf", table.data(), nullptr)) != -1;) {
        if (key == ':') {
            for (const value_option& o : value_options)
                if (o.key == optopt) result.error = "option --" + std::string(o.name) + " needs " + o.expected;
            return result;
        }
        if (key == '?') {
            const std::string name = long_name(optopt);
            if (optopt != 0 && !name.empty()) {
                result.error = "option " + name + " takes no value";
            } else if (optopt != 0) {
                result.error = std::string("unknown option -") + static_cast<char>(optopt);
            } else {
                result.error = "unknown option " + std::string(argv[optind - 1]);
            }
            return result;
        }
        for (const flag_option& o : flag_options)
            if (o.key == key) *o.flag = true;
        for (const value_option& o : value_options) {
            if (o.key != key) continue;
            const std::string value = optarg;
            if (!o.accept(value)) {
                result.error = "option --" + std::string(o.name) + " needs " + o.expected + ", not '" + value + "'";
                return result;
            }
        }
    }
    if (optind < argc) result.error = "unexpected argument '" + std::string(argv[optind]) + "'";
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
               "  -j, --json          one JSON object per reading per line\n"
               "  -f, --fahrenheit    show temperatures in degrees Fahrenheit\n"
               "  --version           show the versions of kelvix-host and of the plugin\n"
               "  -h, --help          show this help\n"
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
