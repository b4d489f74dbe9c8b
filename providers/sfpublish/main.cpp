// kelvix-sfpublish: publishes the kernel's temperatures the way SpeedFan
// does on Windows, so the "speedfan" source works on Linux.
//
// As a daemon it refreshes the record every interval and at SIGHUP (a device
// came or went), and tells a service manager when it is ready.
//
// Exit status: 0 published (and, as a daemon, stopped by a signal),
// 1 the record could not be created, reserved or mapped, or belongs to
// another account, 2 usage, 3 another publisher runs.
#include "machine_paths.h"
#include "publish_options.h"
#include "sensor_tree.h"
#include "service_notify.h"
#include "shared_record_owner.h"
#include "speedfan_record.h"
#include "standard_descriptors.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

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

std::string ready_state(int count)
{
    return "READY=1\nSTATUS=publishing " + std::to_string(count) + " temperatures to " + record_name;
}

// Waits up to `seconds` for one of `signals` (blocked, so they queue here
// instead of killing us between two writes). The signal, or 0 when the
// interval passed.
int wait_for_signal(const sigset_t& signals, double seconds)
{
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    for (;;) {
        const int got = ::sigtimedwait(&signals, nullptr, &timeout);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return 0; // EAGAIN: the interval is over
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
    if (options.version) {
        std::puts("kelvix-sfpublish " KELVIX_VERSION);
        return 0;
    }

    // SIGINT and SIGTERM stop; SIGHUP, a service manager's reload, walks
    // the sensor tree again at once.
    sigset_t handled_signals;
    sigemptyset(&handled_signals);
    sigaddset(&handled_signals, SIGINT);
    sigaddset(&handled_signals, SIGTERM);
    sigaddset(&handled_signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &handled_signals, nullptr);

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
    notify_service_manager(ready_state(count).c_str());
    for (;;) {
        const int got = wait_for_signal(handled_signals, options.interval_seconds);
        if (got == SIGINT || got == SIGTERM) {
            break;
        }
        if (got == SIGHUP) {
            notify_service_manager("RELOADING=1");
        }
        record = read_machine();
        owner.write(record.data());
        if (got == SIGHUP) {
            std::printf("kelvix-sfpublish: re-read the sensors: publishing %d temperatures\n", published_count(record));
            std::fflush(stdout);
            notify_service_manager(ready_state(published_count(record)).c_str());
        }
    }
    notify_service_manager("STOPPING=1");
    owner.remove();
    return 0;
}
