#include "plugin_fixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace kelvix::test;

namespace {

using queue_test = plugin_test;

bool read_once(recording_host& host)
{
    return request_one_read(host, [] { return fake_coretemp_calls(); });
}

// Asks until a request for a source no one carries has been answered: the
// worker takes requests one at a time, so every reading taken before it has
// been queued by then.
bool answer_a_message_request(recording_host& host)
{
    host.option("interface", "no such source");
    return wait_until([&] {
        if (!host.prints().empty())
            return true;
        host.option("gettemp");
        return false;
    });
}

TEST_F(queue_test, empty_poll_emits_nothing)
{
    host.poll();
    host.poll();
    EXPECT_TRUE(host.events().empty());
}

// Readings queued without a poll: the worker may take one more than was
// asked for (a repeated request can land just after a read), so these tests
// tell readings apart by the stand-in's signatures (its call number, as every
// core's load) rather than by how many they asked for.
double signature(const delivered_reading& r)
{
    return r.sensors.at(0).load;
}

TEST_F(queue_test, a_full_queue_drops_the_newest_with_one_warning_each)
{
    fake_coretemp_sign_answers(true);
    const auto first = fake_coretemp_calls();
    ASSERT_TRUE(wait_until([&] {
        if (host.logs().size() >= 2)
            return true;
        host.option("gettemp");
        return false;
    }));
    // Every reading taken is queued or warned about, once the last has landed.
    ASSERT_TRUE(wait_until(
        [&] { return fake_coretemp_in_progress() == 0 && host.logs().size() + 32 == fake_coretemp_calls() - first; }));
    for (const auto& [level, text] : host.logs()) {
        EXPECT_EQ(level, 2);
        EXPECT_EQ(text, "kelvix plugin: warning: temperature queue is full!");
    }
    host.poll();
    const auto readings = host.readings();
    ASSERT_EQ(readings.size(), 32u);
    // The oldest 32 stay, in order; the newest were dropped. (Signatures
    // count the stand-in's signed answers, which earlier tests in the same
    // process may have begun.)
    const double oldest = signature(readings[0]);
    for (std::size_t i = 0; i < readings.size(); ++i)
        EXPECT_EQ(signature(readings[i]), oldest + static_cast<double>(i));

    // Room again after delivery.
    host.clear_records();
    ASSERT_TRUE(host.request_and_wait());
    ASSERT_EQ(host.readings().size(), 1u);
    EXPECT_GT(signature(host.readings()[0]), oldest + 31);
}

TEST_F(queue_test, readings_stay_in_order_across_the_ring_wrap)
{
    // Two or more readings per cycle, so both indices pass slot 31 more than
    // once.
    fake_coretemp_sign_answers(true);
    double last = 0;
    std::size_t delivered = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
        host.clear_records();
        const auto target = fake_coretemp_calls() + 2;
        ASSERT_TRUE(wait_until([&] {
            if (fake_coretemp_calls() >= target)
                return true;
            host.option("gettemp");
            return false;
        }));
        ASSERT_TRUE(host.poll_until([&] { return host.readings().size() >= 2; })) << cycle;
        for (const delivered_reading& r : host.readings()) {
            EXPECT_GT(signature(r), last) << cycle;
            EXPECT_EQ(r.source, "generic");
            last = signature(r);
            ++delivered;
        }
    }
    EXPECT_GE(delivered, 80u);
}

TEST_F(queue_test, sources_of_queued_readings_survive_interface_changes)
{
    script_gpu({60}, 1);
    for (const char* source : {"coretemp", "nvgpu", "generic"}) {
        host.option("interface", source);
        const bool gpu = std::strcmp(source, "nvgpu") == 0;
        ASSERT_TRUE(gpu ? request_one_read(host, [] { return fake_nvsdk_calls(); }) : read_once(host));
    }
    // A later rename must not reach the queued copies.
    host.option("interface", "something else entirely, and much longer than sixteen bytes");
    ASSERT_TRUE(host.poll_until([&] { return host.readings().size() >= 3; }));
    std::vector<std::string> sources;
    for (const delivered_reading& r : host.readings())
        if (sources.empty() || sources.back() != r.source)
            sources.push_back(r.source);
    const std::vector<std::string> expected = {"coretemp", "nvgpu", "generic"};
    EXPECT_EQ(std::vector<std::string>(sources.begin(), sources.begin() + std::min<std::size_t>(3, sources.size())),
              expected);
}

// A host that polls again from inside emit (to assemble readings as they
// come, say) must still receive each reading whole: its event 36, then its
// own events 37, before the next reading's.
TEST_F(queue_test, a_poll_from_inside_emit_never_splits_a_reading)
{
    coretemp_record().cpus(1).cores(2).temperature(0, 40).temperature(1, 41).script(true);
    script_gpu({50, 51, 52}, 3);
    host.option("interface", "coretemp");
    ASSERT_TRUE(read_once(host));
    host.option("interface", "nvgpu");
    ASSERT_TRUE(request_one_read(host, [] { return fake_nvsdk_calls(); }));
    // Both are queued once a third request has been answered.
    ASSERT_TRUE(answer_a_message_request(host));

    int nested = 0;
    host.on_emit = [&](const event&) {
        ++nested;
        host.poll();
    };
    host.poll();
    host.on_emit = nullptr;
    // Each 36 is followed by its own 37s, indices 1..n, names of its source,
    // before the next 36; both readings came.
    const std::vector<event> events = host.events();
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < events.size();) {
        ASSERT_EQ(events[i].number, KELVIX_EVENT_READING) << i;
        const std::string source = std::get<std::string>(events[i].arguments[0]);
        const std::int32_t count = std::get<std::int32_t>(events[i].arguments[1]);
        sources.push_back(source);
        for (std::int32_t k = 1; k <= count; ++k) {
            ASSERT_LT(i + k, events.size());
            const event& e = events[i + k];
            ASSERT_EQ(e.number, KELVIX_EVENT_SENSOR) << "a sensor of " << source << " did not follow its reading";
            EXPECT_EQ(std::get<std::int32_t>(e.arguments[3]), k);
            EXPECT_EQ(std::get<std::string>(e.arguments[0]),
                      source == "nvgpu" ? "GPU " + std::to_string(k - 1) : "core " + std::to_string(k));
        }
        i += static_cast<std::size_t>(count) + 1;
    }
    EXPECT_EQ(static_cast<int>(events.size()), nested);
    EXPECT_NE(std::find(sources.begin(), sources.end(), "coretemp"), sources.end());
    EXPECT_NE(std::find(sources.begin(), sources.end(), "nvgpu"), sources.end());
}

// A poll returns only once the readings queued before it have reached the
// host: one made on a second thread while the first thread is still
// delivering waits for that delivery instead of finding the queue empty.
TEST_F(queue_test, a_poll_during_another_threads_delivery_returns_after_it)
{
    ASSERT_TRUE(read_once(host));
    ASSERT_TRUE(read_once(host));
    // Both are queued once a third request has been answered.
    ASSERT_TRUE(answer_a_message_request(host));

    int readings_begun = 0;
    std::atomic<bool> other_returned{false};
    bool returned_during_delivery = false;
    std::thread other;
    host.on_emit = [&](const event& e) {
        // At the second reading the first is out and the second still queued.
        if (e.number != KELVIX_EVENT_READING || ++readings_begun != 2)
            return;
        other = std::thread([&] {
            host.poll();
            other_returned = true;
        });
        returned_during_delivery = wait_until([&] { return other_returned.load(); }, std::chrono::milliseconds(200));
    };
    host.poll();
    if (other.joinable())
        other.join();
    host.on_emit = nullptr;
    ASSERT_GE(readings_begun, 2);
    EXPECT_FALSE(returned_during_delivery) << "a poll returned while older readings were still being delivered";
}

// Other hooks work from inside emit too, without blocking the host on the
// data lock it already holds.
TEST_F(queue_test, options_from_inside_emit_take_effect)
{
    host.on_emit = [&](const event& e) {
        if (e.number == KELVIX_EVENT_READING)
            host.option("interface", "coretemp");
    };
    ASSERT_TRUE(host.request_and_wait());
    host.on_emit = nullptr;
    host.clear_records();
    ASSERT_TRUE(host.request_and_wait());
    EXPECT_EQ(host.readings().at(0).source, "coretemp");
}

} // namespace
