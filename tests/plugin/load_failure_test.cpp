// Module load in a process of its own: a missing Core Temp library or entry
// ends the process with a message; a missing GPU library does not.
#include "child_process.h"
#include "recording_host.h"
#include "scratch_folder.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace kelvix::test;
namespace fs = std::filesystem;
namespace contracts = kelvix::contracts;

namespace {

class load_failure_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The module alone in a folder: nothing beside it, nothing on the path.
        fs::copy_file(module_path(), directory / "kelvix.so");
    }

    child_result probe(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{KELVIX_TEST_LOAD_PROBE, (directory / "kelvix.so").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Run from the folder itself: the current directory is no search place.
        return run_child(argv, {{"LD_LIBRARY_PATH", ""}}, 60, directory.path().string());
    }

    // Puts the stand-in for the library `fake` under the Core Temp library's name.
    void put_as_coretemp(const char* fake)
    {
        fs::copy_file(std::string(KELVIX_TEST_FAKES_DIR) + "/" + fake, directory / contracts::core_temp::posix_library);
    }

    scratch_folder directory{"load"};
};

TEST_F(load_failure_test, missing_coretemp_library_ends_the_process_with_a_message)
{
    const child_result r = probe();
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.abnormal) << r.output;
    EXPECT_NE(r.output.find(std::string("Couldn't load ") + contracts::core_temp::posix_library), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("init"), std::string::npos) << "the host got to init: " << r.output;
}

TEST_F(load_failure_test, coretemp_library_without_its_entry_ends_the_process_with_a_message)
{
    // A library of the right name that lacks the entry.
    put_as_coretemp(contracts::gpu::posix_library);
    const child_result r = probe();
    EXPECT_TRUE(r.abnormal) << r.output;
    EXPECT_NE(r.output.find(std::string("Couldn't get address of ") + contracts::core_temp::entry_name),
              std::string::npos)
        << r.output;
}

TEST_F(load_failure_test, libraries_beside_the_module_are_found_and_the_gpu_one_is_optional)
{
    put_as_coretemp(contracts::core_temp::posix_library);
    const child_result r = probe({"nvgpu"});
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("init 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("print kelvix plugin: unable to read temperatures from (nvgpu)"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("unloaded"), std::string::npos) << r.output;
}

} // namespace
