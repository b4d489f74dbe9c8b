// A host for tests: loads the built module through the platform loader,
// performs init with a host_api whose operations record every call, and
// decodes emit by its type letters.
#pragma once

#include "platform.h"

#include "kelvix/kelvix.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace kelvix::test {

using event_argument = std::variant<std::string, std::int32_t, double>;

struct event {
    std::int32_t number = 0;
    std::string types;
    std::vector<event_argument> arguments;
};

struct sensor_event {
    std::string name;
    double temperature = 0;
    double load = 0;
    std::int32_t index = 0;
};

// Event 36 with its events 37.
struct delivered_reading {
    std::string source;
    std::int32_t sensor_count = 0;
    std::vector<sensor_event> sensors;
};

struct printed {
    std::string format; // as passed
    std::string text;   // formatted
};

// Full path of the built module (set by the build).
std::string module_path();

// Loads the built module and calls its init with `host` and `info`: for
// hosts of their own (long runs, benchmarks). The module's handle, or null
// with `error` saying why.
platform::library_handle load_and_init(host_api& host, plugin_info& info, std::string& error);

class recording_host {
public:
    recording_host();
    ~recording_host();
    recording_host(const recording_host&) = delete;
    recording_host& operator=(const recording_host&) = delete;

    // The record handed to init; tests may alter it before init().
    host_api api{};
    plugin_info info{};

    // Whether check_revision accepts the plugin.
    bool accept_revision = true;

    // Loads the module (fresh state: its constructors run). False on failure.
    bool load(const std::string& path = module_path());
    // Unloads it (its destructors run). Safe when not loaded.
    void unload();
    bool loaded() const { return library_ != nullptr; }
    platform::library_handle library() const { return library_; }

    std::int32_t init();
    std::int32_t init(host_api* host, plugin_info* record);

    // Hooks from the latest successful init.
    bool option(const char* name, const char* value = "");
    void poll();
    std::int32_t shutdown();

    // Recorded calls (copies, taken under the host's lock).
    std::vector<event> events() const;
    std::vector<printed> prints() const;
    std::vector<std::pair<std::int32_t, std::string>> logs() const;
    int check_revision_calls() const;
    interface_revision last_revision() const;
    int host_calls() const; // every operation, all kinds
    void clear_records();

    // Readings decoded from the events so far.
    std::vector<delivered_reading> readings() const;

    // Polls until `done()` holds, or gives up after a generous bound (a guard
    // against hangs, not a timing check). Returns whether it held.
    bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends "gettemp" once and polls until one more reading or print arrives.
    bool request_and_wait();
    // Readings (events 36) and prints received so far; not reset by
    // clear_records.
    int outcomes() const;

    // Called from inside emit (then the data lock is held), for reentrancy tests.
    std::function<void(const event&)> on_emit;
    std::function<void(const printed&)> on_print;
    std::function<void(std::int32_t level, const std::string& text)> on_log;

private:
    static std::int32_t KELVIX_ABI log_thunk(std::int32_t level, const char* text);
    static std::int32_t KELVIX_ABI print_thunk(const char* format, ...);
    static bool KELVIX_ABI check_revision_thunk(const interface_revision* revision);
    static std::int32_t KELVIX_ABI emit_thunk(std::int32_t number, const char* types, ...);

    platform::library_handle library_ = nullptr;
    kelvix_init_fn init_ = nullptr;

    mutable std::mutex mutex_;
    std::vector<event> events_;
    std::vector<printed> prints_;
    std::vector<std::pair<std::int32_t, std::string>> logs_;
    int check_calls_ = 0;
    int host_calls_ = 0;
    int outcomes_ = 0;
    interface_revision last_revision_{};
};

// Readings made of a list of events.
std::vector<delivered_reading> decode_readings(const std::vector<event>& events);

} // namespace kelvix::test
