// Shared by the stand-ins: the scripted answers, set through the control
// entries or read once from the file named by KELVIX_FAKE_SCRIPT (for tests
// that run a separate host process).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kelvix::fake {

struct script {
    std::vector<unsigned char> coretemp_record;
    bool coretemp_result = false;
    std::vector<std::int32_t> gpu_values;
    std::int32_t gpu_result = 0;
    std::uint32_t delay_ms = 0;
    bool signed_answers = false;
    std::uint32_t last_signature = 0;
};

// The stand-ins are called on threads they did not start (the module's
// worker, a new one for every load), and are loaded and unloaded with the
// module. On Windows they are built like it, in the win32 thread model
// (cmake/thread-model.cmake), whose C++ library has no std::mutex: they use
// the system's own lock and sleep there, as a monitoring program's library
// would.
class script_mutex {
public:
    script_mutex();
    ~script_mutex();
    script_mutex(const script_mutex&) = delete;
    script_mutex& operator=(const script_mutex&) = delete;
    void lock();
    void unlock();

private:
#if defined(_WIN32)
    alignas(8) unsigned char section_[64]; // a CRITICAL_SECTION
#else
    std::mutex mutex_;
#endif
};

// The script, guarded by its mutex; the file script is applied on first use.
std::unique_lock<script_mutex> lock_script(script*& out);

// Sleeps for the scripted delay.
void sleep_ms(std::uint32_t ms);

} // namespace kelvix::fake
