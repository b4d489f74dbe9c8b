#include "hang_watchdog.h"
#include "plugin_fixture.h"

#include <signal.h>

#include <random>

using namespace kelvix::test;

namespace {

using lifecycle_test = plugin_test;

TEST_F(lifecycle_test, nothing_is_read_before_a_request)
{
    host.unload();
    const auto coretemp = fake_coretemp_calls();
    const auto gpu = fake_nvsdk_calls();
    const int host_calls = host.host_calls();
    ASSERT_TRUE(host.load());
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    host.option("interface", "nvgpu");
    host.poll();
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(fake_coretemp_calls(), coretemp);
    EXPECT_EQ(fake_nvsdk_calls(), gpu);
    EXPECT_EQ(host.host_calls(), host_calls + 1); // check_revision only
}

TEST_F(lifecycle_test, shutdown_twice_returns_zero_and_later_requests_do_nothing)
{
    EXPECT_EQ(host.shutdown(), 0);
    EXPECT_EQ(host.shutdown(), 0);
    const auto calls = fake_coretemp_calls();
    EXPECT_TRUE(host.option("interface", "coretemp"));
    EXPECT_TRUE(host.option("gettemp"));
    host.poll();
    EXPECT_EQ(fake_coretemp_calls(), calls);
    EXPECT_TRUE(host.events().empty());
}

TEST_F(lifecycle_test, a_request_during_a_slow_read_is_dropped)
{
    fake_coretemp_set_delay_ms(200);
    const auto calls = fake_coretemp_calls();
    host.option("gettemp");
    ASSERT_TRUE(wait_until([&] { return fake_coretemp_in_progress() > 0; }));
    EXPECT_TRUE(host.option("gettemp")); // finds the worker busy
    ASSERT_TRUE(host.poll_until([&] { return host.readings().size() == 1; }));
    // Had the second request been kept, the worker would be reading again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fake_coretemp_in_progress(), 0u);
    EXPECT_EQ(host.shutdown(), 0);
    EXPECT_EQ(fake_coretemp_calls(), calls + 1);
    host.poll();
    EXPECT_EQ(host.readings().size(), 1u);
}

TEST_F(lifecycle_test, shutdown_during_a_read_ends_the_worker_after_it)
{
    fake_coretemp_set_delay_ms(100);
    host.option("gettemp");
    ASSERT_TRUE(wait_until([&] { return fake_coretemp_in_progress() > 0; }));
    EXPECT_EQ(host.shutdown(), 0);
    EXPECT_EQ(fake_coretemp_in_progress(), 0u);
    host.poll();
    EXPECT_LE(host.readings().size(), 1u);
}

// Stop requests at every moment of the worker's life, and unloads with and
// without one: none may be lost or hang (the test's timeout is the judge).
TEST_F(lifecycle_test, shutdown_and_unload_races_never_hang)
{
    std::mt19937 random(12345);
    host.unload();
    for (int round = 0; round < 200; ++round) {
        const unsigned action = random() % 6;
        fake_coretemp_set_delay_ms(action == 5 ? 50 : 0);
        ASSERT_TRUE(host.load()) << round;
        ASSERT_EQ(host.init(), KELVIX_INIT_OK) << round;
        switch (action) {
        case 0: // before the worker first waits
            EXPECT_EQ(host.shutdown(), 0);
            break;
        case 1: // right behind a request
            host.option("gettemp");
            EXPECT_EQ(host.shutdown(), 0);
            break;
        case 2: // a burst of requests, then stop
            for (int i = 0; i < 10; ++i)
                host.option("gettemp");
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
            EXPECT_EQ(host.shutdown(), 0);
            break;
        case 3: // unload without shutdown, worker idle
            break;
        case 4: // unload without shutdown right after a request
            host.option("gettemp");
            break;
        case 5: { // unload without shutdown during a slow read
            const auto calls = fake_coretemp_calls();
            host.option("gettemp");
            // A slow test thread may only look once the read is over.
            EXPECT_TRUE(wait_until([&] { return fake_coretemp_in_progress() > 0 || fake_coretemp_calls() > calls; }))
                << round;
            break;
        }
        }
        host.unload();
    }
    fake_coretemp_set_delay_ms(0);
    ASSERT_TRUE(host.load());
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
}

// The worker may be told to stop from inside the host's own print (on the
// worker's thread): it must end, not wait for itself.
TEST_F(lifecycle_test, shutdown_from_inside_print_on_the_worker_thread)
{
    host.on_print = [&](const printed&) { host.shutdown(); };
    host.option("interface", "unknown");
    ASSERT_TRUE(host.request_and_wait());
    // From outside, this call waits for the worker to end (after print).
    EXPECT_EQ(host.shutdown(), 0);
    host.on_print = nullptr;
}

TEST_F(lifecycle_test, unloading_really_unloads_the_module)
{
    host.option("interface", "nvgpu");
    ASSERT_TRUE(host.request_and_wait());
    // Stopped first: on Windows a running worker keeps its module loaded.
    EXPECT_EQ(host.shutdown(), 0);
    host.unload();
    ASSERT_TRUE(host.load());
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    // Fresh state: nothing queued from the earlier life, interface back to default.
    host.clear_records();
    host.poll();
    EXPECT_TRUE(host.events().empty());
    ASSERT_TRUE(host.request_and_wait());
    EXPECT_EQ(host.readings().at(0).source, "generic");
}

// Sends one request and polls until its outcome arrives; false if none comes
// within a generous bound (the request was lost).
bool ask_once(recording_host& host)
{
    const int before = host.outcomes();
    host.option("gettemp");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.outcomes() == before) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        host.poll();
        std::this_thread::yield();
    }
    return true;
}

// One request after each outcome is enough: a request made while the worker
// is idle (on its way back to its wait after a reading, or before it has
// first waited after load) is remembered until the worker takes it.
TEST_F(lifecycle_test, a_request_made_while_the_worker_is_idle_is_never_lost)
{
    hang_watchdog guard("requests made while the worker is idle", std::chrono::seconds(240));
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(ask_once(host)) << "request " << i << " was lost";
        host.clear_records();
    }
    for (int round = 0; round < 200; ++round) {
        host.unload();
        ASSERT_TRUE(host.load());
        ASSERT_EQ(host.init(), KELVIX_INIT_OK);
        ASSERT_TRUE(ask_once(host)) << "the request right after init in round " << round << " was lost";
        host.clear_records();
    }
}

#ifndef _WIN32
// A host's asynchronous signals are for the host's own threads: a host that
// blocks a signal and takes it with sigwait still gets it, and its handlers
// never run on the plugin's thread.
TEST_F(lifecycle_test, the_worker_never_takes_the_hosts_signals)
{
    static std::atomic<int> handled{0};
    struct sigaction action {};
    action.sa_handler = [](int) { ++handled; };
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // Blocked on this (the only other) thread after the worker has started.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t mask_before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &mask_before), 0);
    ASSERT_TRUE(host.request_and_wait());
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    // A thread that does not block the signal would take it meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const timespec limit{10, 0};
    const int taken = sigtimedwait(&usr1, nullptr, &limit);
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(taken, SIGUSR1) << "the signal went elsewhere";
    EXPECT_EQ(handled.load(), 0) << "the host's handler ran on the plugin's thread";
}
#endif

} // namespace
