// SDL 1.2's pthread condition wait computes its deadline from gettimeofday
// and, when the clock's microseconds are exactly 705000, hands
// pthread_cond_timedwait an invalid time (a nanosecond field of one whole
// second): the wait without a time limit returns -1 at once. This test host
// defines gettimeofday itself (exported, so the SDL the module loads uses
// it) and makes every thread's first reading of the clock land there. The
// worker must treat a wait that ends without a request as nothing and wait
// again, never take a reading nobody asked for.
#include "plugin_fixture.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace {
std::atomic<bool> first_reading_at_705000{false};
}

extern "C" __attribute__((visibility("default"))) int gettimeofday(struct timeval* __restrict tv, void* __restrict)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_nsec / 1000;
    thread_local bool first = true;
    if (first && first_reading_at_705000.load()) {
        first = false;
        tv->tv_usec = 705000;
    }
    return 0;
}

using namespace kelvix::test;

namespace {

TEST(failed_wait, a_wait_that_fails_at_once_takes_no_reading)
{
    coretemp_record().cpus(1).cores(2).script(true);
    const auto calls = fake_coretemp_calls();
    first_reading_at_705000.store(true);
    recording_host host;
    ASSERT_TRUE(host.load());
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    // The worker's first wait fails at once; had it taken that for a
    // request, the source would be read now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.poll();
    EXPECT_EQ(fake_coretemp_calls(), calls) << "a reading nobody asked for";
    EXPECT_EQ(host.outcomes(), 0);

    ASSERT_TRUE(host.request_and_wait());
    EXPECT_EQ(host.readings().size(), 1u);
    EXPECT_EQ(fake_coretemp_calls(), calls + 1);
    host.shutdown();
    first_reading_at_705000.store(false);
}

} // namespace
