// One loaded kelvix plugin, driven the way kelvix/kelvix.h documents: load the
// module, hand it a host record through init, then talk to it through its
// hooks. Destroying the session stops the plugin (on_shutdown) and unloads it.
#pragma once

#include "reading_collector.h"
#include "reading_report.h"

#include "kelvix/kelvix.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelvix::host {

class plugin_session;

struct session_start {
    std::unique_ptr<plugin_session> session; // null when the plugin is unusable
    std::string error;                       // why, when it is
};

enum class reading_outcome {
    delivered,
    invalid_interface, // the plugin has no source of that name
    unreadable_source, // the source is not running or the device is absent
    timed_out,         // neither a reading nor a report arrived in time
    interrupted,       // Ctrl-C while waiting
    refused,           // the plugin does not take reading requests
};

struct reading_result {
    reading_outcome outcome = reading_outcome::timed_out;
    reading_report reading; // when delivered
};

class plugin_session {
public:
    // Loads the module at `path` and performs the handshake.
    static session_start start(const std::string& path);

    ~plugin_session();
    plugin_session(const plugin_session&) = delete;
    plugin_session& operator=(const plugin_session&) = delete;

    const plugin_info& info() const { return info_; }

    // Selects the source; false when the plugin does not take the option.
    bool select_interface(const std::string& name);

    // Requests one reading and pumps on_poll until it arrives, the plugin
    // reports that it could not take it, the time is up or Ctrl-C arrives.
    reading_result take_reading(std::uint32_t timeout_ms);

private:
    plugin_session() = default;

    struct library_closer {
        void operator()(void* library) const;
    };
    std::unique_ptr<void, library_closer> library_;
    host_api host_{}; // the plugin keeps a pointer to it until unload
    plugin_info info_{};
    reading_collector collector_;
};

} // namespace kelvix::host
