// What kelvix-host says when a source gives nothing, how often a long run
// says it, and where the plugin runs: the real module and the Linux
// providers on scratch machines and samples, in a private /dev/shm (so no
// publisher is running).
#include "support/host_under_test.h"
#include "support/http_probe.h"
#include "support/scratch_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kelvix::test::child_process;
using providers::test::scratch_machine;

const std::string gpu_device = "pci0000:00/0000:00:01.0/0000:01:00.0";

// A machine with a GPU (asleep or not) and nothing else.
struct gpu_machine {
    scratch_machine machine;
    explicit gpu_machine(const std::string& status)
    {
        const fs::path hwmon = machine.add_hwmon(0, "nouveau", gpu_device);
        scratch_machine::add_temperature(hwmon, 1, "", 42000);
        machine.set_runtime_status(gpu_device, status);
    }
};

environment on_machine(const std::string& sysfs_root)
{
    return {{"KELVIX_SYSFS_ROOT", sysfs_root}, {"LD_LIBRARY_PATH", KELVIX_MODULE_DIR}};
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++found;
    return found;
}

TEST(source_diagnosis, each_silent_source_says_why_and_what_to_do)
{
    scratch_machine no_cpu_driver; // an empty hwmon class, as in a virtual machine
    gpu_machine asleep("suspended");
    scratch_folder not_a_sysfs;
    struct diagnosis_case {
        const char* label;
        std::string source;
        std::string sysfs_root;
        std::string expected;
    };
    const diagnosis_case cases[] = {
        {"no CPU driver", "coretemp", no_cpu_driver.sys().string(), "no CPU temperature driver on this machine"},
        {"no CPU driver, default source", "generic", no_cpu_driver.sys().string(), "modprobe coretemp"},
        {"GPU asleep", "nvgpu", asleep.machine.sys().string(), "asleep; kelvix never wakes it"},
        {"no GPU driver", "nvgpu", no_cpu_driver.sys().string(), "no GPU temperature driver"},
        {"no publisher", "speedfan", no_cpu_driver.sys().string(),
         "start kelvix-sfpublish or kelvix-sfpublish.service"},
        {"root without hwmon", "coretemp", not_a_sysfs.path().string(), "holds no class/hwmon"},
    };
    for (const diagnosis_case& c : cases) {
        SCOPED_TRACE(c.label);
        scratch_folder folder;
        child_options options;
        options.variables = on_machine(c.sysfs_root);
        const child_result text = run_host(folder, {"--interface", c.source}, options);
        EXPECT_TRUE(text.exited && text.exit_code == 1) << text.describe();
        // The plugin's own report stays, and the host's diagnosis follows it.
        EXPECT_NE(text.err.find("kelvix plugin: unable to read temperatures from (" + c.source + ")"),
                  std::string::npos)
            << text.err;
        EXPECT_NE(text.err.find(c.expected), std::string::npos) << text.err;

        const child_result line = run_host(folder, {"--interface", c.source, "--json"}, options);
        const std::vector<json> lines = json_lines(line);
        ASSERT_EQ(lines.size(), 1u) << line.describe();
        EXPECT_NE(lines[0]["error"].get<std::string>().find(c.expected), std::string::npos) << lines[0].dump();
    }
}

TEST(source_diagnosis, a_sample_folder_is_taken_for_its_sys_and_a_mixed_machine_is_told)
{
    const fs::path laptop = providers::test::sample_machine("laptop");
    scratch_folder folder;
    child_options options;
    // The sample's own folder: its sys/ and its proc/stat, and nothing to warn about.
    options.variables = on_machine(laptop.string());
    const child_result sample = run_host(folder, {"--interface", "coretemp", "--json"}, options);
    ASSERT_TRUE(sample.exited && sample.exit_code == 0) << sample.describe();
    EXPECT_EQ(json_lines(sample)[0]["sensors"].size(), 4u);
    EXPECT_EQ(sample.err, "");

    // Its sys/ alone: the loads are this machine's, and that is said.
    options.variables = on_machine((laptop / "sys").string());
    const child_result mixed = run_host(folder, {"--interface", "coretemp"}, options);
    ASSERT_TRUE(mixed.exited && mixed.exit_code == 0) << mixed.describe();
    EXPECT_NE(mixed.err.find("loads from this machine's /proc/stat; set KELVIX_PROC_STAT"), std::string::npos)
        << mixed.err;
    options.variables.push_back({"KELVIX_PROC_STAT", (laptop / "proc/stat").string()});
    EXPECT_EQ(run_host(folder, {"--interface", "coretemp"}, options).err, "");
}

TEST(source_state_log, a_watch_logs_a_source_that_stays_down_once)
{
    gpu_machine asleep("suspended");
    scratch_folder folder;
    child_options options;
    options.variables = on_machine(asleep.machine.sys().string());
    const child_result watch =
        run_host(folder, {"--interface", "nvgpu", "--json", "--watch", "0.02", "--count", "6"}, options);
    EXPECT_TRUE(watch.exited && watch.exit_code == 1) << watch.describe();
    EXPECT_EQ(json_lines(watch).size(), 6u); // every round still has its line on the output
    EXPECT_EQ(count(watch.err, "\n"), 1u) << watch.err;
    EXPECT_NE(watch.err.find("source nvgpu is down: unable to read temperatures: the GPU is asleep"), std::string::npos)
        << watch.err;
}

// nvgpu's latest outcome in /readings.json: when, and its error (empty for a reading).
struct gpu_outcome {
    double time = 0;
    std::string error;
};

gpu_outcome latest_outcome(int port)
{
    const json readings = json::parse(http_get(port, "/readings.json").body, nullptr, false);
    if (!readings.is_array() || readings.empty() || !readings[0].is_object())
        return {};
    return {readings[0].value("time", 0.0), readings[0].value("error", std::string())};
}

// Waits (bounded) until `rounds` rounds have come whose error holds `part`
// (a reading, for an empty `part`).
bool rounds_pass(int port, const std::string& part, int rounds)
{
    double last = 0;
    int seen = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < end;) {
        const gpu_outcome outcome = latest_outcome(port);
        const bool matches = part.empty() ? outcome.error.empty() : outcome.error.find(part) != std::string::npos;
        if (outcome.time != 0 && outcome.time != last && matches) {
            last = outcome.time;
            if (++seen >= rounds)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(source_state_log, a_server_logs_each_change_of_state_once)
{
    gpu_machine gpu("suspended");
    const fs::path name = gpu.machine.sys() / "class/hwmon/hwmon0/name";
    scratch_folder folder;
    const int port = free_port();
    child_options options;
    options.variables = on_machine(gpu.machine.sys().string());
    options.working_directory = folder.path().string();
    child_process server({host_executable(), "--serve", "127.0.0.1:" + std::to_string(port), "--interval", "0.02",
                          "--interface", "nvgpu"},
                         options);
    const std::string asleep = "the GPU is asleep";
    const std::string no_driver = "no GPU temperature driver";
    ASSERT_TRUE(rounds_pass(port, asleep, 5));
    providers::test::write_file(name, "not-a-gpu\n"); // down still, for another reason
    ASSERT_TRUE(rounds_pass(port, no_driver, 5));
    // (The host looks at the machine just after the plugin did: a round
    // that straddles a change may add a line without a diagnosis.)
    gpu.machine.set_runtime_status(gpu_device, "active");
    providers::test::write_file(name.string() + ".new", "nouveau\n");
    fs::rename(name.string() + ".new", name);
    ASSERT_TRUE(rounds_pass(port, "", 5));
    server.send(SIGTERM);
    const child_result result = server.wait(15);
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(count(result.err, "source nvgpu is down: unable to read temperatures: " + asleep), 1u) << result.err;
    EXPECT_EQ(count(result.err, "source nvgpu is down: unable to read temperatures: " + no_driver), 1u) << result.err;
    EXPECT_EQ(count(result.err, "source nvgpu is up again"), 1u) << result.err;
}

TEST(source_state_log, a_server_asked_for_a_source_the_plugin_lacks_says_so_once)
{
    scratch_machine machine;
    scratch_folder folder;
    const int port = free_port();
    child_options options;
    options.variables = on_machine(machine.sys().string());
    options.working_directory = folder.path().string();
    child_process server({host_executable(), "--serve", "127.0.0.1:" + std::to_string(port), "--interval", "0.02",
                          "--interface", "CoreTemp"},
                         options);
    ASSERT_TRUE(rounds_pass(port, "no source of this name", 5));
    server.send(SIGTERM);
    const child_result result = server.wait(15);
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(count(result.err, "CoreTemp"), 1u) << result.err;
    EXPECT_NE(result.err.find("source CoreTemp is down: the plugin has no source of this name"), std::string::npos)
        << result.err;
}

TEST(private_working_directory, no_mode_leaves_a_file_where_it_was_run)
{
    scratch_folder folder;
    const std::string port = std::to_string(free_port());
    // Named from the folder it runs in: made absolute before the host leaves it.
    const std::string module = fs::relative(KELVIX_HOST_MODULE, folder.path()).string();
    const std::string laptop = fs::relative(providers::test::sample_machine("laptop"), folder.path()).string();
    const std::vector<std::vector<std::string>> modes = {
        {},
        {"--interface", "speedfan"},
        {"--check", "--warn", "90"},
        {"--format", "openmetrics"},
        {"--plugin", module, "--interface", "speedfan"},
    };
    scratch_folder runtime; // the user's $XDG_RUNTIME_DIR, where the plugin runs
    child_options options;
    options.variables = {{"KELVIX_SYSFS_ROOT", laptop},
                         {"LD_LIBRARY_PATH", KELVIX_MODULE_DIR},
                         {"XDG_RUNTIME_DIR", runtime.path().string()}};
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(mode.empty() ? "plain" : mode.front());
        const child_result result = run_host(folder, mode, options);
        EXPECT_TRUE(result.exited && result.exit_code <= 2) << result.describe();
        EXPECT_EQ(result.err.find("cannot"), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_empty(folder.path())) << "after " << result.describe();
    }
    // The relative sample path still named the sample's CPU.
    const child_result coretemp = run_host(folder, {"--interface", "coretemp"}, options);
    EXPECT_NE(coretemp.out.find("coretemp: 4 sensors"), std::string::npos) << coretemp.describe();

    options.working_directory = folder.path().string();
    child_process server({host_executable(), "--serve", "127.0.0.1:" + port, "--interval", "0.05"}, options);
    ASSERT_TRUE(wait_for_answer(std::stoi(port), "/readings.json", 15,
                                [](const std::string& body) { return body.find("speedfan") != std::string::npos; }));
    server.send(SIGTERM);
    EXPECT_TRUE(server.wait(15).exited);
    EXPECT_TRUE(fs::is_empty(folder.path()));
    // Nor is its working folder left behind.
    EXPECT_TRUE(fs::is_empty(runtime.path()));
}

} // namespace
} // namespace kelvix::host::test
