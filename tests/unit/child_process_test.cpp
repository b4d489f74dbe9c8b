// The child-process runner the suites share: what the callers rely on when
// they read a program's streams, change its environment and stop it.
#include "child_process.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace kelvix::test;

namespace {

child_result shell(const std::string& script, const child_options& options = {})
{
    return run_child({"/bin/sh", "-c", script}, options);
}

TEST(child_process, streams_are_kept_apart_and_together)
{
    const child_result r = shell("echo one; echo two >&2; exit 4");
    ASSERT_TRUE(r.finished()) << r.describe();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "one\n");
    EXPECT_EQ(r.err, "two\n");
    EXPECT_NE(r.output.find("one\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("two\n"), std::string::npos) << r.output;
    // Both streams hold 4 bytes, so the combined text must be 8: nothing lost, doubled or added.
    // The order of the two lines is left open.
    EXPECT_EQ(r.output.size(), r.out.size() + r.err.size());
}

TEST(child_process, an_empty_value_removes_the_variable)
{
    // The variable exists in this process first, so the child would inherit it unless the runner
    // takes it out.
    ASSERT_EQ(::setenv("KELVIX_CHILD_TEST_GONE", "here", 1), 0);
    child_options options;
    options.variables = {{"KELVIX_CHILD_TEST_GONE", ""}, {"KELVIX_CHILD_TEST_SET", "value"}};
    // The form ${NAME-unset} without a colon falls back only when the variable does not exist. One
    // that was merely set to an empty string would print nothing there, and the test would fail.
    const child_result r = shell("echo \"${KELVIX_CHILD_TEST_GONE-unset} $KELVIX_CHILD_TEST_SET\"", options);
    ::unsetenv("KELVIX_CHILD_TEST_GONE");
    ASSERT_TRUE(r.finished()) << r.describe();
    EXPECT_EQ(r.out, "unset value\n");
}

TEST(child_process, runs_in_the_working_directory)
{
    const scratch_folder folder("child");
    child_options options;
    options.working_directory = folder.path().string();
    // With -P the shell prints the path with symbolic links resolved, which matches canonical()
    // below even where the temporary folder is reached through a link.
    const child_result r = shell("pwd -P", options);
    ASSERT_TRUE(r.finished()) << r.describe();
    EXPECT_EQ(r.out, std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST(child_process, a_child_past_its_time_is_killed)
{
    child_options options;
    options.timeout_seconds = 1;
    // The exec turns the shell itself into sleep, so the kill hits the sleeping process and no
    // orphan is left holding the output pipes open.
    const child_result r = shell("echo started; exec sleep 60", options);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.finished());
    EXPECT_TRUE(r.abnormal);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "started\n");
}

TEST(child_process, interrupts_after_the_lines_asked_for)
{
    child_options options;
    options.interrupt_after_lines = 2;
    // The trap turns the interrupt into a normal exit with code 0, which is why the run counts as
    // exited and not as killed. The loop would never end by itself.
    const child_result r =
        shell("trap 'echo stopped >&2; exit 0' INT; while :; do echo line; sleep 0.05; done", options);
    ASSERT_TRUE(r.finished()) << r.describe();
    EXPECT_TRUE(r.interrupted);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.describe();
    // More than two lines are allowed, because the loop keeps printing until the signal reaches
    // it.
    EXPECT_GE(r.out_lines().size(), 2u);
    EXPECT_EQ(r.err, "stopped\n");
}

TEST(child_process, a_background_child_takes_a_signal)
{
    child_process child({"/bin/sh", "-c", "echo ready; exec sleep 60"});
    // The signal may land before the echo or after the exec. Neither the shell nor sleep handles
    // SIGTERM here, so the result is the same, and the output is not checked.
    child.send(SIGTERM);
    const child_result r = child.wait(30);
    ASSERT_TRUE(r.finished()) << r.describe();
    EXPECT_TRUE(r.abnormal);
    EXPECT_EQ(r.signal, SIGTERM);
}

TEST(child_process, a_program_that_cannot_run_exits_127)
{
    const child_result r = run_child({"/nonexistent/kelvix-no-such-program"}, {}, 30);
    ASSERT_TRUE(r.finished()) << r.describe();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 127);
}

TEST(scratch_folder, is_fresh_per_instance_and_removed_afterwards)
{
    // Declared outside the block so that the path can still be checked after both folders have
    // been destroyed.
    std::filesystem::path first_path;
    {
        const scratch_folder first("unit");
        const scratch_folder second("unit");
        first_path = first.path();
        EXPECT_TRUE(std::filesystem::is_directory(first.path()));
        EXPECT_NE(first.path(), second.path());
        first.write_file("note", "text");
        EXPECT_EQ(first.read_file("note"), "text");
        // The note went into the first folder only; a missing file reads as empty text.
        EXPECT_EQ(second.read_file("note"), "");
    }
    EXPECT_FALSE(std::filesystem::exists(first_path));
}

} // namespace
