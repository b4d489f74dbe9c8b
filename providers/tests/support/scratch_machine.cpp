/*
 * Builds small imitations of the sys and proc trees in a temporary folder, or copies a sample into
 * it, and sets the variables that direct providers to such a tree. The add and set methods write
 * single files through write_file, which creates missing parent folders. add_hwmon returns the
 * folder that add_temperature then fills, and renumber_hwmon works on whatever entries the class
 * folder holds by then.
 */
#include "scratch_machine.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace kelvix::providers::test {

fs::path sample_machine(const std::string& name)
{
    return fs::path(KELVIX_SAMPLES_DIR) / name;
}

const std::vector<std::string>& sample_machine_names()
{
    static const std::vector<std::string> names{"intel-server", "amd-desktop", "laptop", "arm-board", "workstation"};
    return names;
}

kelvix::test::environment sample_machine_environment(const std::string& name)
{
    return {{"KELVIX_SYSFS_ROOT", (sample_machine(name) / "sys").string()}};
}

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::trunc);
    file << text;
    // A failed open leaves the stream in a failed state, so this one check covers opening as well
    // as writing.
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void point_providers_at(const fs::path& sys, const fs::path& proc_stat)
{
    ::setenv("KELVIX_SYSFS_ROOT", sys.c_str(), 1);
    ::setenv("KELVIX_PROC_STAT", proc_stat.c_str(), 1);
}

scratch_machine::scratch_machine()
{
    fs::create_directories(sys() / "class" / "hwmon");
    fs::create_directories(root() / "proc");
}

void scratch_machine::copy_sample(const std::string& name)
{
    // The old trees go first because fs::copy, without an overwrite option, reports an error for a
    // file that already exists.
    fs::remove_all(sys());
    fs::remove_all(root() / "proc");
    fs::copy(sample_machine(name), root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

fs::path scratch_machine::add_hwmon(int number, const std::string& name, const std::string& device, bool glue)
{
    const fs::path device_dir = sys() / "devices" / device;
    const std::string entry = "hwmon" + std::to_string(number);
    const fs::path hwmon = glue ? device_dir / "hwmon" / entry : device_dir / entry;
    fs::create_directories(hwmon);
    write_file(hwmon / "name", name + "\n");
    // Relative links stay inside the scratch tree: the target is ../.. with glue and .. without.
    // The folder is created first so that the path between the two can be worked out on real
    // folders.
    fs::create_directory_symlink(fs::relative(device_dir, hwmon), hwmon / "device");
    fs::create_directory_symlink(fs::relative(hwmon, sys() / "class" / "hwmon"), sys() / "class" / "hwmon" / entry);
    return hwmon;
}

void scratch_machine::add_temperature(const fs::path& hwmon, int index, const std::string& label, long millidegrees)
{
    const std::string prefix = "temp" + std::to_string(index);
    // The value is in thousandths of a degree: 45500 stands for 45.5 degrees.
    write_file(hwmon / (prefix + "_input"), std::to_string(millidegrees) + "\n");
    if (!label.empty()) {
        write_file(hwmon / (prefix + "_label"), label + "\n");
    }
}

void scratch_machine::set_runtime_status(const std::string& device, const std::string& status)
{
    write_file(sys() / "devices" / device / "power" / "runtime_status", status + "\n");
}

void scratch_machine::add_cpu(int number, int package, int core)
{
    const fs::path topology = sys() / "devices" / "system" / "cpu" / ("cpu" + std::to_string(number)) / "topology";
    write_file(topology / "physical_package_id", std::to_string(package) + "\n");
    write_file(topology / "core_id", std::to_string(core) + "\n");
}

void scratch_machine::write_proc_stat(const std::string& text)
{
    write_file(proc_stat(), text);
}

void scratch_machine::renumber_hwmon(int (*mapping)(int))
{
    const fs::path class_dir = sys() / "class" / "hwmon";
    std::map<int, fs::path> targets; // old number -> real folder
    for (const auto& entry : fs::directory_iterator(class_dir)) {
        // Skips the five letters of hwmon, so hwmon12 gives 12; another kind of name in this
        // folder would make stoi throw or misread.
        const int number = std::stoi(entry.path().filename().string().substr(5));
        // The link must be resolved before it is removed, as it is what leads to the real folder.
        targets[number] = fs::canonical(entry.path());
        fs::remove(entry.path());
    }
    for (const auto& [number, folder] : targets) {
        // Renaming in two passes lets numbers swap: with 0 and 1 exchanged under one parent,
        // hwmon0 first becomes hwmon1.new while hwmon1 still exists. mapping is called again in
        // the second pass, so it must give the same answer each time, and different numbers for
        // different entries.
        const fs::path renamed = folder.parent_path() / ("hwmon" + std::to_string(mapping(number)) + ".new");
        fs::rename(folder, renamed);
    }
    for (const auto& [number, folder] : targets) {
        const std::string entry = "hwmon" + std::to_string(mapping(number));
        const fs::path final_folder = folder.parent_path() / entry;
        fs::rename(folder.parent_path() / (entry + ".new"), final_folder);
        fs::create_directory_symlink(fs::relative(final_folder, class_dir), class_dir / entry);
    }
}

} // namespace kelvix::providers::test
