#include "plugin_fixture.h"

using namespace kelvix::test;

namespace {

using queue_test = plugin_test;

bool read_once(recording_host& host)
{
    return request_one_read(host, [] { return fake_coretemp_calls(); });
}

TEST_F(queue_test, empty_poll_emits_nothing)
{
    host.poll();
    host.poll();
    EXPECT_TRUE(host.events().empty());
}

TEST_F(queue_test, a_full_queue_drops_the_newest_with_one_warning_each)
{
    for (int i = 0; i < 34; ++i) {
        // Each reading carries its number as its temperature.
        coretemp_record().cpus(1).cores(1).temperature(0, static_cast<float>(i)).script();
        ASSERT_TRUE(read_once(host)) << i;
    }
    ASSERT_TRUE(wait_until([&] { return host.logs().size() == 2; }));
    for (const auto& [level, text] : host.logs()) {
        EXPECT_EQ(level, 2);
        EXPECT_EQ(text, "kelvix plugin: warning: temperature queue is full!");
    }
    host.poll();
    const auto readings = host.readings();
    ASSERT_EQ(readings.size(), 32u);
    for (std::size_t i = 0; i < readings.size(); ++i)
        EXPECT_EQ(readings[i].sensors.at(0).temperature, static_cast<double>(i));

    // Room again after delivery.
    host.clear_records();
    ASSERT_TRUE(read_once(host));
    ASSERT_TRUE(host.poll_until([&] { return host.readings().size() == 1; }));
    EXPECT_EQ(host.readings()[0].sensors.at(0).temperature, 33.0);
}

TEST_F(queue_test, readings_stay_in_order_across_the_ring_wrap)
{
    // Two readings per cycle, so both indices pass slot 31 more than once.
    for (int cycle = 0; cycle < 40; ++cycle) {
        host.clear_records();
        for (int j = 0; j < 2; ++j) {
            coretemp_record().cpus(1).cores(1).temperature(0, static_cast<float>(cycle * 2 + j)).script();
            ASSERT_TRUE(read_once(host));
        }
        ASSERT_TRUE(host.poll_until([&] { return host.readings().size() == 2; })) << cycle;
        const auto readings = host.readings();
        EXPECT_EQ(readings[0].sensors.at(0).temperature, cycle * 2.0);
        EXPECT_EQ(readings[1].sensors.at(0).temperature, cycle * 2.0 + 1);
        EXPECT_EQ(readings[0].source, "generic");
    }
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
    ASSERT_TRUE(host.poll_until([&] { return host.readings().size() == 3; }));
    const auto readings = host.readings();
    EXPECT_EQ(readings[0].source, "coretemp");
    EXPECT_EQ(readings[1].source, "nvgpu");
    EXPECT_EQ(readings[2].source, "generic");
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
    host.option("interface", "no such source");
    ASSERT_TRUE(wait_until([&] {
        if (!host.prints().empty())
            return true;
        host.option("gettemp");
        return false;
    }));

    int nested = 0;
    host.on_emit = [&](const event&) {
        ++nested;
        host.poll();
    };
    host.poll();
    host.on_emit = nullptr;
    EXPECT_EQ(nested, 7);
    std::vector<std::string> order;
    for (const event& e : host.events())
        order.push_back(std::to_string(e.number) + " " + std::get<std::string>(e.arguments[0]));
    const std::vector<std::string> expected = {"36 coretemp", "37 core 1", "37 core 2", "36 nvgpu",
                                               "37 GPU 0",    "37 GPU 1",  "37 GPU 2"};
    EXPECT_EQ(order, expected);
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
