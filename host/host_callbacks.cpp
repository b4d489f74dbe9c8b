#include "host_callbacks.h"

#include "reading_collector.h"

#include "kelvix_contracts/display_text.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelvix::host {
namespace {

// The plugin's worker reports a failed request with one of the header's
// formats. Comparing the format, not the formatted text, tells them apart
// whatever the source name holds.
constexpr const char* invalid_interface_format = KELVIX_MESSAGE_INVALID_INTERFACE;
constexpr const char* unreadable_source_format = KELVIX_MESSAGE_UNREADABLE;

std::atomic<std::uint32_t> invalid_interface_reports{0};
std::atomic<std::uint32_t> unreadable_source_reports{0};
// Read on the plugin's worker thread too.
std::atomic<bool> unreadable_reports_shown{true};
std::atomic<bool> invalid_interface_reports_shown{true};

// Touched only on the host's thread: check_revision runs inside init, emit
// inside on_poll.
reading_collector* event_sink = nullptr;
bool revision_seen = false;
interface_revision last_revision{0, 0};

// One write per message, so that lines from the worker thread and from the
// host's thread never interleave. The plugin's messages quote outside text
// (the source name asked for): shown harmless, on one line.
void show_line(const char* text, std::size_t length) noexcept
{
    try {
        std::string_view message(text, length);
        if (!message.empty() && message.back() == '\n')
            message.remove_suffix(1);
        const std::string line = display::terminal_safe(message) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Out of memory: the message is lost; no exception may reach the plugin.
    }
}

// One argument of an event, decoded by its type letter.
struct event_argument {
    char type;
    const char* text;
    std::int32_t integer;
    double real;
};

bool decode_arguments(const char* types, va_list arguments, std::vector<event_argument>& decoded)
{
    for (const char* type = types; *type; ++type) {
        event_argument argument{*type, nullptr, 0, 0.0};
        switch (*type) {
        case 's': argument.text = va_arg(arguments, const char*); break;
        case 'd': argument.integer = va_arg(arguments, std::int32_t); break;
        case 'f': argument.real = va_arg(arguments, double); break;
        default: return false; // unknown size: the rest cannot be read
        }
        decoded.push_back(argument);
    }
    return true;
}

void deliver(std::int32_t event, const char* types, const std::vector<event_argument>& a)
{
    if (!event_sink)
        return;
    // Events this host does not know, or with other types, are ignored.
    if (event == KELVIX_EVENT_READING && std::strcmp(types, "sd") == 0) {
        event_sink->begin_reading(a[0].text, a[1].integer);
    } else if (event == KELVIX_EVENT_SENSOR && std::strcmp(types, "sffd") == 0) {
        event_sink->add_sensor(a[0].text, a[1].real, a[2].real, a[3].integer);
    }
}

extern "C" {

static int32_t KELVIX_ABI host_log(int32_t level, const char* text)
{
    (void)level; // the plugin logs warnings only
    if (text)
        show_line(text, std::strlen(text));
    return 0;
}

static int32_t KELVIX_ABI host_print(const char* format, ...)
{
    if (!format)
        return 0;
    if (std::strcmp(format, invalid_interface_format) == 0) {
        ++invalid_interface_reports;
        if (!invalid_interface_reports_shown.load())
            return 0;
    }
    if (std::strcmp(format, unreadable_source_format) == 0) {
        ++unreadable_source_reports;
        if (!unreadable_reports_shown.load())
            return 0;
    }

    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length >= 0) {
        try {
            std::vector<char> text(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, arguments);
            show_line(text.data(), static_cast<std::size_t>(length));
        } catch (...) {
            // Out of memory: the message is lost; no exception may reach the plugin.
        }
    }
    va_end(arguments);
    return 0;
}

static bool KELVIX_ABI host_check_revision(const interface_revision* revision)
{
    if (!revision)
        return false;
    revision_seen = true;
    last_revision = *revision;
    return revision->major == supported_revision.major && revision->minor == supported_revision.minor;
}

static int32_t KELVIX_ABI host_emit(int32_t event, const char* types, ...)
{
    if (!types)
        return 0;
    va_list arguments;
    va_start(arguments, types);
    try {
        std::vector<event_argument> decoded;
        if (decode_arguments(types, arguments, decoded))
            deliver(event, types, decoded);
    } catch (...) {
        // Out of memory: the event is lost; no exception may reach the plugin.
    }
    va_end(arguments);
    return 0;
}

} // extern "C"

} // namespace

host_api make_host_api()
{
    host_api api{};
    api.abi_version = KELVIX_HOST_ABI_VERSION;
    api.host_word = 0;
    api.log = host_log;
    api.print = host_print;
    api.check_revision = host_check_revision;
    api.emit = host_emit;
    return api;
}

void set_event_sink(reading_collector* sink)
{
    event_sink = sink;
}

void show_plugin_reports(plugin_report kind, bool shown)
{
    (kind == plugin_report::unreadable_source ? unreadable_reports_shown : invalid_interface_reports_shown)
        .store(shown);
}

plugin_reports reports_so_far()
{
    return plugin_reports{invalid_interface_reports.load(), unreadable_source_reports.load()};
}

bool presented_revision(interface_revision& revision)
{
    revision = last_revision;
    return revision_seen;
}

} // namespace kelvix::host
