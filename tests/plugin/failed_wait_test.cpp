// The worker sleeps in SDL_SemWait, which on POSIX is sem_wait, retried
// only when a signal interrupted it: any other failure returns -1 at once,
// having taken no post. This test host defines sem_wait itself (exported, so
// the SDL the module loads uses it) and makes every thread's first wait fail
// that way. The worker must treat a wait that ends without a request as
// nothing and wait again, never take a reading nobody asked for.
#include "plugin_fixture.h"

#include <dlfcn.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> first_wait_fails{false};
}

extern "C" __attribute__((visibility("default"))) int sem_wait(sem_t* sem)
{
    thread_local bool first = true;
    if (first && first_wait_fails.load()) {
        first = false;
        errno = EINVAL;
        return -1;
    }
    using wait_function = int (*)(sem_t*);
    static const auto real = reinterpret_cast<wait_function>(dlsym(RTLD_NEXT, "sem_wait"));
    return real(sem);
}

using namespace kelvix::test;

namespace {

TEST(failed_wait, a_wait_that_fails_at_once_takes_no_reading)
{
    coretemp_record().cpus(1).cores(2).script(true);
    const auto calls = fake_coretemp_calls();
    first_wait_fails.store(true);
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
    first_wait_fails.store(false);
}

} // namespace
