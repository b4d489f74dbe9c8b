// The ways a Windows host ends the module's life: each runs in a process of
// its own under a time limit, so a hang fails the test instead of stalling
// the run. Stopping the worker inside the loader can never complete (the
// ending thread needs the loader lock too), so none of these may wait for it
// there.
#include "build_path.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace kelvix::test;

namespace {

struct unload_case {
    const char* name;
    std::vector<const char*> expected; // lines, in order
    int seconds = 60;                  // the time limit
    bool counts_tls_slots = false;     // "free tls slots at start: N" and "... at end: N"
};

// The number after `label` in `output`; -1 when missing.
long figure_after(const std::string& output, const std::string& label)
{
    const std::size_t at = output.find(label);
    return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + label.size(), nullptr, 10);
}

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
                  {}, c.seconds);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << "hung after: " << r.output;
    EXPECT_TRUE(r.exited) << "exit code " << r.exit_code << " after: " << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::size_t at = 0;
    for (const char* line : c.expected) {
        at = r.output.find(std::string(line) + "\n", at);
        ASSERT_NE(at, std::string::npos) << "missing \"" << line << "\" in order: " << r.output;
    }
    if (c.counts_tls_slots) {
        // Every load's slots given back by its unload: the count of free ones
        // ends where it started, whatever that is.
        const long start = figure_after(r.output, "free tls slots at start: ");
        EXPECT_GT(start, 0) << r.output;
        EXPECT_EQ(figure_after(r.output, "free tls slots at end: "), start) << r.output;
    }
}

// After on_shutdown the module really goes; without it the worker's hold on
// the module keeps it loaded (asleep, with none of its code unmapped) until
// the process ends. The cycles go well past the 1,088 thread-local slots of a
// process, the stand-ins loaded and unloaded with the module.
INSTANTIATE_TEST_SUITE_P(
    windows, unload_test,
    ::testing::Values(
        unload_case{"shutdown-then-unload", {"init 0", "shutdown 0", "module unloaded", "exiting"}},
        unload_case{"shutdown-on-worker-then-unload", {"init 0", "module unloaded", "exiting"}},
        unload_case{"unload-without-shutdown", {"init 0", "module still loaded", "exiting"}},
        unload_case{"unload-during-read", {"init 0", "module still loaded", "exiting"}},
        unload_case{"exit-without-shutdown", {"init 0", "exiting"}},
        unload_case{"exit-during-read", {"init 0", "exiting"}}, unload_case{"exit-in-emit", {"init 0", "exiting"}},
        unload_case{"exit-in-print", {"init 0", "exiting"}},
        unload_case{"exit-records-calls", {"init 0", "imports redirected", "exiting", "module calls at exit: none"}},
        unload_case{"shutdown-in-emit", {"init 0", "shutdown 0", "shutdown 0", "module unloaded"}},
        unload_case{"init-under-the-loader-lock", {"init 0", "request answered", "exiting"}},
        unload_case{
            "shutdown-in-dll-attach",
            {"shutdown 0 under the loader lock", "init 0", "shutdown from outside", "module unloaded", "exiting"}},
        unload_case{"shutdown-in-dll-detach",
                    {"init 0", "request answered", "shutdown 0 under the loader lock", "module unloaded", "exiting"}},
        unload_case{"cycles",
                    {"cycles 5000", "module and stand-ins unloaded after every stop", "threads back to start",
                     "module unloaded", "stand-ins unloaded", "exiting"},
                    600,
                    true}),
    [](const ::testing::TestParamInfo<unload_case>& param) {
        std::string name = param.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
