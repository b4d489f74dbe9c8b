// kelvix-host: loads the kelvix plugin, asks it for temperatures and shows
// them. Also the reference for driving the plugin from a host of one's own.
#include "check_mode.h"
#include "command_line.h"
#include "description_source.h"
#include "exit_codes.h"
#include "host_callbacks.h"
#include "host_system.h"
#include "module_location.h"
#include "openmetrics.h"
#include "output_format.h"
#include "pacing.h"
#include "plugin_session.h"
#include "plugin_sources.h"
#include "private_working_directory.h"
#include "reading_json.h"
#include "reading_round.h"
#include "record_readings.h"
#include "sensor_identity.h"
#include "sensor_patterns.h"
#include "serve/serve_mode.h"
#include "source_diagnosis.h"
#include "source_state_log.h"

#include "kelvix_contracts/display_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace kelvix::host {
namespace {

// Messages quote outside text (paths, the loader's reasons, source names).
void complain(const std::string& text)
{
    std::fprintf(stderr, "kelvix-host: %s\n", display::terminal_safe(text).c_str());
}

// Writes `text` to standard output now; false (with a message) when it did
// not get there: closed, a full disk, a reader that went away.
bool show(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0)
        return true;
    complain(std::string("cannot write to standard output: ") + std::strerror(errno));
    return false;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The path and the module's revision text are shown as outside text.
bool show_versions(const plugin_session& session, const std::string& path)
{
    const plugin_info& info = session.info();
    const std::string shown_path = display::terminal_safe(path);
    const std::string revision = info.revision ? display::terminal_safe(info.revision) : "(none)";
    char plugin_line[512];
    std::snprintf(plugin_line, sizeof plugin_line, "plugin %s: version_a %d.%d.%d, version_b %d.%d.%d, revision %s\n",
                  shown_path.c_str(), static_cast<int>(info.version_a[0]), static_cast<int>(info.version_a[1]),
                  static_cast<int>(info.version_a[2]), static_cast<int>(info.version_b[0]),
                  static_cast<int>(info.version_b[1]), static_cast<int>(info.version_b[2]), revision.c_str());
    return show(std::string("kelvix-host ") + KELVIX_HOST_VERSION + "\n" + plugin_line);
}

std::string no_match(const std::string& pattern)
{
    return "no sensor matches the pattern '" + display::terminal_safe(pattern) + "'";
}

// Flushed at once: readings are watched live, also through a pipe.
bool show_reading(const reading_report& reading, const host_options& options, bool first, double unix_time)
{
    const temperature_unit unit = options.fahrenheit ? temperature_unit::fahrenheit : temperature_unit::celsius;
    if (options.json)
        return show(format_json(reading, unit, unix_time));
    return show((first ? "" : "\n") + format_table(reading, unit));
}

// In JSON a reading that did not come is a line too, so that a script
// watching the stream sees it.
bool show_failure(const host_options& options, const source_reading& failure)
{
    return !options.json || show(format_json_error(failure.source, failure.failure, failure.unix_time));
}

// One reading of each source asked for; `stopped` when Ctrl-C or a plugin
// that takes no requests ended the round.
std::vector<source_reading> read_round(plugin_session& session, const host_options& options, bool& stopped)
{
    return read_round(session, sources_to_read(options), options.timeout_seconds, stopped);
}

// --format prometheus or openmetrics: 0 when some source was read (the others say why in
// the exposition), 1 when none was.
int show_exposition(plugin_session& session, const host_options& options)
{
    bool stopped = false;
    std::vector<source_reading> round = read_round(session, options, stopped);
    if (stopped) {
        if (interrupt_requested())
            return exit_source_unreadable;
        complain(round.back().failure);
        return exit_module_unusable;
    }
    if (const std::string unmatched = apply_patterns(round, patterns_of(options)); !unmatched.empty()) {
        complain(no_match(unmatched));
        return exit_usage_error;
    }
    if (!show(format_exposition(round, *options.exposition)))
        return exit_output_failed;
    for (const source_reading& s : round)
        if (s.up)
            return exit_readings_delivered;
    return exit_source_unreadable;
}

// --check: one status line; the exit status is the state (3 for anything
// that kept the check from being made).
int run_check(plugin_session& session, const host_options& options)
{
    bool stopped = false;
    std::vector<source_reading> round = read_round(session, options, stopped);
    if (stopped) {
        show(unknown_line(interrupt_requested() ? "interrupted" : round.back().failure));
        return check_unknown;
    }
    // A usage error, which a check reports as UNKNOWN as it does the others.
    if (const std::string unmatched = apply_patterns(round, patterns_of(options)); !unmatched.empty()) {
        show(unknown_line(no_match(unmatched)));
        return check_unknown;
    }
    check_thresholds thresholds;
    thresholds.warn_range = options.warn_range;
    thresholds.crit_range = options.crit_range;
    thresholds.warn_limit = options.warn_limit;
    thresholds.crit_limit = options.crit_limit;
    thresholds.fan_min_rpm = options.fan_min_rpm;
    thresholds.ignore_alarms = options.ignore_alarms;
    thresholds.unit = options.fahrenheit ? temperature_unit::fahrenheit : temperature_unit::celsius;
    const check_verdict verdict = judge_readings(round, thresholds);
    return show(verdict.line) ? verdict.state : check_unknown;
}

// Takes the readings the options ask for: one; --count N; or with --watch one
// per interval until --count is reached or Ctrl-C.
int take_readings(plugin_session& session, const host_options& options)
{
    const std::string source = options.interface_name ? "'" + *options.interface_name + "'" : "the default source";
    const std::string shown_source = options.interface_name ? *options.interface_name : "generic";
    const bool forever = options.watch_seconds && !options.count;
    const std::uint32_t wanted = options.count ? *options.count : 1;

    const sensor_patterns patterns = patterns_of(options);
    bool patterns_checked = false;
    // Taken again and again, a source that stays down is logged once: when
    // it goes down (with why), when the reason changes and when it is back.
    const bool repeating = forever || wanted > 1;
    source_state_log states;
    // A wrong name ends the run at once: the plugin's report of it stays.
    if (repeating)
        show_plugin_reports(plugin_report::unreadable_source, false);
    const auto log_state = [&](bool up, const std::string& failure) {
        if (!repeating)
            return;
        if (const std::string line = states.note(shown_source, up, failure); !line.empty())
            complain(line);
    };

    std::uint32_t delivered = 0;
    bool failed = false;
    for (std::uint32_t taken = 0; forever || taken < wanted; ++taken) {
        const std::uint64_t started = monotonic_ms();
        // Selected once (run()), or the plugin's default: the one source asked.
        source_attempt attempt = read_source(session, shown_source, options.timeout_seconds, false);
        source_reading& result = attempt.reading;
        switch (attempt.outcome) {
        case source_outcome::read:
            if (!patterns.empty()) {
                std::vector<std::string> matched;
                apply_patterns(result.reading, patterns, matched);
                // Judged on the first reading: later ones may lack a sensor
                // for a while (a device asleep) without that being a mistake.
                const std::string unmatched = unmatched_pattern(patterns, matched);
                if (!patterns_checked && !unmatched.empty()) {
                    complain(no_match(unmatched));
                    return exit_usage_error;
                }
                patterns_checked = true;
            }
            log_state(true, {});
            if (!show_reading(result.reading, options, delivered == 0, result.unix_time))
                return exit_output_failed;
            ++delivered;
            break;
        case source_outcome::no_such_source:
            // A wrong name stays wrong: no point in asking again.
            complain("the plugin has no source " + source + "; choose " + source_names_text());
            if (!show_failure(options, result))
                return exit_output_failed;
            return exit_source_unreadable;
        case source_outcome::unreadable:
            failed = true;
            if (repeating) {
                log_state(false, result.failure);
            } else if (const std::string why = machine_diagnosis(shown_source); !why.empty()) {
                complain(shown_source + ": " + why); // beside the plugin's own report
            }
            if (!show_failure(options, result))
                return exit_output_failed;
            break;
        case source_outcome::late:
        case source_outcome::timed_out:
            if (repeating)
                log_state(false, "no reading within " + seconds_text(options.timeout_seconds) +
                                     " s; a slow source needs a longer --timeout");
            else
                complain("no reading from " + source + " within " + seconds_text(options.timeout_seconds) +
                         " s; a slow source needs a longer --timeout");
            failed = true;
            if (!show_failure(options, result))
                return exit_output_failed;
            break;
        case source_outcome::interrupted:
            return delivered > 0 && !failed ? exit_readings_delivered : exit_source_unreadable;
        case source_outcome::refused:
        case source_outcome::cannot_select: complain(result.failure); return exit_module_unusable;
        }
        const bool more = forever || taken + 1 < wanted;
        if (more && options.watch_seconds)
            wait_until(started + to_ms(*options.watch_seconds));
        if (interrupt_requested())
            break;
    }
    return delivered > 0 && !failed ? exit_readings_delivered : exit_source_unreadable;
}

// `checking` is set once the command line tells that --check was asked for.
int run(const std::vector<std::string>& arguments, bool& checking)
{
    // Parsed first (it touches no file): a closed standard output is then
    // reported the way the mode asks for.
    const command_line parsed = parse_command_line(arguments);
    checking = parsed.options.check;
    // Under --check every failure to check is UNKNOWN, with its status
    // line, as monitoring systems expect of their plugins.
    const auto give_up = [&](const std::string& reason, int code, const char* hint = nullptr) {
        complain(reason);
        if (hint)
            std::fputs(hint, stderr);
        if (!checking)
            return code;
        show(unknown_line(reason));
        return int{check_unknown};
    };
    // Then at once: a closed standard output would be taken by the next
    // file opened, and the readings written into it.
    if (!prepare_standard_streams()) {
        complain("standard output is closed; nothing could be shown");
        return checking ? int{check_unknown} : int{exit_output_failed};
    }
    if (checking)
        report_lost_output_readers();
    if (!parsed.valid())
        return give_up(parsed.error, exit_usage_error, "Try 'kelvix-host --help' for more information.\n");
    host_options options = parsed.options;
    if (options.show_help)
        return show(usage_text()) ? exit_readings_delivered : exit_output_failed;

    prepare_console();

    // The plugin runs in a folder of its own (see private_working_directory.h):
    // what the user named from here is made absolute first.
    const std::string path =
        options.plugin_path.empty() ? default_module_path() : absolute_path(as_given_path(options.plugin_path));
    if (options.web_config)
        options.web_config = absolute_path(*options.web_config);
    make_machine_paths_absolute();
    std::string workplace_error;
    const std::unique_ptr<private_working_directory> workplace = private_working_directory::enter(workplace_error);
    if (!workplace && !workplace_error.empty())
        complain(workplace_error + "; the plugin runs in the current folder");
    if (const std::string warning =
            options.show_version ? std::string() : machine_mix_warning(sources_to_read(options));
        !warning.empty())
        complain("warning: " + warning);

    if (path.empty())
        return give_up("cannot tell where kelvix-host is installed; name the module with --plugin PATH",
                       exit_module_unusable);
    // Checked before loading: dlopen would block on a FIFO, and a module
    // that misses its Core Temp library ends the whole process.
    if (const std::string reason = unloadable_file_reason(path); !reason.empty())
        return give_up("cannot load the plugin module " + path + ": it " + reason, exit_module_unusable);
    if (const std::string missing = missing_module_dependency(path); !missing.empty())
        return give_up(missing, exit_module_unusable);
    session_start started = plugin_session::start(path);
    if (!started.session)
        return give_up(started.error, exit_module_unusable);
    plugin_session& session = *started.session;
    install_interrupt_handler();

    if (options.show_version)
        return show_versions(session, path) ? exit_readings_delivered : exit_output_failed;
    // Leaving ends the session: on_shutdown, then the module is unloaded.
    if (options.serve_address)
        return serve::run_server(session, options);
    if (options.check)
        return run_check(session, options);
    if (options.exposition)
        return show_exposition(session, options);
    if (options.interface_name && !session.select_interface(*options.interface_name)) {
        complain("the plugin does not take the option interface");
        return exit_module_unusable;
    }
    // Leaving ends the session: on_shutdown, then the module is unloaded.
    return take_readings(session, options);
}

// A check ends with one of its four states whatever happens: an exception
// (memory running out, say) is UNKNOWN too, and so is any other status.
int run_to_an_end(const std::vector<std::string>& arguments)
{
    bool checking = false;
    std::string failure;
    // Outside a check it goes on as before: the runtime reports it and aborts.
    try {
        const int code = run(arguments, checking);
        return checking && (code < check_ok || code > check_unknown) ? int{check_unknown} : code;
    } catch (const std::bad_alloc&) {
        if (!checking)
            throw;
        // Nothing more is allocated to say so.
        std::fputs("kelvix-host: out of memory\n", stderr);
        std::fputs("KELVIX UNKNOWN - out of memory\n", stdout);
        std::fflush(stdout);
        return check_unknown;
    } catch (const std::exception& e) {
        if (!checking)
            throw;
        failure = std::string("internal error: ") + e.what();
    } catch (...) {
        if (!checking)
            throw;
        failure = "internal error";
    }
    complain(failure);
    show(unknown_line(failure));
    return check_unknown;
}

} // namespace
} // namespace kelvix::host

int main(int argc, char** argv)
{
    return kelvix::host::run_to_an_end(std::vector<std::string>(argv + 1, argv + argc));
}
