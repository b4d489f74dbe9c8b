// kelvix-sfpublish: publishes the kernel's temperatures, fans and voltages
// the way SpeedFan does on Windows, so the "speedfan" source works on Linux.
//
// As a daemon it refreshes the record every interval and at SIGHUP (a device
// came or went), and tells a service manager when it is ready.
//
// Exit status: 0 published (and, as a daemon, stopped by a signal),
// 1 the record could not be created, reserved or mapped, or belongs to
// another account, 2 usage, 3 another publisher runs.
#include "description_object.h"
#include "publish_options.h"
#include "sensor_list.h"
#include "sensor_tree.h"
#include "service_notify.h"
#include "shared_record_owner.h"
#include "slot_plan.h"
#include "speedfan_record.h"
#include "speedfan_record_store.h"
#include "standard_descriptors.h"

#include "kelvix_contracts/machine_paths.h"
#include "kelvix_contracts/sensor_selection.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using namespace kelvix::providers;

constexpr const char* record_name = speedfan_layout::posix_object;
constexpr const char* description_name = speedfan_layout::posix_description_object;

slot_plan plan_slots(const std::vector<hwmon_device>& devices, const sensor_patterns& patterns)
{
    return slot_plan(devices, patterns,
                     {speedfan_layout::max_temperatures, speedfan_layout::max_fans, speedfan_layout::max_voltages});
}

// The plan's sensors with their values now; what changed for the plan since
// the last refresh goes to standard error, once.
sensor_description fill(slot_plan& plan, const std::vector<hwmon_device>& devices)
{
    std::vector<std::string> notices;
    sensor_description machine = plan.fill(devices, notices);
    for (const std::string& notice : notices) {
        std::fprintf(stderr, "kelvix-sfpublish: %s\n", notice.c_str());
    }
    return machine;
}

// Publishes the record and its description under one generation, which
// changes exactly when a slot comes to hold another sensor. The description
// goes first, and the record's generation is stored after its values: a
// reader that sees the record's new generation finds the new description,
// and one that opened the old description read the old record.
class publisher {
public:
    explicit publisher(shared_record_owner& owner)
        : owner_(owner), record_(owner.mapping()), description_(description_name), generation_(record_.generation())
    {
        // A publisher that starts again goes on from the generation in its
        // own record (left behind by --once or a kill), so a reader never
        // pairs an old description with a new record; nothing is taken from
        // the description, which any account could have planted.
        if (generation_ == 0) {
            generation_ = static_cast<std::uint32_t>(std::time(nullptr));
        }
        description_.remove_leftovers();
    }

    speedfan_record publish(sensor_description machine)
    {
        if (const std::string key = slot_map_key(machine); key != key_ || first_) {
            key_ = key;
            first_ = false;
            generation_ = generation_ == UINT32_MAX ? 1 : generation_ + 1;
        }
        machine.generation = generation_;
        std::string error;
        if (!description_.write(write_sensor_description(machine), error) && error != last_error_) {
            std::fprintf(stderr, "kelvix-sfpublish: %s\n", error.c_str());
        }
        last_error_ = error;
        const speedfan_record record = make_speedfan_record(machine);
        record_.store(record);
        return record;
    }

    void remove()
    {
        owner_.remove();
        description_.remove();
    }

private:
    shared_record_owner& owner_;
    speedfan_record_store record_;
    description_object description_;
    std::uint32_t generation_;
    bool first_ = true;
    std::string key_;
    std::string last_error_;
};

// "16 temperatures, 8 fans and 1 voltage".
std::string published_counts(const speedfan_record& record)
{
    const auto counted = [&record](const speedfan_table& table, const char* kind) {
        const int count = published_count(record, table);
        return std::to_string(count) + " " + kind + (count == 1 ? "" : "s");
    };
    return counted(speedfan_tables[0], "temperature") + ", " + counted(speedfan_tables[1], "fan") + " and " +
           counted(speedfan_tables[2], "voltage");
}

std::string ready_state(const std::string& counts)
{
    return "READY=1\nSTATUS=publishing " + counts + " to " + record_name;
}

// A service manager that cannot be told is said once, not at every refresh.
void notify(const std::string& state)
{
    static bool told_failure = false;
    std::string error;
    if (!notify_service_manager(state.c_str(), error) && !told_failure) {
        told_failure = true;
        std::fprintf(stderr, "kelvix-sfpublish: %s (dropped; later notifications too, without saying so)\n",
                     error.c_str());
    }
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
    // The slots of this run; only SIGHUP plans them again. A pattern that
    // matches no sensor of the machine (asleep or not) is a usage error here,
    // at start; after a SIGHUP it is warned about and the daemon goes on.
    std::vector<hwmon_device> devices = read_sensor_tree(sysfs_root());
    slot_plan plan = plan_slots(devices, options.patterns);
    if (const auto unmatched = unmatched_patterns(options.patterns, plan.sensors(), plan.readings());
        !unmatched.empty()) {
        for (const std::string& message : unmatched) {
            std::fprintf(stderr, "kelvix-sfpublish: %s\n", message.c_str());
        }
        std::fputs("kelvix-sfpublish: a pattern that matches nothing is a usage error; --list shows every sensor\n",
                   stderr);
        return 2;
    }
    if (options.list) {
        std::vector<std::string> ignored;
        std::fputs(format_sensor_list(plan.fill(devices, ignored)).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // SIGINT and SIGTERM stop; SIGHUP, a service manager's reload, walks
    // the sensor tree again at once.
    sigset_t handled_signals;
    sigemptyset(&handled_signals);
    sigaddset(&handled_signals, SIGINT);
    sigaddset(&handled_signals, SIGTERM);
    sigaddset(&handled_signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &handled_signals, nullptr);

    shared_record_owner owner(record_name, speedfan_layout::record_size);
    if (owner.status() != shared_record_owner::state::owned) {
        std::fprintf(stderr, "kelvix-sfpublish: %s\n", owner.error().c_str());
        return owner.status() == shared_record_owner::state::busy ? 3 : 1;
    }

    publisher out(owner);
    const sensor_description machine = fill(plan, devices);
    const std::string counts = published_counts(out.publish(machine));
    if (machine.sensors.empty()) {
        std::fprintf(stderr, "kelvix-sfpublish: no temperature sensors under %s/class/hwmon\n", sysfs_root().c_str());
    }
    if (const std::string notice = left_out_notice(machine); !notice.empty()) {
        std::fprintf(stderr, "kelvix-sfpublish: %s\n", notice.c_str());
    }
    if (options.once) {
        std::printf("kelvix-sfpublish: published %s to %s\n", counts.c_str(), record_name);
        return 0;
    }
    std::printf("kelvix-sfpublish: publishing %s to %s every %g s\n", counts.c_str(), record_name,
                options.interval_seconds);
    std::fflush(stdout);
    notify(ready_state(counts));
    for (;;) {
        const int got = wait_for_signal(handled_signals, options.interval_seconds);
        if (got == SIGINT || got == SIGTERM) {
            break;
        }
        devices = read_sensor_tree(sysfs_root());
        if (got == SIGHUP) {
            notify("RELOADING=1");
            plan = plan_slots(devices, options.patterns);
            for (const std::string& message : unmatched_patterns(options.patterns, plan.sensors(), plan.readings())) {
                std::fprintf(stderr, "kelvix-sfpublish: %s (after SIGHUP; publishing goes on)\n", message.c_str());
            }
        }
        const std::string now = published_counts(out.publish(fill(plan, devices)));
        if (got == SIGHUP) {
            std::printf("kelvix-sfpublish: re-read the sensors: publishing %s\n", now.c_str());
            std::fflush(stdout);
            notify(ready_state(now));
        }
    }
    notify("STOPPING=1");
    out.remove();
    return 0;
}
