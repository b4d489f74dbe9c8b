// Several host threads call every hook at once, in random order and with
// changing option names, while every source's stand-in signs each answer.
// The calls alternate between stretches in which nobody polls (the queue
// fills and overflows) and stretches in which every thread polls, so that
// readings are pushed while a full queue is being delivered. Every reading
// that arrives is whole and of its own source, none twice, and each reading
// taken either arrives or was dropped with one queue-full warning.
#include "fake_records.h"
#include "hang_watchdog.h"
#include "platform.h"
#include "reading_checker.h"
#include "recording_host.h"
#include "scratch_folder.h"
#include "speedfan_signer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

using namespace kelvix::test;

namespace {

constexpr int host_threads = 4;
// Each quiet stretch ends once the queue has overflowed this often, each
// busy one after this many calls; both also end at a time limit, so a
// module that takes no readings fails the counts instead of hanging.
constexpr std::uint64_t overflows_per_stretch = 4;
#if defined(_WIN32)
// Under Wine every poll that finds readings is a call to the server: fewer
// calls drain the queue as surely, and leave time for more stretches.
constexpr std::uint64_t calls_per_busy_stretch = 2000;
#else
constexpr std::uint64_t calls_per_busy_stretch = 20000;
#endif
constexpr auto stretch_limit = std::chrono::seconds(5);

// Enough that a slot written while it is delivered shows in every run on a
// machine of two cores: such a module failed within 1 to 126 stretches in
// 20 runs. ThreadSanitizer reports it far sooner; it is also the slowest.
#if defined(__SANITIZE_THREAD__)
constexpr int stretches = 200;
#elif defined(_WIN32)
// Under Wine a stretch takes about 75 ms: the run stays within a minute.
// Such a module failed there within 14 to 62 stretches in 6 runs on 15
// CPUs (on 2 CPUs under Wine it seldom meets the window; the native and
// sanitized runs catch it there).
constexpr int stretches = 400;
#else
constexpr int stretches = 600;
#endif

enum class stretch { quiet, busy };

class host_threads_run {
public:
    host_threads_run(plugin_info& info) : info_(info)
    {
        for (int t = 0; t < host_threads; ++t)
            threads_.emplace_back([this, t] { run(1000 + t); });
    }
    ~host_threads_run() { stop(); }

    void set(stretch s) { quiet_.store(s == stretch::quiet); }
    std::uint64_t calls() const { return calls_.load(); }
    void stop()
    {
        done_.store(true);
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

private:
    void run(unsigned seed)
    {
        static const char* const interfaces[] = {"coretemp", "nvgpu", "generic", "speedfan", "no such source"};
        std::mt19937 random(seed);
        char name[64];
        while (!done_.load()) {
            calls_.fetch_add(1, std::memory_order_relaxed);
            switch (random() % 10) {
            case 0:
            case 1:
            case 2: info_.on_option("gettemp", ""); break;
            case 3: info_.on_option(random() % 2 ? "gettemp_now" : "gettemperature", "x"); break;
            case 4:
            case 5:
            case 6:
                if (quiet_.load(std::memory_order_relaxed))
                    info_.on_option("gettemp", "");
                else
                    info_.on_poll();
                break;
            case 7: info_.on_option("interface", interfaces[random() % 5]); break;
            case 8:
                // Names that change length, so the name's buffer regrows.
                std::snprintf(name, sizeof name, "%.*s", static_cast<int>(random() % 40),
                              "a source name much longer than any of the real ones");
                info_.on_option("interface", name);
                info_.on_option("interface", interfaces[random() % 4]);
                break;
            default: info_.on_option(random() % 2 ? "interfaces" : "Interface", "nvgpu"); break;
            }
        }
    }

    plugin_info& info_;
    std::atomic<bool> quiet_{true}, done_{false};
    std::atomic<std::uint64_t> calls_{0};
    std::vector<std::thread> threads_;
};

template <typename Done>
void run_until(Done done)
{
    const auto give_up = std::chrono::steady_clock::now() + stretch_limit;
    while (!done() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(concurrency, every_reading_whole_through_full_queues_and_concurrent_polls)
{
    hang_watchdog guard("4 host threads of mixed calls", std::chrono::seconds(800));
    // The SpeedFan record's fallback file, should one be made, stays out of
    // the suite's folder.
    scratch_folder folder("concurrency");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());

    reading_checker host;
    host.work_per_event = std::chrono::microseconds(3);
    coretemp_record().cpus(1).cores(host.coretemp_sensors).script(true);
    const std::int32_t values[3] = {40, 41, 42};
    fake_nvsdk_script(values, host.gpu_sensors, host.gpu_sensors);
    fake_coretemp_sign_answers(true);
    fake_nvsdk_sign_answers(true);
    speedfan_signer speedfan(host.speedfan_sensors);
    const auto coretemp_before = fake_coretemp_calls();
    const auto gpu_before = fake_nvsdk_calls();

    std::string error;
    plugin_info info{};
    kelvix::platform::library_handle module = load_and_init(host.api, info, error);
    ASSERT_NE(module, nullptr) << error;
    speedfan.attach(module);

    int stretches_run = 0, quiet_stretches_that_overflowed = 0;
    std::uint64_t calls = 0;
    {
        host_threads_run run(info);
        for (; stretches_run < stretches && host.fault_count() == 0; ++stretches_run) {
            run.set(stretch::quiet);
            const std::uint64_t warned = host.warnings();
            run_until([&] { return host.warnings() >= warned + overflows_per_stretch; });
            quiet_stretches_that_overflowed += host.warnings() >= warned + overflows_per_stretch;
            run.set(stretch::busy);
            const std::uint64_t called = run.calls();
            run_until([&] { return run.calls() >= called + calls_per_busy_stretch; });
        }
        run.stop();
        calls = run.calls();
    }
    EXPECT_EQ(info.on_shutdown(), 0);
    info.on_poll(); // what the last reading left queued

    const std::uint64_t taken =
        (fake_coretemp_calls() - coretemp_before) + (fake_nvsdk_calls() - gpu_before) + speedfan.reads();
    for (const std::string& fault : host.faults())
        ADD_FAILURE() << fault;
    EXPECT_FALSE(host.reading_open());
    EXPECT_EQ(host.readings() + host.warnings(), taken) << "readings lost or invented";
    EXPECT_GT(speedfan.reads(), 0u) << "SpeedFan's record was never read";
    EXPECT_LT(speedfan.reads(), 80000u) << "more SpeedFan reads than its signatures tell apart";
    // Without full queues the run would not have tried what it is for.
    EXPECT_GE(quiet_stretches_that_overflowed, stretches_run / 2);
    std::printf("reliability: concurrency threads=%d calls=%llu stretches=%d overflowing=%d readings=%llu "
                "warnings=%llu messages=%llu speedfan_reads=%llu faults=%llu\n",
                host_threads, static_cast<unsigned long long>(calls), stretches_run, quiet_stretches_that_overflowed,
                static_cast<unsigned long long>(host.readings()), static_cast<unsigned long long>(host.warnings()),
                static_cast<unsigned long long>(host.messages()), static_cast<unsigned long long>(speedfan.reads()),
                static_cast<unsigned long long>(host.fault_count()));
    kelvix::platform::library_close(module);
    fake_coretemp_sign_answers(false);
    fake_nvsdk_sign_answers(false);
    std::filesystem::current_path(previous);
}

} // namespace
