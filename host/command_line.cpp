/*
 * Turns the words of the command line into a set of options plus at most one error message, and
 * builds the help text. Two tables, one for options with a value and one for flags, feed
 * getopt_long and also drive what happens for each key it returns, so an option is declared in one
 * place. Small parsers check single values as they are met; combinations are checked once the scan
 * is over, because options may come in any order. The first fault is kept and the scan goes on, so
 * the options are filled in as far as possible even beside an error.
 */
#include "command_line.h"

#include "exit_codes.h"
#include "listen_address.h"
#include "plugin_sources.h"

#include "kelvix_contracts/decimal_text.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace kelvix::host {
namespace {

// Longest accepted pause or wait, in seconds: beyond this a typo is likelier
// than intent, and milliseconds still fit 32 bits.
constexpr double longest_seconds = 86400.0;

// Gives the seconds in the text, or nothing when it is no decimal or out of range. Both ends of
// the range are accepted, except that zero is refused whatever `shortest` is: with the default,
// 0.001 and 86400 pass while 0 and 86401 do not.
std::optional<double> parse_seconds(const std::string& text, double shortest = 0.0)
{
    const std::optional<double> value = contracts::parse_decimal(text);
    if (!value || *value <= 0.0 || *value < shortest || *value > longest_seconds)
        return std::nullopt;
    return value;
}

// A pause between rounds (--watch, --interval): none so short that reading
// the plugin becomes a busy loop.
constexpr double shortest_interval_seconds = 0.01;
// Narrows parse_seconds to pauses: 0.01 passes, 0.009 is refused. A timeout goes to parse_seconds
// directly, since a short wait does not make a loop spin.
std::optional<double> parse_interval(const std::string& text)
{
    return parse_seconds(text, shortest_interval_seconds);
}

// Reads a whole number from 1 to 4294967295, in decimal digits alone. Nothing is returned for
// zero, signs, spaces, trailing characters or a number too large.
std::optional<std::uint32_t> parse_count(const std::string& text)
{
    // strtoull skips leading spaces and takes a sign, wrapping negative numbers round:
    // "-18446744073709551615" would come out as 1. Asking for a digit first shuts both out, and
    // the empty text too.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    char* end = nullptr;
    // strtoull sets errno when the number overflows but does not clear it on success, so a value
    // left by an earlier call would make a good number look bad.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // The end pointer must have reached the terminator, or "12x" would pass as 12.
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    // This check comes before the narrowing cast: without it 4294967296 would turn into 0.
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// A DNS name as a Host header gives it: labels of letters, digits and '-'.
bool is_host_name(const std::string& text)
{
    // 253 characters is the longest a DNS name can be when written out. A dot at either end would
    // mean an empty label, so the fully qualified form "example.com." is refused as well.
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.')
        return false;
    char previous = '.';
    for (const char c : text) {
        // The cast matters: isalnum is undefined for negative values, which a plain char can hold
        // for bytes above 127.
        const bool label_char = std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        // A dot is accepted only after something other than a dot, so "a.b" passes and "a..b" does
        // not. A name with a port, "a:80", fails on the colon.
        if (!label_char && !(c == '.' && previous != '.'))
            return false;
        previous = c;
    }
    return true;
}

// Options that make no sense together, or one without the other.
std::string conflict(const host_options& options)
{
    // The checks run in order and the first that applies gives the message. "--format table" sets
    // neither json nor exposition, so it passes here and beside --check.
    if (options.serve_address &&
        (options.check || options.watch_seconds || options.count || options.json || options.exposition))
        return "--serve takes no --check, --watch, --count or --format";
    if (options.web_config && !options.serve_address)
        return "--web-config goes with --serve";
    if (!options.allowed_hosts.empty() && !options.serve_address)
        return "--allow-host goes with --serve";
    if (options.check && (options.watch_seconds || options.count || options.json || options.exposition))
        return "--check takes no --watch, --count or --format";
    // --count is not refused with these formats, and neither is --watch with JSON.
    if (options.exposition && options.watch_seconds)
        return *options.exposition == exposition_format::openmetrics ? "--format openmetrics takes no --watch"
                                                                     : "--format prometheus takes no --watch";
    // A threshold counts as given in either form, a range or each sensor's own limit; the parser
    // leaves at most one of the two set for each option.
    const bool warn = options.warn_range || options.warn_limit != own_limit::none;
    const bool crit = options.crit_range || options.crit_limit != own_limit::none;
    if ((warn || crit) && !options.check)
        return "--warn and --crit go with --check";
    if (options.fan_min_rpm && !options.check)
        return "--fan-min goes with --check";
    if (options.ignore_alarms && !options.check)
        return "--ignore-alarms goes with --check";
    // --ignore-alarms alone is not enough for --check, as it sets no threshold.
    if (options.check && !warn && !crit && !options.fan_min_rpm)
        return "--check needs --warn, --crit or --fan-min";
    // Only two explicit ranges can be compared here. The "max" and "crit" limits belong to the
    // single sensors and are not known until a reading is there.
    if (options.warn_range && options.crit_range) {
        // Every temperature that is CRITICAL must be a WARNING one too: for
        // plain upper thresholds, --crit not below --warn.
        if (const auto value = critical_but_not_warning(*options.warn_range, *options.crit_range))
            return "--crit " + range_text(*options.crit_range) + " alerts at " + decimal_text(*value) +
                   ", where --warn " + range_text(*options.warn_range) +
                   " does not: every CRITICAL temperature must be a WARNING one too";
    }
    return {};
}

} // namespace

// Takes the arguments without the program name. Faults come back in the result's error, and
// nothing is printed. getopt_long keeps its position in global variables, so two calls must not
// run at the same time.
command_line parse_command_line(const std::vector<std::string>& arguments)
{
    command_line result;
    host_options& options = result.options;

    // Long-only options get values above any character, so that an unknown
    // short option is never taken for one of them.
    enum : int {
        plugin_option = 256,
        interface_option,
        watch_option,
        count_option,
        timeout_option,
        version_option,
        format_option,
        serve_option,
        web_config_option,
        allow_host_option,
        interval_option,
        warn_option,
        crit_option,
        check_option,
        ignore_alarms_option,
        fan_min_option,
        only_option,
        skip_option
    };
    // --warn and --crit: a temperature, or "max"/"crit" for each sensor's own.
    const auto threshold = [](const std::string& v, std::optional<threshold_range>& range, own_limit& limit) {
        // Clearing the range and setting the limit anew lets the last use win: after "--warn 80
        // --warn max" the range is empty and only the limit counts.
        range.reset();
        limit = v == "max" ? own_limit::max : v == "crit" ? own_limit::crit : own_limit::none;
        if (limit != own_limit::none)
            return true;
        range = parse_threshold_range(v);
        return range.has_value();
    };
    const char* const threshold_expected =
        "a temperature range (N, N:, ~:N, N:M or @N:M, in decimals, start not above end), max or crit";
    struct value_option {
        int key;
        const char* name;
        const char* expected; // shown when the value is missing or rejected
        std::function<bool(const std::string&)> accept;
    };
    // The accept functions write straight into `options` through references, so they are usable
    // only during this call. Each returns whether the value was good; some store it even when it
    // was not, and the error is then what tells. A repeated option replaces its earlier value,
    // except for --allow-host, --only and --skip, which collect.
    const value_option value_options[] = {
        {plugin_option, "plugin", "a path",
         [&](const std::string& v) {
             options.plugin_path = v;
             return !v.empty();
         }},
        {interface_option, "interface", "a source name",
         [&](const std::string& v) {
             // Any name is accepted here; an unknown interface has its own place among the exit
             // statuses and is not a usage error.
             options.interface_name = v;
             return true;
         }},
        {watch_option, "watch", "a number of seconds, at least 0.01",
         [&](const std::string& v) {
             options.watch_seconds = parse_interval(v);
             return options.watch_seconds.has_value();
         }},
        {count_option, "count", "a whole number above 0",
         [&](const std::string& v) {
             options.count = parse_count(v);
             return options.count.has_value();
         }},
        {timeout_option, "timeout", "a number of seconds above 0",
         [&](const std::string& v) {
             const auto seconds = parse_seconds(v);
             // The timeout is a plain number with a default, not an optional, so a rejected value
             // must leave it untouched. --interval works the same way.
             if (seconds)
                 options.timeout_seconds = *seconds;
             return seconds.has_value();
         }},
        {format_option, "format", "table, json, prometheus or openmetrics",
         [&](const std::string& v) {
             // Both settings are written each time so that a later --format undoes an earlier
             // choice: "--json --format table" ends as a table.
             options.json = v == "json";
             options.exposition.reset();
             if (v == "prometheus")
                 options.exposition = exposition_format::prometheus_text;
             if (v == "openmetrics")
                 options.exposition = exposition_format::openmetrics;
             return v == "table" || options.json || options.exposition;
         }},
        {serve_option, "serve", "PORT or ADDRESS:PORT (a port from 0 to 65535; [ADDRESS] for IPv6)",
         [&](const std::string& v) {
             options.serve_address = parse_listen_address(v);
             return options.serve_address.has_value();
         }},
        {web_config_option, "web-config", "a file",
         [&](const std::string& v) {
             options.web_config = v;
             return !v.empty();
         }},
        {allow_host_option, "allow-host", "a host name (letters, digits, '-' and '.')",
         [&](const std::string& v) {
             options.allowed_hosts.push_back(v);
             return is_host_name(v);
         }},
        {interval_option, "interval", "a number of seconds, at least 0.01",
         [&](const std::string& v) {
             const auto seconds = parse_interval(v);
             if (seconds)
                 options.interval_seconds = *seconds;
             return seconds.has_value();
         }},
        {warn_option, "warn", threshold_expected,
         [&](const std::string& v) { return threshold(v, options.warn_range, options.warn_limit); }},
        {crit_option, "crit", threshold_expected,
         [&](const std::string& v) { return threshold(v, options.crit_range, options.crit_limit); }},
        {fan_min_option, "fan-min", "a speed in RPM (a decimal, 0 or above)",
         [&](const std::string& v) {
             // A plain number is the range 0..N: its end is the speed.
             const auto range = parse_threshold_range(v);
             // "400:500" is a good range too, and its end would pass for a speed of 500; looking
             // for the range characters keeps such forms out. "500" gives the range 0..500 and so
             // a minimum of 500.
             if (range && v.find_first_of("@~:") == std::string::npos)
                 options.fan_min_rpm = range->end;
             else
                 options.fan_min_rpm.reset();
             return options.fan_min_rpm.has_value();
         }},
        {only_option, "only", "a pattern (CHIP or CHIP:LABEL)",
         [&](const std::string& v) {
             options.only.push_back(v);
             return !v.empty();
         }},
        {skip_option, "skip", "a pattern (CHIP or CHIP:LABEL)",
         [&](const std::string& v) {
             options.skip.push_back(v);
             return !v.empty();
         }},
    };
    // Flags are only ever switched on, through a pointer into `options`. The key is the short
    // letter where there is one, so -j and --json arrive as the same key.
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
        {check_option, "check", &options.check},
        {ignore_alarms_option, "ignore-alarms", &options.ignore_alarms},
    };

    // The null third field makes getopt_long return the key itself instead of storing it
    // somewhere. The table borrows the names, which are string literals.
    std::vector<option> table;
    for (const value_option& o : value_options)
        table.push_back({o.name, required_argument, nullptr, o.key});
    for (const flag_option& o : flag_options)
        table.push_back({o.name, no_argument, nullptr, o.key});
    // getopt_long finds the end of the table by this all-zero entry, so it must stay last.
    table.push_back({nullptr, 0, nullptr, 0});
    // Finds the long spelling of a key, or an empty string for one that is not in the table. The
    // test for a null name keeps key 0 from matching the closing entry.
    const auto long_name = [&](int key) {
        for (const option& o : table)
            if (o.name && o.val == key)
                return std::string("--") + o.name;
        return std::string();
    };

    // getopt_long wants a writable argv; it may reorder the pointers, never
    // the strings. "+": stop at the first non-option; ":": report a missing
    // value as ':' rather than printing anything itself.
    std::vector<std::string> words{"kelvix-host"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into `words`, which must not grow or change from here on; optarg will
    // point there too.
    for (std::string& word : words)
        argv.push_back(word.data());
    // The closing null is expected of an argv but is not counted in argc.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    opterr = 0;
    optind = 0; // a fresh scan, whatever an earlier one left behind

    // After a fault the scan goes on, the fault kept: whether --check was
    // asked for decides how the fault is reported.
    const auto fail = [&](std::string error) {
        if (result.error.empty())
            result.error = std::move(error);
    };
    for (;;) {
        // Remembers where this step starts, to tell afterwards whether a "--" was consumed. The
        // scan begins with optind at 0, but the first word to look at is number 1.
        const int word = optind < 1 ? 1 : optind;
        const int key = getopt_long(argc, argv.data(), "+:hjf", table.data(), nullptr);
        // -1 means the end of the words or a stop at a word that is no option; optind tells which.
        if (key == -1) {
            if (optind >= argc)
                break;
            // After "--" nothing is an option.
            if (optind == word + 1 && std::string(argv[word]) == "--") {
                fail("unexpected argument '" + std::string(argv[optind]) + "'");
                break;
            }
            // A stray word: the options after it still say what was meant.
            fail("unexpected argument '" + std::string(argv[optind]) + "'");
            // getopt_long does not move past the stray word by itself, so without this step the
            // loop would stop at it forever.
            ++optind;
            continue;
        }
        // "--check=x" still names --check.
        if ((key == ':' || key == '?') && optopt == check_option)
            options.check = true;
        if (key == ':') {
            // A missing value is reported with the option's key in optopt, so "--count" as the
            // last word gives "option --count needs a whole number above 0".
            for (const value_option& o : value_options)
                if (o.key == optopt)
                    fail("option --" + std::string(o.name) + " needs " + o.expected);
            // MinGW's getopt_long reports a value given to a flag this way.
            for (const flag_option& o : flag_options)
                if (o.key == optopt)
                    fail("option --" + std::string(o.name) + " takes no value");
            continue;
        }
        if (key == '?') {
            // '?' covers three cases, told apart by optopt: a known key is a flag that was given a
            // value ("--json=x"), another character is an unknown short option, and 0 is a long
            // name that could not be matched.
            const std::string name = long_name(optopt);
            if (optopt != 0 && !name.empty()) {
                fail("option " + name + " takes no value");
            } else if (optopt != 0) {
                fail(std::string("unknown option -") + static_cast<char>(optopt));
            } else {
                // optind has already moved past the word, so the one before it is at fault. A
                // prefix that fits several options lands here too: "--in" could be --interface or
                // --interval.
                fail("unknown option " + std::string(argv[optind - 1]));
            }
            continue;
        }
        // Keys are unique across both tables, so one of the two loops finds a match and the other
        // does nothing.
        for (const flag_option& o : flag_options)
            if (o.key == key)
                *o.flag = true;
        for (const value_option& o : value_options) {
            if (o.key != key)
                continue;
            // optarg is set here, as these options are declared with a required value. "--plugin="
            // gives an empty text, not a missing value, and is left to the accept function to
            // refuse.
            const std::string value = optarg;
            if (!o.accept(value))
                fail("option --" + std::string(o.name) + " needs " + o.expected + ", not '" + value + "'");
        }
    }
    // Combinations are judged only if nothing failed before. A rejected value can leave its option
    // unset: after a bad --serve address, a correct --web-config would otherwise be blamed for
    // lacking --serve.
    if (result.valid())
        result.error = conflict(options);
    return result;
}

// Source names and exit statuses are put in from their own definitions and follow them. The
// defaults and limits in the text are written out by hand, so changing one in the code means
// changing it here as well.
std::string usage_text()
{
    // Starting from a std::string makes each + join text; two bare literals cannot be added. The
    // module directory macro must expand to a string literal, since it is joined to its neighbours
    // at compile time.
    return std::string("Usage: kelvix-host [OPTION]...\n"
                       "Load the kelvix plugin, ask it for temperatures and show them.\n"
                       "\n"
                       "  --plugin PATH       the kelvix module to load (default: the one installed\n"
                       "                      with kelvix-host, ../" KELVIX_MODULE_DIR_BELOW_PREFIX "/)\n"
                       "  --interface NAME    source to read: ") +
           source_names_text() + "\n" +
           std::string("                      (default: the plugin's own default)\n"
                       "  --watch SECONDS     keep taking readings at this interval until Ctrl-C\n"
                       "  --count N           take N readings, then stop\n"
                       "  --timeout SECONDS   how long to wait for each reading (default 5)\n"
                       "  -j, --json          one JSON object per reading per line\n"
                       "  -f, --fahrenheit    show temperatures in degrees Fahrenheit\n"
                       "  --format FORMAT     output: table, json, prometheus or openmetrics; table\n"
                       "                      is the default, json is --json; prometheus and\n"
                       "                      openmetrics print one reading of every source (or\n"
                       "                      the one chosen) in the Prometheus text format 0.0.4\n"
                       "                      or in OpenMetrics 1.0\n"
                       "  --serve [ADDRESS:]PORT\n"
                       "                      serve /metrics, /readings.json and a live page at /\n"
                       "                      (ADDRESS defaults to 127.0.0.1) until Ctrl-C\n"
                       "  --web-config FILE   --serve: TLS and basic authentication as FILE says, a\n"
                       "                      Prometheus exporter web configuration (YAML)\n"
                       "  --allow-host NAME   --serve: answer requests whose Host is NAME too (a DNS\n"
                       "                      alias of this machine; again for more names)\n"
                       "  --interval SECONDS  time between the server's readings (default 1)\n"
                       "  --check             one status line with performance data; exit 0 ok,\n"
                       "                      1 warning, 2 critical, 3 unknown (monitoring plugins)\n"
                       "  --warn RANGE        --check: warning outside RANGE, in the monitoring\n"
                       "                      plugins' form: N (0..N, so below 0 too), N: (N and\n"
                       "                      above), ~:N (N and below), N:M; @RANGE warns inside\n"
                       "                      it. 'max' or 'crit': above each sensor's own limit\n"
                       "                      (sensors without that limit are not judged by it)\n"
                       "  --crit RANGE        --check: critical outside RANGE (or 'max', 'crit' as\n"
                       "                      for --warn); every temperature it makes CRITICAL\n"
                       "                      must be one --warn warns at\n"
                       "  --fan-min RPM       --check: a fan slower than RPM is CRITICAL\n"
                       "  --ignore-alarms     --check: an alarm the chip raises is not CRITICAL\n"
                       "  --only PATTERN      show only sensors matching PATTERN: CHIP or CHIP:LABEL,\n"
                       "                      shell wildcards allowed (\"coretemp:Core*\"); a sensor\n"
                       "                      the source does not describe matches SOURCE:NAME\n"
                       "                      (\"coretemp:core 1\"); may be repeated\n"
                       "  --skip PATTERN      leave out sensors matching PATTERN; may be repeated.\n"
                       "                      A pattern that matches no sensor is a usage error\n"
                       "  --version           show the versions of kelvix-host and of the plugin\n"
                       "  -h, --help          show this help\n"
                       "\n"
                       "Where the source describes its sensors (the Linux providers and\n"
                       "kelvix-sfpublish do), the table adds which sensor of the machine each\n"
                       "entry is (\"nct6798 AUXTIN3\", \"coretemp Core 8\") and its limits, then\n"
                       "the sensors described beside the entries (\"also\": a CPU package) and how\n"
                       "many of the machine's sensors the reading does not hold; --json adds\n"
                       "\"sensor\" (the machine's name), \"chip\", \"label\", \"device\", \"channel\",\n"
                       "\"max\", \"crit\" and \"alarm\" to each sensor, and \"extra\", \"not_in_reading\"\n"
                       "(with each one's \"reason\": full or excluded) and \"not_shown\" to the\n"
                       "reading. The plugin's names stay the keys. The metrics, --check and the\n"
                       "live page show every such sensor, by the machine's name (the plugin's in\n"
                       "the metrics' plugin_sensor label); those the reading does not hold have\n"
                       "an empty index and in_reading=\"false\". --check judges each physical\n"
                       "sensor once, however many sources reach it.\n"
                       "An alarm the chip raises (tempN_max_alarm and the like) is shown in the\n"
                       "table, --json (\"alarm\"), the metrics (kelvix_temperature_alarm) and the\n"
                       "live page, and makes --check CRITICAL unless --ignore-alarms is given.\n"
                       "\n"
                       "Exit status:\n") +
           "  " + std::to_string(exit_readings_delivered) + "  readings delivered\n" + "  " +
           std::to_string(exit_source_unreadable) +
           "  the source could not be read, the interface is unknown, or no reading came\n" + "  " +
           std::to_string(exit_usage_error) +
           "  usage error, --serve cannot listen on its address, or the --web-config\n"
           "     file is unusable\n" +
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
