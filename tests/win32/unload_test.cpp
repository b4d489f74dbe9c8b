// The ways a Windows host ends the module's life: each runs in a process of
// its own under a time limit, so a hang fails the test instead of stalling
// the run. Stopping the worker inside the loader can never complete (the
// ending thread needs the loader lock too), so none of these may wait for it
// there.
#include "build_path.h"
#include "child_process.h"

#include <gtest/gtest.h>

using namespace kelvix::test;

namespace {

struct unload_case {
    const char* name;
    std::vector<const char*> expected; // lines, in order
};

// Names the case in test listings.
void PrintTo(const unload_case& c, std::ostream* out)
{
    *out << c.name;
}

class unload_test : public ::testing::TestWithParam<unload_case> {};

TEST_P(unload_test, ends_without_hanging_or_crashing)
{
    const unload_case& c = GetParam();
    const child_result r =
        run_child({build_path(KELVIX_WIN32_UNLOAD_HOST).string(), build_path(KELVIX_TEST_MODULE_PATH).string(), c.name},
                  {}, 60);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << "hung after: " << r.output;
    EXPECT_TRUE(r.exited) << "exit code " << r.exit_code << " after: " << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::size_t at = 0;
    for (const char* line : c.expected) {
        at = r.output.find(std::string(line) + "\n", at);
        ASSERT_NE(at, std::string::npos) << "missing \"" << line << "\" in order: " << r.output;
    }
}

// After on_shutdown the module really goes; without it the worker's hold on
// the module keeps it loaded (asleep, with none of its code unmapped) until
// the process ends.
INSTANTIATE_TEST_SUITE_P(
    windows, unload_test,
    ::testing::Values(unload_case{"shutdown-then-unload", {"init 0", "shutdown 0", "module unloaded", "exiting"}},
                      unload_case{"shutdown-on-worker-then-unload", {"init 0", "module unloaded", "exiting"}},
                      unload_case{"unload-without-shutdown", {"init 0", "module still loaded", "exiting"}},
                      unload_case{"unload-during-read", {"init 0", "module still loaded", "exiting"}},
                      unload_case{"exit-without-shutdown", {"init 0", "exiting"}},
                      unload_case{"exit-during-read", {"init 0", "exiting"}},
                      unload_case{"exit-in-emit", {"init 0", "exiting"}},
                      unload_case{"exit-in-print", {"init 0", "exiting"}},
                      unload_case{"shutdown-in-emit", {"init 0", "shutdown 0", "shutdown 0", "module unloaded"}},
                      unload_case{"init-under-the-loader-lock", {"init 0", "request answered", "exiting"}},
                      unload_case{"cycles", {"cycles 1000", "threads back to start", "module unloaded", "exiting"}}),
    [](const ::testing::TestParamInfo<unload_case>& param) {
        std::string name = param.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
