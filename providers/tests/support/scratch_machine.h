// Sensor trees built or copied into a temporary folder, for tests that need
// a machine the samples do not show: faulty files, other drivers, a
// renumbered hwmon class.
#pragma once

#include "child_process.h"
#include "scratch_folder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvix::providers::test {

namespace fs = std::filesystem;

// The committed sample machines (providers/samples/NAME).
fs::path sample_machine(const std::string& name);
const std::vector<std::string>& sample_machine_names();
// Environment for a program whose providers are to read sample machine NAME.
kelvix::test::environment sample_machine_environment(const std::string& name);

// A temporary machine folder holding sys/ and proc/stat; removed on
// destruction.
class scratch_machine {
public:
    scratch_machine();

    // Replaces the contents with a copy of a sample machine, links kept.
    void copy_sample(const std::string& name);

    const fs::path& root() const { return folder_.path(); }
    fs::path sys() const { return root() / "sys"; }
    fs::path proc_stat() const { return root() / "proc" / "stat"; }

    // Registers hwmonN for the device at sys/devices/DEVICE (created), the
    // way the kernel does: the class link, `name`, the `device` link. With
    // `glue` the hwmon folder sits in DEVICE/hwmon/ as for bus devices.
    // Returns the hwmon folder.
    fs::path add_hwmon(int number, const std::string& name, const std::string& device, bool glue = true);
    // One temperature channel; an empty label writes no tempN_label.
    static void add_temperature(const fs::path& hwmon, int index, const std::string& label, long millidegrees);
    void set_runtime_status(const std::string& device, const std::string& status);
    void add_cpu(int number, int package, int core);
    void write_proc_stat(const std::string& text);

    // Gives every hwmonN link (and the folder it points to) a new number:
    // number -> mapping(number). Devices stay where they are.
    void renumber_hwmon(int (*mapping)(int));

private:
    kelvix::test::scratch_folder folder_{"machine"};
};

void write_file(const fs::path& path, const std::string& text);

// Environment for the providers: KELVIX_SYSFS_ROOT and KELVIX_PROC_STAT.
void point_providers_at(const fs::path& sys, const fs::path& proc_stat);

} // namespace kelvix::providers::test
