// Where the module looks for the Core Temp library on Windows, and what a
// missing one does: each load runs in a process of its own (the module ends
// it), from a folder layout built for the case.
#include "build_path.h"
#include "child_process.h"
#include "scratch_folder.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace kelvix::test;
namespace fs = std::filesystem;

namespace {

// Checks which folders the module loads its two vendor libraries from, by placing copies in chosen
// folders and running a probe program that loads the module. The fixture keeps the program, the
// module and the current directory in three separate folders, so a library found in one cannot be
// mistaken for one found in another. Tests place the libraries first and then call probe(), whose
// output tells how far the process got. Core Temp is required and its absence ends the process,
// while the GPU library may be missing and only its reading then fails.
constexpr const char* coretemp_dll = kelvix::contracts::core_temp::windows_library;
constexpr const char* gpu_dll = kelvix::contracts::gpu::windows_library;

// Names the folder that receives a library. nowhere stands for not placing it at all and has no
// path of its own.
enum class place { nowhere, current_directory, module_folder, application_folder };

class library_search_test : public ::testing::Test {
protected:
    // The current directory's folder is created but left empty, so a library is there only when a
    // case puts it there.
    void SetUp() override
    {
        for (const char* name : {"app", "module", "cwd"})
            fs::create_directories(folder_ / name);
        // The host program and the module, each alone in its folder.
        fs::copy_file(build_path(KELVIX_TEST_LOAD_PROBE), folder_ / "app" / "load_probe.exe");
        fs::copy_file(build_path(KELVIX_TEST_MODULE_PATH), folder_ / "module" / "kelvix.dll");
    }

    static fs::path fake(const char* name) { return build_path(KELVIX_TEST_FAKES_DIR) / name; }

    // Gives an empty path for nowhere. Joining a file name to that would yield a path relative to
    // the test's own current directory, so callers must rule nowhere out before copying.
    fs::path folder_for(place where) const
    {
        switch (where) {
        case place::current_directory: return folder_ / "cwd";
        case place::module_folder: return folder_ / "module";
        case place::application_folder: return folder_ / "app";
        case place::nowhere: break;
        }
        return {};
    }

    // Puts `library` under the Core Temp library's name at `where`.
    void put_coretemp(place where, const fs::path& library) const
    {
        // copy_file throws if the target exists, so a test that places the library repeatedly must
        // remove the earlier copy first.
        if (where != place::nowhere)
            fs::copy_file(library, folder_for(where) / coretemp_dll);
    }

    // Runs the program from the cwd folder, which makes that folder the current directory of the
    // search. Extra arguments follow the module's path; the sensor source to read is passed this
    // way.
    child_result probe(const std::vector<std::string>& extra = {}, const environment& variables = {}) const
    {
        std::vector<std::string> argv{(folder_ / "app" / "load_probe.exe").string(),
                                      (folder_ / "module" / "kelvix.dll").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run_child(argv, variables, 60, (folder_ / "cwd").string());
    }

    scratch_folder folder_{"search-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(library_search_test, without_a_reachable_coretemp_library_the_process_ends_after_the_message)
{
    // A library in the current directory is never loaded: it counts as missing.
    for (place where : {place::nowhere, place::current_directory}) {
        SCOPED_TRACE(where == place::nowhere ? "nowhere" : "in the current directory");
        // Does nothing when the file is absent, since remove only returns false then.
        fs::remove(folder_for(place::current_directory) / coretemp_dll);
        put_coretemp(where, fake(coretemp_dll));
        const child_result r = probe();
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        // The process is expected to be ended from within the load, so it must count as abnormal
        // and not as exited, whatever its code.
        EXPECT_TRUE(r.abnormal) << r.exit_code << ": " << r.output;
        EXPECT_FALSE(r.exited);
        EXPECT_NE(r.output.find(std::string("Error: Couldn't load ") + coretemp_dll), std::string::npos) << r.output;
        // The probe reports its init step, as "init 0" in the successful cases below. No such text
        // means the process ended before that step.
        EXPECT_EQ(r.output.find("init"), std::string::npos) << "the host got to init: " << r.output;
    }
}

TEST_F(library_search_test, a_coretemp_library_without_its_entry_ends_the_process_after_the_message)
{
    put_coretemp(place::module_folder, fake(gpu_dll));
    const child_result r = probe();
    EXPECT_TRUE(r.abnormal) << r.exit_code << ": " << r.output;
    EXPECT_NE(r.output.find(std::string("Error: Couldn't get address of ") + kelvix::contracts::core_temp::entry_name),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("init"), std::string::npos) << r.output;
}

TEST_F(library_search_test, libraries_are_found_beside_the_module_or_the_application_never_in_the_current_directory)
{
    struct layout {
        place coretemp;
        place gpu;
        const char* source;
        const char* outcome;
    };
    // The GPU rows also place Core Temp beside the module, because without it the process would
    // end before any GPU reading. The number after the source is its sensor count: one core gives
    // "coretemp 1" and two GPU values give "nvgpu 2".
    const layout cases[] = {
        {place::module_folder, place::nowhere, "coretemp", "reading coretemp 1"},
        {place::application_folder, place::nowhere, "coretemp", "reading coretemp 1"},
        {place::module_folder, place::module_folder, "nvgpu", "reading nvgpu 2"},
        {place::module_folder, place::application_folder, "nvgpu", "reading nvgpu 2"},
        // The GPU library is optional: missing, or only in the current directory.
        {place::module_folder, place::nowhere, "nvgpu",
         "print kelvix plugin: unable to read temperatures from (nvgpu)"},
        {place::module_folder, place::current_directory, "nvgpu",
         "print kelvix plugin: unable to read temperatures from (nvgpu)"},
    };
    const fs::path script = folder_ / "script.txt";
    std::ofstream(script) << "coretemp_result 1\ncoretemp_cpus 1\ncoretemp_cores 1\ncoretemp_temps 40\n"
                             "nvsdk_result 2\nnvsdk_values 50 51\n";

    for (const layout& c : cases) {
        SCOPED_TRACE(std::string(c.source) + ", expecting " + c.outcome);
        // Clears both libraries from the three folders before each case. A leftover would make
        // copy_file throw, or be found where the case expects nothing.
        for (place where : {place::current_directory, place::module_folder, place::application_folder}) {
            fs::remove(folder_for(where) / coretemp_dll);
            fs::remove(folder_for(where) / gpu_dll);
        }
        put_coretemp(c.coretemp, fake(coretemp_dll));
        if (c.gpu != place::nowhere)
            fs::copy_file(fake(gpu_dll), folder_for(c.gpu) / gpu_dll);

        const child_result r = probe({c.source}, {{"KELVIX_FAKE_SCRIPT", script.string()}});
        ASSERT_TRUE(r.exited) << r.exit_code << ": " << r.output;
        // Holds for the rows without a reachable GPU library as well: a failed reading is printed,
        // but the process still ends normally.
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("init 0"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.outcome), std::string::npos) << r.output;
        // Shows that the probe got past the reading and released the module.
        EXPECT_NE(r.output.find("unloaded"), std::string::npos) << r.output;
    }
}

} // namespace
