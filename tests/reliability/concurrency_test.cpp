// Several host threads call every hook at once, in random order and with
// changing option names, while the stand-ins sign each answer. Every reading
// that arrives is whole, none twice, and each reading taken either arrives or
// was dropped with one queue-full warning.
#include "fake_records.h"
#include "hang_watchdog.h"
#include "reading_checker.h"
#include "recording_host.h"

#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace kelvix::test;

namespace {

constexpr int host_threads = 4;
constexpr int calls_per_thread = 100000;

TEST(concurrency, mixed_calls_from_four_host_threads)
{
    hang_watchdog guard("4 host threads of mixed calls", std::chrono::seconds(600));
    coretemp_record().cpus(1).cores(2).script(true);
    const std::int32_t values[3] = {40, 41, 42};
    fake_nvsdk_script(values, 3, 3);
    fake_coretemp_sign_answers(true);
    fake_nvsdk_sign_answers(true);
    const auto coretemp_before = fake_coretemp_calls();
    const auto gpu_before = fake_nvsdk_calls();

    reading_checker host;
    std::string error;
    plugin_info info{};
    kelvix::platform::library_handle module = load_and_init(host.api, info, error);
    ASSERT_NE(module, nullptr) << error;

    const char* const interfaces[] = {"coretemp", "nvgpu", "generic", "no such source"};
    std::vector<std::thread> threads;
    for (int t = 0; t < host_threads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1000 + t);
            char name[64];
            for (int i = 0; i < calls_per_thread; ++i) {
                switch (random() % 10) {
                case 0:
                case 1:
                case 2: info.on_option("gettemp", ""); break;
                case 3: info.on_option(random() % 2 ? "gettemp_now" : "gettemperature", "x"); break;
                case 4:
                case 5:
                case 6: info.on_poll(); break;
                case 7: info.on_option("interface", interfaces[random() % 4]); break;
                case 8:
                    // Names that change length, so the name's buffer regrows.
                    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(random() % 40),
                                  "a source name much longer than any of the real ones");
                    info.on_option("interface", name);
                    info.on_option("interface", interfaces[random() % 3]);
                    break;
                default: info.on_option(random() % 2 ? "interfaces" : "Interface", "nvgpu"); break;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(info.on_shutdown(), 0);
    info.on_poll(); // what the last reading left queued

    const std::uint64_t taken = (fake_coretemp_calls() - coretemp_before) + (fake_nvsdk_calls() - gpu_before);
    for (const std::string& fault : host.faults())
        ADD_FAILURE() << fault;
    EXPECT_FALSE(host.reading_open());
    EXPECT_EQ(host.readings() + host.warnings(), taken) << "readings lost or invented";
    std::printf("reliability: concurrency threads=%d calls=%d readings=%llu warnings=%llu messages=%llu\n",
                host_threads, host_threads * calls_per_thread, static_cast<unsigned long long>(host.readings()),
                static_cast<unsigned long long>(host.warnings()), static_cast<unsigned long long>(host.messages()));
    kelvix::platform::library_close(module);
    fake_coretemp_sign_answers(false);
    fake_nvsdk_sign_answers(false);
}

} // namespace
