#include "plugin_session.h"

#include "host_callbacks.h"
#include "host_system.h"
#include "platform/platform.h"

#include <algorithm>
#include <utility>

namespace kelvix::host {
namespace {

// How often on_poll is called while a reading is awaited: soon at first (a
// reading of a fast source is there within microseconds), then after an
// eighth of the time waited so far, so that a reading is seen at most an
// eighth late (doubling the wait would see one up to twice as late), up to
// every 10 ms for a slow source. One "gettemp" is enough: the plugin
// remembers a request made while its worker is idle, and this host only asks
// once the previous request has had its outcome.
constexpr std::uint64_t first_poll_wait_us = 20;
constexpr std::uint64_t longest_poll_wait_us = 10000;
constexpr std::uint64_t poll_wait_share = 8;

std::uint32_t next_poll_wait_us(std::uint64_t waited_us)
{
    return static_cast<std::uint32_t>(
        std::min(std::max(waited_us / poll_wait_share, first_poll_wait_us), longest_poll_wait_us));
}

constexpr const char* interface_option = "interface";
constexpr const char* reading_request = "gettemp";

std::string revision_text(const interface_revision& revision)
{
    return std::to_string(revision.major) + "." + std::to_string(revision.minor);
}

std::string refusal_reason(std::int32_t result, const std::string& path)
{
    switch (result) {
    case KELVIX_INIT_OUTDATED: {
        interface_revision presented{};
        if (presented_revision(presented)) {
            return "the plugin " + path + " presents interface revision " + revision_text(presented) +
                   " and this host needs " + revision_text(supported_revision) + "; use a plugin made for it";
        }
        return "the plugin " + path + " refused the handshake as outdated";
    }
    case KELVIX_INIT_BAD_HOST_ABI:
        return "the plugin " + path + " does not accept this host's record (layout version " +
               std::to_string(KELVIX_HOST_ABI_VERSION) + ")";
    default: return "the plugin " + path + " failed its handshake (init returned " + std::to_string(result) + ")";
    }
}

} // namespace

void plugin_session::library_closer::operator()(void* library) const
{
    platform::library_close(library);
}

session_start plugin_session::start(const std::string& path)
{
    session_start started;
    // The session's address stays fixed: the plugin keeps a pointer to host_.
    std::unique_ptr<plugin_session> session(new plugin_session());

    char error[512] = "";
    session->library_.reset(platform::library_open_path(path.c_str(), error, sizeof error));
    if (!session->library_) {
        started.error = "cannot load the plugin module " + path + (error[0] ? ": " + std::string(error) : "");
        return started;
    }
    const auto init_entry = reinterpret_cast<kelvix_init_fn>(platform::library_symbol(session->library_.get(), "init"));
    if (!init_entry) {
        started.error = path + " is not a kelvix plugin: it has no init entry";
        return started;
    }

    session->host_ = make_host_api();
    const std::int32_t result = init_entry(&session->host_, &session->info_);
    if (result != KELVIX_INIT_OK) {
        started.error = refusal_reason(result, path);
        return started;
    }
    const plugin_info& info = session->info_;
    if (!info.on_shutdown || !info.on_poll || !info.on_option) {
        // Without on_shutdown the plugin cannot be stopped: leave it as it is.
        session->info_ = plugin_info{};
        started.error = "the plugin " + path + " accepted the handshake but handed over no hooks";
        return started;
    }
    started.session = std::move(session);
    return started;
}

plugin_session::~plugin_session()
{
    if (info_.on_shutdown)
        info_.on_shutdown();
    set_event_sink(nullptr);
    // library_ unloads the module now, after its worker has ended.
}

bool plugin_session::select_interface(const std::string& name)
{
    return info_.on_option(interface_option, name.c_str());
}

reading_result plugin_session::take_reading(std::uint32_t timeout_ms)
{
    reading_result result;
    set_event_sink(&collector_);

    // A reading that came after an earlier request timed out is not this one's.
    info_.on_poll();
    collector_.clear();

    const plugin_reports before = reports_so_far();
    if (!info_.on_option(reading_request, "")) {
        result.outcome = reading_outcome::refused;
        return result;
    }
    const std::uint64_t started = monotonic_us();

    for (;;) {
        info_.on_poll();
        if (!collector_.empty()) {
            result.outcome = reading_outcome::delivered;
            result.reading = std::move(collector_.take().front());
            return result;
        }
        const plugin_reports now_reported = reports_so_far();
        if (now_reported.invalid_interface != before.invalid_interface) {
            result.outcome = reading_outcome::invalid_interface;
            return result;
        }
        if (now_reported.unreadable_source != before.unreadable_source) {
            result.outcome = reading_outcome::unreadable_source;
            return result;
        }
        if (interrupt_requested()) {
            result.outcome = reading_outcome::interrupted;
            return result;
        }
        const std::uint64_t waited_us = monotonic_us() - started;
        if (waited_us >= std::uint64_t{timeout_ms} * 1000u) {
            result.outcome = reading_outcome::timed_out;
            return result;
        }
        sleep_us(next_poll_wait_us(waited_us));
    }
}

} // namespace kelvix::host
