// Sensor trees built or copied into a temporary folder, for tests that need
// a machine the samples do not show: faulty files, other drivers, a
// renumbered hwmon class.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvix::providers::test {

namespace fs = std::filesystem;

// The committed sample machines (providers/samples/NAME).
fs::path sample_machine(const std::string& name);
const std::vector<std::string>& sample_machine_names();

// A temporary machine folder holding sys/ and proc/stat; removed on
// destruction.
class scratch_machine {
public:
    scratch_machine();
    ~scratch_machine();
    scratch_machine(const scratch_machine&) = delete;
    scratch_machine& operator=(const scratch_machine&) = delete;

    // Replaces the contents with a copy of a sample machine, links kept.
    void copy_sample(const std::string& name);

    const fs::path& root() const { return root_; }
    fs::path sys() const { return root_ / "sys"; }
    fs::path proc_stat() const { return root_ / "proc" / "stat"; }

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
    fs::path root_;
};

void write_file(const fs::path& path, const std::string& text);

// Environment for the providers: KELVIX_SYSFS_ROOT and KELVIX_PROC_STAT.
void point_providers_at(const fs::path& sys, const fs::path& proc_stat);

} // namespace kelvix::providers::test
