// What each source delivers to the host, through the whole chain: option,
// request, worker, reader, queue, on_poll, emit.
#include "plugin_fixture.h"

using namespace kelvix::test;

namespace {

using sources_test = plugin_test;

// Two CPUs of 20 cores script 40 sensors, and only the first 32 arrive: all 20 of the first CPU
// and 12 of the second. Scripting more than fit shows that the rest is cut without failing the
// reading.
TEST_F(sources_test, coretemp_takes_32_cores_across_cpus_with_loads)
{
    coretemp_record record;
    record.cpus(2).cores(20);
    // Each temperature and load is derived from its position, so a swapped or shifted sensor fails
    // the comparison. All are whole numbers, which float holds exactly, so equality is safe to
    // test.
    for (std::size_t k = 0; k < 40; ++k)
        record.temperature(k, 30.0f + static_cast<float>(k)).load(k, static_cast<std::uint32_t>(k * 2));
    record.script();

    read_from("coretemp");
    const auto readings = host.readings();
    ASSERT_EQ(readings.size(), 1u);
    const delivered_reading& r = readings[0];
    EXPECT_EQ(r.source, "coretemp");
    ASSERT_EQ(r.sensor_count, 32);
    ASSERT_EQ(r.sensors.size(), 32u);
    for (std::size_t k = 0; k < 32; ++k) {
        // Core names start again at 1 on the second CPU, while the index below runs on from 1 to
        // 32. For k = 19 the name is "core 20", for k = 20 "core 1" and for k = 31 "core 12".
        const int core = k < 20 ? static_cast<int>(k) + 1 : static_cast<int>(k) - 19;
        EXPECT_EQ(r.sensors[k].name, "core " + std::to_string(core)) << k;
        EXPECT_EQ(r.sensors[k].temperature, 30.0 + static_cast<double>(k)) << k;
        EXPECT_EQ(r.sensors[k].load, static_cast<double>(k * 2)) << k;
        EXPECT_EQ(r.sensors[k].index, static_cast<int>(k) + 1) << k;
    }
}

TEST_F(sources_test, coretemp_fahrenheit_is_converted_to_celsius)
{
    // 212 and 32 convert to exactly 100 and 0: (212 - 32) * 5 / 9 = 100.
    coretemp_record().cpus(1).cores(2).fahrenheit(true).temperature(0, 212).temperature(1, 32).script();
    read_from("coretemp");
    const auto r = host.readings().at(0);
    ASSERT_EQ(r.sensors.size(), 2u);
    EXPECT_EQ(r.sensors[0].temperature, 100.0);
    EXPECT_EQ(r.sensors[1].temperature, 0.0);
}

TEST_F(sources_test, generic_is_the_default_and_reads_coretemp)
{
    // No source is chosen before the request, so the default answers. The reading carries the name
    // "generic" although its values come from the coretemp record.
    coretemp_record().cpus(1).cores(1).temperature(0, 55.5f).load(0, 7).script();
    ASSERT_TRUE(host.request_and_wait());
    const auto r = host.readings().at(0);
    EXPECT_EQ(r.source, "generic");
    ASSERT_EQ(r.sensors.size(), 1u);
    EXPECT_EQ(r.sensors[0].name, "core 1");
    EXPECT_EQ(r.sensors[0].temperature, 55.5);
    EXPECT_EQ(r.sensors[0].load, 7.0);
}

// Counts that are zero, negative or absurd give a reading without sensors
// (or at most 32), promptly and without reading past the record.
TEST_F(sources_test, coretemp_odd_counts_give_bounded_readings)
{
    struct count_case {
        std::int32_t cpus, cores, expected;
    };
    // A zero or negative count on either side expects 0 sensors, even beside a huge one;
    // 0x7fffffff CPUs of one core, or the reverse, expects 32.
    for (const count_case c :
         {count_case{0, 4, 0}, count_case{4, 0, 0}, count_case{-3, 4, 0}, count_case{2, -1, 0},
          count_case{0x7fffffff, 0, 0}, count_case{0x7fffffff, 1, 32}, count_case{1, 0x7fffffff, 32}}) {
        // Without this, readings of earlier cases would still be held and the check for exactly
        // one would fail from the second case on.
        host.clear_records();
        coretemp_record().cpus(c.cpus).cores(c.cores).script();
        read_from("coretemp");
        const auto readings = host.readings();
        ASSERT_EQ(readings.size(), 1u) << c.cpus << " x " << c.cores;
        // An empty result still arrives as a reading; it is not reported as unreadable.
        EXPECT_EQ(readings[0].sensor_count, c.expected) << c.cpus << " x " << c.cores;
        EXPECT_EQ(readings[0].sensors.size(), static_cast<std::size_t>(c.expected));
    }
}

TEST_F(sources_test, coretemp_without_data_reports_unreadable)
{
    coretemp_record().cpus(1).cores(1).script(false);
    read_from("coretemp");
    EXPECT_TRUE(host.readings().empty());
    ASSERT_EQ(host.prints().size(), 1u);
    EXPECT_EQ(host.prints()[0].text,
              "kelvix plugin: unable to read temperatures from (coretemp): maybe not running or device not present?");
}

TEST_F(sources_test, gpu_values_become_gpu_sensors_numbered_from_zero)
{
    script_gpu({40, 41, 42}, 3);
    read_from("nvgpu");
    const auto r = host.readings().at(0);
    EXPECT_EQ(r.source, "nvgpu");
    ASSERT_EQ(r.sensors.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.sensors[i].name, "GPU " + std::to_string(i));
        EXPECT_EQ(r.sensors[i].temperature, 40.0 + static_cast<double>(i));
        EXPECT_EQ(r.sensors[i].load, 0.0);
        EXPECT_EQ(r.sensors[i].index, static_cast<int>(i) + 1);
    }
    // The SDK is offered room for 64 values, twice what a reading delivers.
    EXPECT_EQ(fake_nvsdk_last_capacity(), 64);
}

// The count given to script_gpu, separate from the values, decides the outcome: -1 gives an empty
// reading, 64 is cut to 32, and 0 gives a message in place of a reading.
TEST_F(sources_test, gpu_results_beyond_values)
{
    // Negative: a successful reading without sensors.
    script_gpu({}, -1);
    read_from("nvgpu");
    ASSERT_EQ(host.readings().size(), 1u);
    EXPECT_EQ(host.readings()[0].sensor_count, 0);
    EXPECT_TRUE(host.prints().empty());

    // More than 32: the first 32.
    host.clear_records();
    std::vector<std::int32_t> many(64);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::int32_t>(i);
    script_gpu(many, 64);
    read_from("nvgpu");
    ASSERT_EQ(host.readings().at(0).sensor_count, 32);
    // Numbering starts at zero, so the 32nd and last sensor is "GPU 31".
    EXPECT_EQ(host.readings()[0].sensors.back().name, "GPU 31");

    // Zero: unreadable.
    host.clear_records();
    script_gpu({}, 0);
    read_from("nvgpu");
    EXPECT_TRUE(host.readings().empty());
    ASSERT_EQ(host.prints().size(), 1u);
    EXPECT_EQ(host.prints()[0].text,
              "kelvix plugin: unable to read temperatures from (nvgpu): maybe not running or device not present?");
}

} // namespace
