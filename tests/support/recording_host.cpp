/*
 * Plays the host for a plugin module under test. The constructor fills `api` with static thunks,
 * load opens the module, and init hands over `api` and `info`, whose hooks option, poll and
 * shutdown then call. The thunks find their host through the global `active`, record each call
 * under mutex_ and, except for the revision check, then run the test's own callback. Waiting works
 * by polling until a count of readings and prints has grown.
 */
#include "recording_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef KELVIX_TEST_MODULE_PATH
#error "KELVIX_TEST_MODULE_PATH must name the built module"
#endif

namespace kelvix::test {

namespace {

// The C operations carry no context: they reach the host under test here.
recording_host* active = nullptr;

// Text beyond 2047 characters is cut off.
std::string format_text(const char* format, va_list arguments)
{
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    return buffer;
}

} // namespace

// KELVIX_TEST_MODULE runs the suites against another build of the module
// (an older one, to see a test fail on the fault it is about).
std::string module_path()
{
    const char* other = std::getenv("KELVIX_TEST_MODULE");
    // A variable that is set but empty counts as unset.
    return other && *other ? other : KELVIX_TEST_MODULE_PATH;
}

// On failure the module is closed again, so the caller owns a handle only when one is returned.
// `error` is written on failure only.
platform::library_handle load_and_init(host_api& host, plugin_info& info, std::string& error)
{
    char reason[512] = "";
    platform::library_handle module = platform::library_open_path(module_path().c_str(), reason, sizeof reason);
    if (!module) {
        error = reason;
        return nullptr;
    }
    auto entry = reinterpret_cast<kelvix_init_fn>(platform::library_symbol(module, KELVIX_INIT_SYMBOL));
    if (!entry || entry(&host, &info) != KELVIX_INIT_OK) {
        error = entry ? "init failed" : "no init";
        platform::library_close(module);
        return nullptr;
    }
    return module;
}

recording_host::recording_host()
{
    // One host at a time: a second would take over all callbacks, and the destructor of either
    // leaves `active` null for both.
    active = this;
    api.abi_version = KELVIX_HOST_ABI_VERSION;
    api.host_word = 0x5eed;
    api.log = log_thunk;
    api.print = print_thunk;
    api.check_revision = check_revision_thunk;
    api.emit = emit_thunk;
}

recording_host::~recording_host()
{
    // Unloading comes first, so a call the module makes while its destructors run still finds its
    // host.
    unload();
    active = nullptr;
}

bool recording_host::load(const std::string& path)
{
    char error[512] = "";
    library_ = platform::library_open_path(path.c_str(), error, sizeof error);
    if (!library_) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error);
        return false;
    }
    // When the symbol is missing this returns false with the library still open; unload or the
    // destructor closes it.
    init_ = reinterpret_cast<kelvix_init_fn>(platform::library_symbol(library_, "init"));
    return init_ != nullptr;
}

// `info` keeps its contents, so the hooks in it point into an unloaded module until another init
// fills them.
void recording_host::unload()
{
    platform::library_close(library_);
    library_ = nullptr;
    init_ = nullptr;
}

std::int32_t recording_host::init()
{
    return init(&api, &info);
}

std::int32_t recording_host::init(host_api* host, plugin_info* record)
{
    // Needs a load that succeeded, since init_ is null before it.
    return init_(host, record);
}

bool recording_host::option(const char* name, const char* value)
{
    // This hook, like those for poll and shutdown, is taken from the member `info`. An init given
    // some other record does not supply it.
    return info.on_option(name, value);
}

void recording_host::poll()
{
    info.on_poll();
}

std::int32_t recording_host::shutdown()
{
    return info.on_shutdown();
}

std::vector<event> recording_host::events() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
}

std::vector<printed> recording_host::prints() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return prints_;
}

std::vector<std::pair<std::int32_t, std::string>> recording_host::logs() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return logs_;
}

int recording_host::check_revision_calls() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return check_calls_;
}

interface_revision recording_host::last_revision() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return last_revision_;
}

int recording_host::host_calls() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return host_calls_;
}

// The counters and the last revision stay. request_and_wait relies on outcomes_ never going down.
void recording_host::clear_records()
{
    std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
    prints_.clear();
    logs_.clear();
}

std::vector<delivered_reading> recording_host::readings() const
{
    return decode_readings(events());
}

bool recording_host::poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Polls and tests before looking at the clock, so even a limit of 0 gets one try. The
        // limit cannot interrupt a poll or a `done` that blocks.
        poll();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool recording_host::request_and_wait()
{
    // One request: the plugin remembers it whenever no read is in progress.
    const int before = outcomes();
    // The count was taken before sending, so an outcome that arrives inside this call is noticed
    // too.
    option("gettemp");
    return poll_until([&] { return outcomes() > before; });
}

int recording_host::outcomes() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return outcomes_;
}

std::int32_t KELVIX_ABI recording_host::log_thunk(std::int32_t level, const char* text)
{
    const std::string line = text ? text : "";
    {
        std::lock_guard<std::mutex> hold(active->mutex_);
        ++active->host_calls_;
        active->logs_.emplace_back(level, line);
    }
    // Runs after the lock is released, so the callback may call logs() or other accessors; mutex_
    // is not recursive and would deadlock. The print and emit thunks do the same.
    if (active->on_log)
        active->on_log(level, line);
    return 0;
}

std::int32_t KELVIX_ABI recording_host::print_thunk(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printed line{format, format_text(format, arguments)};
    va_end(arguments);
    {
        std::lock_guard<std::mutex> hold(active->mutex_);
        ++active->host_calls_;
        active->prints_.push_back(line);
        // A print counts as an outcome like a reading does, so request_and_wait also ends when the
        // answer is a message.
        ++active->outcomes_;
    }
    if (active->on_print)
        active->on_print(line);
    return 0;
}

bool KELVIX_ABI recording_host::check_revision_thunk(const interface_revision* revision)
{
    std::lock_guard<std::mutex> hold(active->mutex_);
    ++active->host_calls_;
    ++active->check_calls_;
    // Copied, so the record does not depend on how long the plugin keeps its own.
    active->last_revision_ = *revision;
    return active->accept_revision;
}

std::int32_t KELVIX_ABI recording_host::emit_thunk(std::int32_t number, const char* types, ...)
{
    event e;
    e.number = number;
    e.types = types;
    va_list arguments;
    va_start(arguments, types);
    // The letters alone tell which type to take from the argument list, so they must match what
    // was passed: "sffd" takes a string, two doubles and an int. A float arrives as a double
    // through the variable arguments.
    for (const char* letter = types; *letter; ++letter) {
        switch (*letter) {
        case 's': {
            const char* text = va_arg(arguments, const char*);
            e.arguments.emplace_back(std::string(text ? text : "(null)"));
            break;
        }
        case 'd': e.arguments.emplace_back(static_cast<std::int32_t>(va_arg(arguments, int))); break;
        case 'f': e.arguments.emplace_back(va_arg(arguments, double)); break;
        // An unknown letter gives no type to read, so it takes no argument and just leaves a
        // marker.
        default: e.arguments.emplace_back(std::string("?unknown type letter?")); break;
        }
    }
    va_end(arguments);
    {
        std::lock_guard<std::mutex> hold(active->mutex_);
        ++active->host_calls_;
        active->events_.push_back(e);
        // Sensor events are not counted, so a reading with three sensors is one outcome.
        if (number == KELVIX_EVENT_READING)
            ++active->outcomes_;
    }
    if (active->on_emit)
        active->on_emit(e);
    return 0;
}

// A sensor joins the latest reading before it, and one that precedes every reading is dropped. A
// reading with count 2 and two sensors after it gives one entry holding both; the count is not
// compared with the sensors found.
std::vector<delivered_reading> decode_readings(const std::vector<event>& events)
{
    std::vector<delivered_reading> out;
    for (const event& e : events) {
        // The exact type string is checked first, because std::get throws when an argument holds
        // another type.
        if (e.number == KELVIX_EVENT_READING && e.types == "sd") {
            delivered_reading r;
            r.source = std::get<std::string>(e.arguments[0]);
            r.sensor_count = std::get<std::int32_t>(e.arguments[1]);
            out.push_back(r);
        } else if (e.number == KELVIX_EVENT_SENSOR && e.types == "sffd" && !out.empty()) {
            out.back().sensors.push_back({std::get<std::string>(e.arguments[0]), std::get<double>(e.arguments[1]),
                                          std::get<double>(e.arguments[2]), std::get<std::int32_t>(e.arguments[3])});
        }
    }
    return out;
}

} // namespace kelvix::test
