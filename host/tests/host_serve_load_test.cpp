// kelvix-host --serve under load: a hundred clients scraping 40,000 times
// in all, a fixed amount of work whatever the machine's speed (a leak of a
// hundred bytes per answer shows in the memory bound). Run alone (it takes
// every core it can get).
#include "support/raw_client.h"
#include "support/served_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;

TEST(host_serve, a_hundred_clients_get_whole_answers_and_memory_stays_flat)
{
    served_host host(two_cores_and_a_gpu, {"--interval", "0.2"});
    ASSERT_TRUE(host.ready());
    constexpr int clients_count = 100;
    constexpr int requests_each = 400;
    // Resident memory once every client is past its first tenth of the work.
    constexpr int warmup_requests = requests_each / 10;
    std::atomic<int> warmed_up{0};
    std::atomic<long> answers{0};
    std::atomic<long> faults{0};
    std::atomic<long> rss_after_warmup{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < clients_count; ++i) {
        clients.emplace_back([&, i] {
            // Each client from an address of its own: a hundred from one
            // address are past the server's limit per address (64), where
            // a new connection pushes out one still waiting to send its
            // request, as it should against a flood.
            const std::string source = "127.0.0." + std::to_string(2 + i);
            for (int request = 0; request < requests_each; ++request) {
                const raw_answer answer = scrape(host.port(), i % 2 ? "/metrics" : "/readings.json", 10, source);
                const bool whole =
                    answer.status == 200 &&
                    (i % 2 ? well_formed_exposition(answer.body) &&
                                 answer.body.find("sensor=\"GPU 0\"") != std::string::npos
                           : json::accept(answer.body) && answer.body.find("\"core 2\"") != std::string::npos);
                ++(whole ? answers : faults);
                if (request + 1 == warmup_requests && ++warmed_up == clients_count)
                    rss_after_warmup = serving_host_rss_kib(host.port());
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    const long rss_at_end = serving_host_rss_kib(host.port());
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(answers, clients_count * requests_each);
    ASSERT_GT(rss_after_warmup, 0);
    // Flat: what it holds after the first tenth of the load is what it holds
    // after all of it, allowing 4 MiB of allocator slack: a leak of 128
    // bytes an answer grows it by 4.4 MiB.
    EXPECT_LT(rss_at_end, rss_after_warmup + 4 * 1024) << rss_after_warmup << " KiB, then " << rss_at_end;
    std::printf("host_serve: %ld answers to %d clients; resident memory %ld KiB after a tenth, %ld KiB at the end\n",
                answers.load(), clients_count, rss_after_warmup.load(), rss_at_end);
    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

} // namespace
} // namespace kelvix::host::test
