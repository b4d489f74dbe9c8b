// SpeedFan's record for the module's tests: its names, a publisher of the
// shared-memory object and a fixture that reads the
// "speedfan" source from a scratch current directory. The tests run with a
// private /dev/shm of their own.
#pragma once

#include "plugin_fixture.h"
#include "scratch_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvix::test {

namespace fs = std::filesystem;

inline constexpr const char* object_name = contracts::speedfan::posix_object;
inline constexpr const char* file_name = contracts::speedfan::record_name;
inline constexpr std::size_t record_size = contracts::speedfan::record_size;
inline const std::string unreadable =
    "kelvix plugin: unable to read temperatures from (speedfan): maybe not running or device not present?";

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

} // namespace kelvix::test
