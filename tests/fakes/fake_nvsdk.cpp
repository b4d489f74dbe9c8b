// Stand-in for the GPU library: answers "gettemp" with the scripted values.
// Built a second time without "gettemp" (FAKE_NVSDK_WITHOUT_GETTEMP).
#include "fake_control.h"
#include "fake_state.h"

#include "kelvix_contracts/gpu.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

using namespace kelvix::fake;

namespace {
std::atomic<std::uint32_t> calls{0};
std::atomic<std::int32_t> last_capacity{0};
} // namespace

extern "C" FAKE_API void fake_nvsdk_script(const int32_t* values, int32_t count, int32_t result)
{
    script* s = nullptr;
    auto hold = lock_script(s);
    // A negative count is taken as 0 and leaves an empty list.
    s->gpu_values.assign(values, values + std::max(count, 0));
    s->gpu_result = result;
}

extern "C" FAKE_API void fake_nvsdk_set_delay_ms(uint32_t ms)
{
    script* s = nullptr;
    auto hold = lock_script(s);
    s->delay_ms = ms;
}

extern "C" FAKE_API uint32_t fake_nvsdk_calls(void)
{
    return calls.load();
}

extern "C" FAKE_API int32_t fake_nvsdk_last_capacity(void)
{
    return last_capacity.load();
}

extern "C" FAKE_API void fake_nvsdk_sign_answers(bool on)
{
    script* s = nullptr;
    auto hold = lock_script(s);
    s->signed_answers = on;
}

#ifndef FAKE_NVSDK_WITHOUT_GETTEMP
extern "C" FAKE_API int32_t gettemp(int32_t* values, int32_t capacity)
{
    std::uint32_t delay = 0;
    std::int32_t result = 0;
    {
        script* s = nullptr;
        auto hold = lock_script(s);
        delay = s->delay_ms;
        result = s->gpu_result;
        // Three values and a capacity of 2 give n = 2. A negative capacity is raised to 0 before
        // the cast, which would otherwise turn it into a huge size.
        const auto n = std::min<std::size_t>(s->gpu_values.size(), static_cast<std::size_t>(std::max(capacity, 0)));
        std::copy_n(s->gpu_values.begin(), n, values);
        // Replaces only the n values just copied; with n = 0 nothing is written, yet the sequence
        // number still advances.
        if (s->signed_answers)
            std::fill_n(values, n, static_cast<std::int32_t>(++s->last_signature));
    }
    // The lock is already released here, so control calls get through while a slow answer is
    // pending.
    sleep_ms(delay);
    // Stored before the call is counted, so a test that has seen the count rise does not read an
    // older capacity.
    last_capacity = capacity;
    ++calls;
    return result;
}
static_assert(std::is_same_v<decltype(&gettemp), kelvix::contracts::gpu::entry_fn>, "the entry as the module calls it");
#endif
