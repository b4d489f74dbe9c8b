// The host's side of the plugin boundary: the operations kelvix-host puts in
// host_api. The plugin calls them without any context pointer, so their state
// is per process: one plugin session at a time.
#pragma once

#include "kelvix/kelvix.h"

#include <cstdint>

namespace kelvix::host {

class reading_collector;

// The interface revision this host is written for.
constexpr interface_revision supported_revision{8, 55};

// A host record whose operations show the plugin's messages on standard
// error, accept exactly `supported_revision` and pass events to the sink.
host_api make_host_api();

// Where events 36 and 37 go; null drops them. Set on the thread that calls
// on_poll, which is the only thread the plugin emits on.
void set_event_sink(reading_collector* sink);

// The plugin's reports of a request it could not take.
enum class plugin_report { unreadable_source, invalid_interface };

// Whether the plugin's reports of this kind reach standard error (they do
// by default; they are counted either way). Long runs log a source's
// changes of state themselves instead, once, not at every interval.
void show_plugin_reports(plugin_report kind, bool shown);

// Outcomes the plugin reports through print (on its worker thread) instead
// of a reading. Counters only grow; compare before and after a request.
struct plugin_reports {
    std::uint32_t invalid_interface = 0;
    std::uint32_t unreadable_source = 0;
};
plugin_reports reports_so_far();

// The revision the plugin presented at its last handshake, if any.
bool presented_revision(interface_revision& revision);

} // namespace kelvix::host
