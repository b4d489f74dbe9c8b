// kelvix-sfpublish: publishes the kernel's temperatures the way SpeedFan
// does on Windows, so the "speedfan" source works on Linux.
//
// Exit status: 0 published (and, as a daemon, stopped by a signal),
// 1 the record could not be created, reserved or mapped, or belongs to
// another account, 2 usage, 3 another publisher runs.
#include "machine_paths.h"
#include "publish_options.h"
#include "sensor_tree.h"
#include "shared_record_owner.h"
#include "speedfan_record.h"
#include "standard_descriptors.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <signal.h>

namespace {

using namespace kelvix::providers;

constexpr const char* record_name = "/SFSharedMemory_ALM";

int published_count(const speedfan_record& record)
{
    std::uint16_t count = 0;
    std::memcpy(&count, record.data() + speedfan_layout::count, sizeof count);
    return count;
}

speedfan_record read_machine()
{
    return make_speedfan_record(read_sensor_tree(sysfs_root()));
}

// Waits up to `seconds` for SIGINT, SIGTERM or SIGHUP (blocked, so they
// queue here instead of killing us between two writes). True when one came.
bool wait_for_stop(const sigset_t& stop_signals, double seconds)
{
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    for (;;) {
        const int got = ::sigtimedwait(&stop_signals, nullptr, &timeout);
        if (got >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return false; // EAGAIN: the interval is over
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: a launcher that starts daemons with standard
    // output closed would otherwise have the banner written into the record.
    if (!open_closed_standard_descriptors()) {
        return 1;
    }
    publish_options options;
    std::string error;
    if (!parse_publish_options(argc, argv, options, error)) {
        std::fprintf(stderr, "kelvix-sfpublish: %s\n%s", error.c_str(), publish_usage);
        return 2;
    }
    if (options.help) {
        std::fputs(publish_usage, stdout);
        return 0;
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP); // the terminal went away: stop cleanly too
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

    shared_record_owner owner(record_name, speedfan_layout::size);
    if (owner.status() != shared_record_owner::state::owned) {
        std::fprintf(stderr, "kelvix-sfpublish: %s\n", owner.error().c_str());
        return owner.status() == shared_record_owner::state::busy ? 3 : 1;
    }

    speedfan_record record = read_machine();
    owner.write(record.data());
    const int count = published_count(record);
    if (count == 0) {
        std::fprintf(stderr, "kelvix-sfpublish: no temperature sensors under %s/class/hwmon\n", sysfs_root().c_str());
    }
    if (options.once) {
        std::printf("kelvix-sfpublish: published %d temperatures to %s\n", count, record_name);
        return 0;
    }
    std::printf("kelvix-sfpublish: publishing %d temperatures to %s every %g s\n", count, record_name,
                options.interval_seconds);
    std::fflush(stdout);
    while (!wait_for_stop(stop_signals, options.interval_seconds)) {
        record = read_machine();
        owner.write(record.data());
    }
    owner.remove();
    return 0;
}
