// kelvix-host --serve under load: a hundred clients scraping for ten
// seconds. Run alone (it takes every core it can get).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/served_host.h"

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;

TEST(host_serve, a_hundred_clients_for_ten_seconds_get_whole_answers_and_memory_stays_flat) {
    served_host host(two_cores_and_a_gpu, {"--interval", "0.2"});
    ASSERT_TRUE(host.ready());
    const auto run_for = std::chrono::seconds(10);
    const auto started = std::chrono::steady_clock::now();
    std::atomic<long> answers{0};
    std::atomic<long> faults{0};
    std::atomic<long> rss_after_warmup{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back([&, i] {
            while (std::chrono::steady_clock::now() - started < run_for) {
                const http_answer answer = http_get(host.port(), i % 2 ? "/metrics" : "/readings.json", 10);
                const bool whole = answer.status == 200 &&
                                   (i % 2 ? well_formed_exposition(answer.body) &&
                                                answer.body.find("sensor=\"GPU 0\"") != std::string::npos
                                          : json::accept(answer.body) && answer.body.find("\"core 2\"") != std::string::npos);
                ++(whole ? answers : faults);
                if (i == 0 && rss_after_warmup == 0 && std::chrono::steady_clock::now() - started > std::chrono::seconds(2))
                    rss_after_warmup = serving_host_rss_kib(host.port());
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const long rss_at_end = serving_host_rss_kib(host.port());
    EXPECT_EQ(faults, 0);
    EXPECT_GT(answers, 100);
    ASSERT_GT(rss_after_warmup, 0);
    // Flat: what it holds after the first seconds of load is what it holds
    // after all of it (allowing for allocator slack).
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(rss_at_end, rss_after_warmup + 16 * 1024) << rss_after_warmup << " KiB, then " << rss_at_end;
#else
    // AddressSanitizer keeps freed memory in its quarantine (256 MiB), so
    // resident memory grows by design; LeakSanitizer checks the server's
    // exit below instead.
#endif
    std::printf("host_serve: %ld answers to 100 clients in 10 s; resident memory %ld KiB after 2 s, %ld KiB at the end\n",
                answers.load(), rss_after_warmup.load(), rss_at_end);
    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

} // namespace
} // namespace kelvix::host::test
