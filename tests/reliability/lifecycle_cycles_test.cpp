// Load, requests, shutdown and unload over and over in one process, the stop
// landing at every stage of the worker's loop: before it first runs, while it
// waits, with a request pending, inside a slow read, while it delivers a
// message, and not at all (unload alone). Nothing hangs, and the process's
// threads, descriptors and memory come back to where they started.
#include "fake_records.h"
#include "hang_watchdog.h"
#include "platform.h"
#include "reading_checker.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace kelvix::test;
namespace fs = std::filesystem;

namespace {

// Each of the eight stages comes up over a hundred times in a thousand
// cycles, which is where the sanitizers see a race or a leaked thread; the
// native run goes to ten thousand, so that a slow leak of a few hundred bytes
// a cycle grows past the memory bound below.
#if defined(KELVIX_SANITIZED)
constexpr int cycles = 1000;
#else
constexpr int cycles = 10000;
#endif

std::size_t entries(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

long resident_kib()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Polls until a reading or message has arrived (bounded).
void wait_for_outcome(plugin_info& info, reading_checker& host, std::uint64_t before)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.readings() + host.messages() == before && std::chrono::steady_clock::now() < give_up) {
        info.on_poll();
        std::this_thread::yield();
    }
}

TEST(lifecycle_cycles, load_request_stop_unload_over_and_over)
{
    hang_watchdog guard("the load/unload cycles", std::chrono::seconds(900));
    coretemp_record().cpus(1).cores(2).script(true);
    fake_coretemp_sign_answers(true);
    reading_checker host;
    std::mt19937 random(777);

    // One warm-up cycle first: the loader and the allocators keep what the
    // first load needs.
    std::size_t threads_at_start = 0, descriptors_at_start = 0;
    long memory_at_start = 0;
    int stages[8] = {};
    for (int cycle = -1; cycle < cycles; ++cycle) {
        if (cycle == 0) {
            threads_at_start = entries("/proc/self/task");
            descriptors_at_start = entries("/proc/self/fd");
            memory_at_start = resident_kib();
        }
        std::string error;
        plugin_info info{};
        kelvix::platform::library_handle module = load_and_init(host.api, info, error);
        ASSERT_NE(module, nullptr) << error;
        const unsigned stage = cycle < 0 ? 3 : random() % 8;
        ++stages[stage];
        const std::uint64_t before = host.readings() + host.messages();
        switch (stage) {
        case 0: // stop before the worker may have run at all
            info.on_shutdown();
            break;
        case 1: // stop with a request pending
            info.on_option("gettemp", "");
            info.on_shutdown();
            break;
        case 2: // stop while it waits, after a reading
            info.on_option("gettemp", "");
            wait_for_outcome(info, host, before);
            info.on_shutdown();
            break;
        case 3: // stop inside a slow read
            fake_coretemp_set_delay_ms(1);
            info.on_option("gettemp", "");
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
            info.on_shutdown();
            fake_coretemp_set_delay_ms(0);
            break;
        case 4: // stop while a message is on its way
            info.on_option("interface", "no such source");
            info.on_option("gettemp", "");
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 50));
            info.on_shutdown();
            break;
        case 5: // unload with a request pending, never stopped
            info.on_option("gettemp", "");
            break;
        case 6: // unload after a reading, never stopped
            info.on_option("gettemp", "");
            wait_for_outcome(info, host, before);
            break;
        default: // unload at once
            break;
        }
        info.on_poll();
        kelvix::platform::library_close(module);
    }
    fake_coretemp_sign_answers(false);

    for (const std::string& fault : host.faults())
        ADD_FAILURE() << fault;
    EXPECT_EQ(entries("/proc/self/task"), threads_at_start) << "threads left behind";
    EXPECT_EQ(entries("/proc/self/fd"), descriptors_at_start) << "descriptors left behind";
    const long grown = resident_kib() - memory_at_start;
#if !defined(KELVIX_SANITIZED)
    // Sanitizers keep freed memory aside on purpose; elsewhere a leak of one
    // worker stack or reading per cycle would be hundreds of MiB here.
    EXPECT_LT(grown, 16 * 1024) << "resident memory grew by " << grown << " KiB";
#endif
    std::printf("reliability: lifecycle cycles=%d readings=%llu messages=%llu rss_growth_kib=%ld stages=", cycles,
                static_cast<unsigned long long>(host.readings()), static_cast<unsigned long long>(host.messages()),
                grown);
    for (int count : stages)
        std::printf("%d,", count);
    std::printf("\n");
}

} // namespace
