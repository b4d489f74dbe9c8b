// /history.json's sizing: at every interval --interval takes, the rounds it
// keeps span at least the time the page labels, and no more of them than a
// fixed bound.
#include "serve/reading_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvix::host::serve {
namespace {

using json = nlohmann::json;

std::vector<source_reading> round_at(double time, std::size_t sensors)
{
    source_reading s;
    s.source = "coretemp";
    s.up = true;
    s.unix_time = time;
    s.reading.source = "coretemp";
    for (std::size_t i = 0; i < sensors; ++i) {
        sensor_report sensor;
        sensor.index = static_cast<std::int32_t>(i + 1);
        sensor.name = "core " + std::to_string(i + 1);
        sensor.temperature = 40.25 + static_cast<double>(i);
        s.reading.sensors.push_back(sensor);
    }
    return {s};
}

TEST(history_sizing, spans_what_the_page_labels_at_any_interval)
{
    const double start = 1.8e9;
    for (const double interval : {0.01, 0.3, 0.5, 1.0, 7.0, 60.0, 600.0, 86400.0}) {
        SCOPED_TRACE("interval " + std::to_string(interval));
        const history_plan plan = plan_history(interval);
        EXPECT_GE(plan.span_seconds, 600.0);
        EXPECT_GE(plan.span_seconds, 10 * interval); // ten rounds at least: a chart, not a dot
        EXPECT_LE(plan.rounds, 1201u);

        reading_store store(plan);
        // Rounds come exactly an interval apart, the closest the reading
        // loop lets them; twice the span's worth, so the oldest were dropped.
        const auto rounds = static_cast<std::size_t>(2 * plan.span_seconds / interval) + 2;
        for (std::size_t i = 0; i < rounds; ++i)
            store.publish(round_at(start + static_cast<double>(i) * interval, 1));
        const json history = json::parse(store.latest()->history_json);
        ASSERT_GE(history.size(), 2u);
        EXPECT_LE(history.size(), plan.rounds);
        const double covered = history.back()["time"].get<double>() - history.front()["time"].get<double>();
        EXPECT_GE(covered + 1e-3, plan.span_seconds);
        // Not much more either: the page's memory holds the same rounds.
        EXPECT_LE(covered, plan.span_seconds + static_cast<double>(plan.every) * interval + 1e-3);
    }
}

TEST(history_sizing, short_intervals_keep_rounds_spaced_and_bounded)
{
    const history_plan plan = plan_history(0.01);
    EXPECT_EQ(plan.every, 50u); // one round each 0.5 s
    EXPECT_EQ(plan.rounds, 1201u);
    reading_store store(plan);
    // 32 sensors, every round for 20 s.
    for (int i = 0; i < 2000; ++i)
        store.publish(round_at(1.8e9 + i * 0.01, 32));
    const auto latest = store.latest();
    const json history = json::parse(latest->history_json);
    ASSERT_EQ(history.size(), 40u);
    for (std::size_t i = 1; i < history.size(); ++i)
        EXPECT_NEAR(history[i]["time"].get<double>() - history[i - 1]["time"].get<double>(), 0.5, 1e-6);
    // The bound docs/kelvix-host.md states: at most 1,201 rounds of some 280 bytes for 32 sensors.
    EXPECT_LT(latest->history_json.size() / history.size(), 300u);
    EXPECT_EQ(latest->round, 2000u);
}

TEST(history_sizing, a_skipped_round_still_updates_the_latest_readings)
{
    reading_store store(plan_history(0.1)); // every 5th round kept
    store.publish(round_at(100, 1));
    const std::string first_history = store.latest()->history_json;
    store.publish(round_at(100.1, 2));
    const auto latest = store.latest();
    EXPECT_EQ(latest->history_json, first_history);
    EXPECT_EQ(json::parse(latest->readings_json)[0]["sensors"].size(), 2u);
}

} // namespace
} // namespace kelvix::host::serve
