// Stand-in for the Core Temp SDK library: answers "fnGetCoreTempInfoAlt"
// with the scripted record.
#include "fake_control.h"
#include "fake_state.h"

#include "kelvix_contracts/core_temp.h"

#include <atomic>
#include <cstring>
#include <type_traits>

using namespace kelvix::fake;
namespace core_temp = kelvix::contracts::core_temp;

namespace {
// Atomic and outside the script's lock, because tests read the counters while the module's worker
// is inside a call.
std::atomic<std::uint32_t> calls{0};
std::atomic<std::uint32_t> in_progress{0};
} // namespace

extern "C" FAKE_API void fake_coretemp_script(const void* record, uint32_t size, bool result)
{
    script* s = nullptr;
    auto hold = lock_script(s);
    const auto* bytes = static_cast<const unsigned char*>(record);
    // Copies the bytes, so the caller may drop its record at once; size also sets how many bytes
    // later calls write.
    s->coretemp_record.assign(bytes, bytes + size);
    s->coretemp_result = result;
}

extern "C" FAKE_API void fake_coretemp_set_delay_ms(uint32_t ms)
{
    script* s = nullptr;
    auto hold = lock_script(s);
    s->delay_ms = ms;
}

extern "C" FAKE_API uint32_t fake_coretemp_calls(void)
{
    return calls.load();
}

extern "C" FAKE_API uint32_t fake_coretemp_in_progress(void)
{
    return in_progress.load();
}

extern "C" FAKE_API void fake_coretemp_sign_answers(bool on)
{
    script* s = nullptr;
    auto hold = lock_script(s);
    s->signed_answers = on;
}

extern "C" FAKE_API bool KELVIX_STDCALL fnGetCoreTempInfoAlt(void* record)
{
    ++in_progress;
    std::uint32_t delay = 0;
    bool result = false;
    {
        // Answer and delay are taken together under the lock, which ends before the sleep: a
        // control call made meanwhile does not wait and affects later answers only.
        script* s = nullptr;
        auto hold = lock_script(s);
        delay = s->delay_ms;
        result = s->coretemp_result;
        if (!s->coretemp_record.empty())
            std::memcpy(record, s->coretemp_record.data(), s->coretemp_record.size());
        if (s->signed_answers) {
            // Written over the scripted loads: the third signed answer puts 3 in all 32 entries.
            // Unsigned calls do not advance the number.
            const std::uint32_t signature = ++s->last_signature;
            for (std::size_t k = 0; k < 32; ++k)
                std::memcpy(static_cast<unsigned char*>(record) + core_temp::loads_offset + core_temp::entry_size * k,
                            &signature, sizeof signature);
        }
    }
    sleep_ms(delay);
    // Raised before in_progress drops, so a test that sees the call gone also sees it counted.
    ++calls;
    --in_progress;
    return result;
}
static_assert(std::is_same_v<decltype(&fnGetCoreTempInfoAlt), core_temp::entry_fn>, "the entry as the module calls it");
