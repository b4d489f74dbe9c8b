// Hosts may call back into the plugin from inside any of their callbacks:
// emit (on the host's thread, inside on_poll), print and log (on the
// worker's thread), and print from a refused init (on the host's thread).
// Every hook works there, nothing deadlocks, and readings stay whole.
#include "hang_watchdog.h"
#include "plugin_fixture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

using namespace kelvix::test;

namespace {

using reentry_test = plugin_test;

// Where a hook is called from, and how to make that callback happen.
struct callback_case {
    const char* what;
    // Installs `hook` to run once inside the callback.
    std::function<void(recording_host&, std::function<void()>)> arm;
    // Makes the callback happen and waits for it.
    std::function<void(recording_host&)> trigger;
    // Readings, prints and logs that the trigger alone makes.
    int outcomes;
};

// Readings, prints and logs received so far.
int all_outcomes(const recording_host& host)
{
    return host.outcomes() + static_cast<int>(host.logs().size());
}

// A hook called from inside the callback, and what must hold afterwards.
struct hook_case {
    const char* what;
    std::function<void(recording_host&)> call;
    // `expected`: all_outcomes once the trigger is done.
    std::function<void(recording_host&, int expected)> check;
};

// A callback that runs `hook` the first time it is called, and does nothing
// after.
template <typename... Arguments>
std::function<void(Arguments...)> once(std::function<void()> hook)
{
    auto first = std::make_shared<std::atomic<bool>>(false);
    return [hook = std::move(hook), first](Arguments...) {
        if (!first->exchange(true))
            hook();
    };
}

// Asks for readings, without polling, until one finds the queue full. A
// request repeated just as a read ends is heard too, so the worker may take
// a reading more than was asked for: the warning, not a count of requests,
// says the queue is full.
void fill_the_queue(recording_host& host)
{
    ASSERT_TRUE(wait_until([&] {
        if (!host.logs().empty())
            return true;
        host.option("gettemp");
        return false;
    }));
}

const callback_case callbacks[] = {
    {"emit on the host's thread",
     [](recording_host& host, std::function<void()> hook) { host.on_emit = once<const event&>(std::move(hook)); },
     [](recording_host& host) {
         host.option("interface", "coretemp");
         ASSERT_TRUE(host.request_and_wait());
     },
     1},
    {"print on the worker's thread",
     [](recording_host& host, std::function<void()> hook) { host.on_print = once<const printed&>(std::move(hook)); },
     [](recording_host& host) {
         host.option("interface", "no such source");
         ASSERT_TRUE(host.request_and_wait());
     },
     1},
    {"log on the worker's thread",
     [](recording_host& host, std::function<void()> hook) {
         host.on_log = once<std::int32_t, const std::string&>(std::move(hook));
     },
     [](recording_host& host) {
         host.option("interface", "coretemp");
         fill_the_queue(host);
         host.poll();
     },
     33},
    {"print of a refused init on the host's thread",
     [](recording_host& host, std::function<void()> hook) { host.on_print = once<const printed&>(std::move(hook)); },
     [](recording_host& host) {
         host.accept_revision = false;
         plugin_info scratch{};
         EXPECT_EQ(host.init(&host.api, &scratch), KELVIX_INIT_OUTDATED);
         host.accept_revision = true;
     },
     1},
};

// Outcomes after the callback: the hook's effect is there, and the plugin
// answers as before (or has stopped, after on_shutdown).
const hook_case hooks[] = {
    {"on_option interface", [](recording_host& host) { EXPECT_TRUE(host.option("interface", "nvgpu")); },
     [](recording_host& host, int expected) {
         ASSERT_TRUE(host.poll_until([&] { return all_outcomes(host) >= expected; }));
         host.clear_records();
         ASSERT_TRUE(host.request_and_wait());
         ASSERT_EQ(host.readings().size(), 1u);
         EXPECT_EQ(host.readings()[0].source, "nvgpu");
     }},
    {"on_option gettemp", [](recording_host& host) { EXPECT_TRUE(host.option("gettemp")); },
     [](recording_host& host, int expected) {
         // The request was heard: one outcome more than the trigger's comes
         // without asking again.
         ASSERT_TRUE(host.poll_until([&] { return all_outcomes(host) >= expected + 1; }));
     }},
    {"on_poll", [](recording_host& host) { host.poll(); },
     [](recording_host& host, int expected) {
         ASSERT_TRUE(host.poll_until([&] { return all_outcomes(host) >= expected; }));
         host.clear_records();
         ASSERT_TRUE(host.request_and_wait());
     }},
    {"on_shutdown", [](recording_host& host) { EXPECT_EQ(host.shutdown(), 0); },
     [](recording_host& host, int) {
         // The worker was told to stop; this call, from outside, waits for it.
         EXPECT_EQ(host.shutdown(), 0);
         const int after = all_outcomes(host);
         host.option("gettemp");
         host.poll();
         EXPECT_EQ(all_outcomes(host), after);
     }},
    {"init",
     [](recording_host& host) {
         // Into a record of its own: the host's record is read meanwhile by
         // the thread that polls.
         host.accept_revision = true;
         plugin_info again{};
         EXPECT_EQ(host.init(&host.api, &again), KELVIX_INIT_OK);
     },
     [](recording_host& host, int expected) {
         ASSERT_TRUE(host.poll_until([&] { return all_outcomes(host) >= expected; }));
         host.clear_records();
         ASSERT_TRUE(host.request_and_wait());
     }},
};

TEST_F(reentry_test, every_hook_from_every_callback)
{
    for (const callback_case& callback : callbacks) {
        for (const hook_case& hook : hooks) {
            SCOPED_TRACE(std::string(hook.what) + " from inside " + callback.what);
            host.shutdown();
            host.unload();
            host.on_emit = nullptr;
            host.on_print = nullptr;
            host.on_log = nullptr;
            host.clear_records();
            ASSERT_TRUE(host.load());
            ASSERT_EQ(host.init(), KELVIX_INIT_OK);
            script_gpu({50}, 1);
            const int before = all_outcomes(host);

            hang_watchdog guard(std::string(hook.what) + " from inside " + callback.what);
            std::atomic<bool> called{false};
            callback.arm(host, [&] {
                hook.call(host);
                called.store(true);
            });
            callback.trigger(host);
            ASSERT_TRUE(wait_until([&] { return called.load(); }));
            hook.check(host, before + callback.outcomes);
            EXPECT_EQ(host.shutdown(), 0);
        }
    }
    host.on_emit = nullptr;
    host.on_print = nullptr;
    host.on_log = nullptr;
}

} // namespace
