// SpeedFan's record: the published shared-memory object, and the fallback
// file in the current directory when no publisher runs.
#include "plugin_fixture.h"
#include "scratch_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace kelvix::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* object_name = "/SFSharedMemory_ALM";
constexpr const char* file_name = "SFSharedMemory_ALM";
constexpr std::size_t record_size = 402;
const std::string unreadable =
    "kelvix plugin: unable to read temperatures from (speedfan): maybe not running or device not present?";

std::vector<unsigned char> speedfan_record(std::uint16_t count, const std::vector<std::int32_t>& hundredths)
{
    std::vector<unsigned char> record(record_size, 0);
    std::memcpy(&record[12], &count, sizeof count);
    for (std::size_t i = 0; i < hundredths.size() && i < 32; ++i)
        std::memcpy(&record[18 + 4 * i], &hundredths[i], 4);
    return record;
}

// A publisher of the record, as SpeedFan's Linux stand-in would be.
class publisher {
public:
    explicit publisher(const std::vector<unsigned char>& record, std::size_t size = record_size)
    {
        shm_unlink(object_name);
        const int fd = shm_open(object_name, O_CREAT | O_EXCL | O_RDWR, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        EXPECT_EQ(pwrite(fd, record.data(), std::min(size, record.size()), 0),
                  static_cast<ssize_t>(std::min(size, record.size())));
        close(fd);
    }
    ~publisher() { shm_unlink(object_name); }
};

class speedfan_test : public plugin_test {
protected:
    void SetUp() override
    {
        shm_unlink(object_name);
        previous = fs::current_path();
        fs::current_path(directory.path());
        plugin_test::SetUp();
        ASSERT_TRUE(host.option("interface", "speedfan"));
    }
    void TearDown() override
    {
        plugin_test::TearDown();
        fs::current_path(previous);
    }

    void expect_unreadable()
    {
        ASSERT_TRUE(host.request_and_wait());
        EXPECT_TRUE(host.readings().empty());
        ASSERT_EQ(host.prints().size(), 1u);
        EXPECT_EQ(host.prints()[0].text, unreadable);
    }

    scratch_folder directory{"speedfan"};
    fs::path previous;
};

TEST_F(speedfan_test, published_temperatures_are_read_up_to_32)
{
    std::vector<std::int32_t> values(32);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 2000 + static_cast<std::int32_t>(i);
    values[0] = 455;
    values[1] = -1250;
    publisher running(speedfan_record(40, values));

    ASSERT_TRUE(host.request_and_wait());
    const auto r = host.readings().at(0);
    EXPECT_EQ(r.source, "speedfan");
    ASSERT_EQ(r.sensor_count, 32);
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
    std::ofstream(file_name, std::ios::binary).write(reinterpret_cast<const char*>(record.data()), record_size);
    ASSERT_TRUE(host.request_and_wait());
    const auto r = host.readings().at(0);
    ASSERT_EQ(r.sensor_count, 2);
    EXPECT_EQ(r.sensors[1].temperature, static_cast<double>(31.5f));
}

TEST_F(speedfan_test, a_short_record_file_is_extended_not_faulted_on)
{
    std::ofstream(file_name, std::ios::binary) << "short";
    expect_unreadable();
    EXPECT_EQ(fs::file_size(file_name), record_size);
}

TEST_F(speedfan_test, a_short_published_object_is_not_read_past_its_end)
{
    publisher running(speedfan_record(3, {1, 2, 3}), 10);
    expect_unreadable();
}

TEST_F(speedfan_test, special_files_in_place_of_the_record_are_refused)
{
    struct special_case {
        const char* what;
        void (*make)();
    };
    const special_case cases[] = {
        {"symbolic link", [] { fs::create_symlink("target-of-link", file_name); }},
        {"fifo", [] { ASSERT_EQ(mkfifo(file_name, 0600), 0); }},
        {"directory", [] { fs::create_directory(file_name); }},
    };
    for (const special_case& c : cases) {
        host.clear_records();
        fs::remove_all(file_name);
        c.make();
        expect_unreadable();
        EXPECT_FALSE(fs::exists("target-of-link")) << c.what << ": the link was followed";
    }
    fs::remove_all(file_name);
}

} // namespace
