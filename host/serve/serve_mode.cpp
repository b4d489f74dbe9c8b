#include "serve/serve_mode.h"

#include "exit_codes.h"
#include "host_callbacks.h"
#include "host_system.h"
#include "listen_address.h"
#include "pacing.h"
#include "reading_round.h"
#include "sensor_patterns.h"
#include "serve/gzip_body.h"
#include "serve/http_endpoint.h"
#include "serve/live_page.h"
#include "serve/reading_store.h"
#include "serve/server_system.h"
#include "source_state_log.h"

#include "kelvix_contracts/display_text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvix::host::serve {
namespace {

void say(const std::string& text)
{
    std::fprintf(stderr, "kelvix-host: %s\n", display::terminal_safe(text).c_str());
    std::fflush(stderr);
}

} // namespace

int run_server(plugin_session& session, const host_options& options)
{
    const listen_address& address = *options.serve_address;
    ignore_broken_connections();
    const std::vector<std::string> sources = sources_to_read(options);
    // Sized by the interval the loop really waits (whole milliseconds), so
    // that the span the page labels is the span /history.json holds.
    const history_plan history = plan_history(to_ms(options.interval_seconds) / 1000.0);
    reading_store store(history);
    // The newest reading is old once a round is several intervals late: a
    // round takes the interval plus at most every source's timeout, and the
    // server's Date header, whole seconds, adds up to one more.
    const double stale_seconds =
        3 * options.interval_seconds + static_cast<double>(sources.size()) * options.timeout_seconds + 1;
    std::string unusable;
    const std::unique_ptr<http_endpoint> server =
        make_http_endpoint(store,
                           live_page({options.interval_seconds, history.span_seconds,
                                      history.every * options.interval_seconds, stale_seconds}),
                           options.web_config.value_or(""), unusable);
    if (!server) {
        say(unusable);
        return exit_usage_error;
    }
    http_endpoint& service = *server;
    service.allow_host_names(options.allowed_hosts);
    std::string error;
    if (!service.bind(address, error)) {
        say(error);
        return exit_usage_error;
    }
    // Uncompressed answers are still right answers: a machine without the
    // compressor is served, with one line to say why nothing is gzip.
    if (std::string reason; !gzip_ready(reason))
        say("answering without gzip: " + reason);
    service.start();
    const std::string shown_host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    const char* scheme = service.encrypted() ? "https" : "http";
    say(std::string("serving ") + scheme + "://" + shown_host + ":" + std::to_string(service.port()) +
        "/ (/metrics, /readings.json); Ctrl-C stops");

    int status = exit_readings_delivered;
    const sensor_patterns patterns = patterns_of(options);
    bool patterns_checked = false;
    // A source down for an hour is one line in the journal, not one per
    // round: the plugin's own report is left out, changes are logged here.
    show_plugin_reports(plugin_report::unreadable_source, false);
    show_plugin_reports(plugin_report::invalid_interface, false);
    source_state_log states;
    while (!interrupt_requested()) {
        const std::uint64_t started = monotonic_ms();
        bool stopped = false;
        std::vector<source_reading> round = read_round(session, sources, options.timeout_seconds, stopped);
        if (stopped) {
            if (!interrupt_requested()) {
                say(round.back().failure);
                status = exit_module_unusable;
            }
            break;
        }
        // A pattern is judged on the first round that read something: one
        // that matches no sensor of the machine is a mistake, not a filter.
        const std::string unmatched = apply_patterns(round, patterns);
        if (!patterns_checked &&
            std::any_of(round.begin(), round.end(), [](const source_reading& s) { return s.up; })) {
            patterns_checked = true;
            if (!unmatched.empty()) {
                say("no sensor matches the pattern '" + unmatched + "'");
                status = exit_usage_error;
                break;
            }
        }
        for (const source_reading& s : round)
            if (const std::string line = states.note(s.source, s.up, s.failure); !line.empty())
                say(line);
        store.publish(round);
        wait_until(started + to_ms(options.interval_seconds));
    }
    // The port is released before the plugin stops: no request is answered
    // from a plugin that is going away.
    service.stop();
    say("stopped");
    return status;
}

} // namespace kelvix::host::serve
