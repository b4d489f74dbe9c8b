// examples/minimal-host-win32.c, cross-built as a host author builds it,
// run under Wine from a folder holding it, kelvix.dll and the stand-ins
// (which read their answers from a script file).
#include "build_path.h"
#include "child_process.h"
#include "scratch_folder.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kelvix::test;
namespace fs = std::filesystem;

namespace {

TEST(example_host, reads_recognises_failures_and_shuts_down)
{
    scratch_folder folder("example-host");
    fs::copy_file(build_path(KELVIX_TEST_EXAMPLE_HOST), folder.path() / "minimal-host.exe");
    fs::copy_file(build_path(KELVIX_TEST_MODULE_PATH), folder.path() / "kelvix.dll");
    for (const char* name : {kelvix::contracts::core_temp::windows_library, kelvix::contracts::gpu::windows_library})
        fs::copy_file(build_path(KELVIX_TEST_FAKES_DIR) / name, folder.path() / name);
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the host runs. It describes one processor with two cores at 40 and 41.5 degrees,
    // which the first case looks for.
    std::ofstream(folder.path() / "script.txt") << "coretemp_result 1\n"
                                                   "coretemp_cpus 1\n"
                                                   "coretemp_cores 2\n"
                                                   "coretemp_temps 40 41.5\n"
                                                   "coretemp_loads 10 20\n";
    struct example_case {
        const char* interface_name;
        int exit_code;
        std::vector<std::string> shown;
    };
    // Interface names are case-sensitive: "CoreTemp" is refused as invalid. "speedfan" is a known
    // name, but nothing here provides its data, so it fails later, with another message and the
    // same exit code.
    const example_case cases[] = {
        {"coretemp", 0, {"coretemp: 2 sensors", "core 2", "41.5 C"}},
        {"CoreTemp", 1, {"kelvix plugin: invalid interface: CoreTemp"}},
        {"speedfan", 1, {"kelvix plugin: unable to read temperatures from (speedfan)"}},
    };
    for (const example_case& c : cases) {
        SCOPED_TRACE(c.interface_name);
        const child_result r =
            run_child({(folder.path() / "minimal-host.exe").string(), c.interface_name},
                      {{"KELVIX_FAKE_SCRIPT", (folder.path() / "script.txt").string()}}, 60, folder.path().string());
        // A run that did not finish ends the whole test, while a wrong code or text lets the
        // remaining cases run.
        ASSERT_TRUE(r.finished()) << r.describe();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.describe();
        for (const std::string& text : c.shown)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.describe();
    }
}

} // namespace
