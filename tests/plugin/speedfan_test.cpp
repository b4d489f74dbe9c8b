// SpeedFan's record: the published shared-memory object, and the fallback
// file in the current directory when no publisher runs.
#include "speedfan_fixture.h"

#include <fstream>

using namespace kelvix::test;

namespace {

// The record holds hundredths of a degree and claims 40 temperatures, but a reading takes 32.
TEST_F(speedfan_test, published_temperatures_are_read_up_to_32)
{
    std::vector<std::int32_t> values(32);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 2000 + static_cast<std::int32_t>(i);
    // These two replace 2000 and 2001 to cover a value below ten degrees and a negative one: 455
    // reads as 4.55 and -1250 as -12.5.
    values[0] = 455;
    values[1] = -1250;
    // The publisher needs a name: its destructor unlinks the object, so a temporary would be gone
    // before the request.
    publisher running(speedfan_record(40, values));

    ASSERT_TRUE(host.request_and_wait());
    const auto r = host.readings().at(0);
    EXPECT_EQ(r.source, "speedfan");
    ASSERT_EQ(r.sensor_count, 32);
    // The expected value passes through float because 4.55f widened to double differs from the
    // double 4.55.
    EXPECT_EQ(r.sensors[0].temperature, static_cast<double>(4.55f));
    EXPECT_EQ(r.sensors[1].temperature, static_cast<double>(-12.5f));
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(r.sensors[i].name, "speedfan_" + std::to_string(i + 1));
        EXPECT_EQ(r.sensors[i].load, 0.0);
        if (i >= 2) {
            EXPECT_EQ(r.sensors[i].temperature, static_cast<double>(static_cast<float>(values[i]) / 100.0f));
        }
    }
    EXPECT_FALSE(fs::exists(file_name)) << "the published record was there; no file is needed";
}

TEST_F(speedfan_test, a_publisher_reporting_no_temperatures_is_unreadable)
{
    // The count of 0 decides, although a value of 5000 is present.
    publisher running(speedfan_record(0, {5000}));
    expect_unreadable();
}

TEST_F(speedfan_test, without_a_publisher_the_record_file_is_created_and_reads_as_zeros)
{
    expect_unreadable();
    ASSERT_TRUE(fs::is_regular_file(file_name));
    EXPECT_EQ(fs::file_size(file_name), record_size);
}

TEST_F(speedfan_test, an_existing_record_file_is_read)
{
    const auto record = speedfan_record(2, {3000, 3150});
    // The temporary stream closes at the end of this statement, so the whole record is in the file
    // before the request.
    std::ofstream(file_name, std::ios::binary).write(reinterpret_cast<const char*>(record.data()), record_size);
    ASSERT_TRUE(host.request_and_wait());
    const auto r = host.readings().at(0);
    ASSERT_EQ(r.sensor_count, 2);
    EXPECT_EQ(r.sensors[1].temperature, static_cast<double>(31.5f));
}

TEST_F(speedfan_test, a_short_published_object_is_not_read_past_its_end)
{
    // The record claims three temperatures, but only its first 10 bytes are published.
    publisher running(speedfan_record(3, {1, 2, 3}), 10);
    expect_unreadable();
}

} // namespace
