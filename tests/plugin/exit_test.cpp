// A host may end its process, or stop the plugin, from anywhere: from inside
// emit on its own thread, from inside print on the plugin's thread, or while
// a reading is being taken. The process ends (or goes on) as the host chose;
// the module never makes it wait for a worker that cannot end.
#include "child_process.h"
#include "recording_host.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvix::test;

namespace {

struct exit_case {
    const char* scenario;
    int exit_code;
    const char* last_line;
};

TEST(exit_test, exit_or_shutdown_from_anywhere_never_hangs)
{
    scratch_folder directory("exit");
    const std::string script =
        directory.write_file("script", "nvsdk_result 1\nnvsdk_values 50\ndelay_ms 300\n").string();
    const exit_case cases[] = {
        {"exit-in-emit", 7, "event 36"},
        {"exit-in-print", 7, "print kelvix plugin: invalid interface: %s"},
        {"exit-during-read", 7, "init 0"},
        {"shutdown-in-emit", 0, "unloaded"},
    };
    for (const exit_case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const child_result r =
            run_child({KELVIX_TEST_REENTRANT_HOST, module_path(), c.scenario},
                      {{"LD_LIBRARY_PATH", KELVIX_TEST_FAKES_DIR}, {"KELVIX_FAKE_SCRIPT", script}}, 20);
        ASSERT_TRUE(r.finished()) << r.describe();
        EXPECT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.describe();
        ASSERT_FALSE(r.out_lines().empty()) << r.describe();
        EXPECT_EQ(r.out_lines().back(), c.last_line) << r.describe();
        if (std::string(c.scenario) == "shutdown-in-emit") {
            // Once from inside emit (no wait), once after it (the join).
            const auto lines = r.out_lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutdown 0"), 2) << r.describe();
        }
    }
}

} // namespace
