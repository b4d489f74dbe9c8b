#include "plugin_fixture.h"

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
        fake_coretemp_set_delay_ms(action == 5 ? 5 : 0);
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
        case 5: // unload without shutdown during a slow read
            host.option("gettemp");
            EXPECT_TRUE(wait_until([&] { return fake_coretemp_in_progress() > 0; })) << round;
            break;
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
    host.on_print = nullptr;
    EXPECT_EQ(host.shutdown(), 0);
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

} // namespace
