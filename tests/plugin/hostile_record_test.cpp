// What a hostile local user (or a broken machine) can put where SpeedFan's
// record is looked for: under the shared-memory name in /dev/shm, which every
// user may write, and as the fallback file in the current directory. Whatever
// is there, a request ends in the unable-to-read message or in a reading of
// a plain record, without a hang, without a signal, and without the plugin
// changing anything it did not create.
//
// These tests run as root of a mount namespace of their own with a private
// /dev/shm, so they may also mount small file systems to fill them.
#include "hang_watchdog.h"
#include "speedfan_fixture.h"

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace kelvix::test;

namespace {

const fs::path shm_object = fs::path("/dev/shm") / kelvix::contracts::speedfan::record_name;
const fs::path shm_target = "/dev/shm/kelvix-target";

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string valid_record_bytes()
{
    const auto record = speedfan_record(3, {4000, 4100, 4200});
    return std::string(record.begin(), record.end());
}

// Writes to `folder` until its file system is full.
void fill(const fs::path& folder)
{
    const int fd = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(65536, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const int full = errno;
    close(fd);
    ASSERT_EQ(full, ENOSPC);
}

// A small tmpfs mounted on `folder` for the length of a case.
class small_mount {
public:
    small_mount(const fs::path& folder, unsigned long flags) : folder_(folder)
    {
        fs::create_directories(folder);
        mounted_ = mount("kelvix-test", folder.c_str(), "tmpfs", flags, "size=64k,mode=0777") == 0;
        EXPECT_TRUE(mounted_) << "mount " << folder << ": " << std::strerror(errno);
    }
    ~small_mount()
    {
        if (mounted_)
            umount2(folder_.c_str(), MNT_DETACH);
    }
    small_mount(const small_mount&) = delete;
    small_mount& operator=(const small_mount&) = delete;

private:
    fs::path folder_;
    bool mounted_ = false;
};

struct hostile_case {
    const char* what;
    // Puts the hostile thing in place (the current directory is the scratch
    // folder; it may move elsewhere).
    std::function<void()> make;
    // Checks that it is as it was.
    std::function<void()> unchanged;
};

class hostile_record_test : public speedfan_test {
protected:
    void TearDown() override
    {
        fs::current_path(directory.path());
        speedfan_test::TearDown();
        std::error_code ignored;
        fs::remove_all(shm_object, ignored);
        fs::remove_all(shm_target, ignored);
        fs::remove(shm_object.parent_path() / "filler", ignored);
    }

    void reset()
    {
        host.clear_records();
        fs::current_path(directory.path());
        std::error_code ignored;
        fs::remove_all(shm_object, ignored);
        fs::remove_all(shm_target, ignored);
        fs::remove("/dev/shm/filler", ignored);
        fs::remove_all(directory / file_name, ignored);
        fs::remove_all(directory / "target", ignored);
    }
};

TEST_F(hostile_record_test, whatever_is_under_the_records_names_ends_in_a_message)
{
    const std::string valid = valid_record_bytes();
    std::unique_ptr<small_mount> mounted;
    const hostile_case cases[] = {
        {"object: a FIFO", [] { ASSERT_EQ(mkfifo(shm_object.c_str(), 0666), 0); },
         [] { EXPECT_TRUE(fs::is_fifo(shm_object)); }},
        {"file: a FIFO", [] { ASSERT_EQ(mkfifo(file_name, 0666), 0); }, [] { EXPECT_TRUE(fs::is_fifo(file_name)); }},
        {"object: a directory", [] { fs::create_directory(shm_object); },
         [] { EXPECT_TRUE(fs::is_directory(shm_object)); }},
        {"file: a directory", [] { fs::create_directory(file_name); },
         [] { EXPECT_TRUE(fs::is_directory(file_name)); }},
        {"object: a symbolic link to a record",
         [&] {
             write_bytes(shm_target, valid);
             fs::create_symlink(shm_target, shm_object);
         },
         [&] { EXPECT_EQ(contents(shm_target), valid); }},
        {"file: a symbolic link to a short file",
         [] {
             write_bytes("target", "short");
             fs::create_symlink("target", file_name);
         },
         [] { EXPECT_EQ(contents("target"), "short"); }},
        {"object: a hard link to a record",
         [&] {
             write_bytes(shm_target, valid);
             fs::create_hard_link(shm_target, shm_object);
         },
         [&] { EXPECT_EQ(contents(shm_target), valid); }},
        {"file: a hard link to a short file",
         [] {
             write_bytes("target", "short");
             fs::create_hard_link("target", file_name);
         },
         [] { EXPECT_EQ(contents("target"), "short"); }},
        {"object: shorter than the record", [&] { write_bytes(shm_object, valid.substr(0, 20)); },
         [&] { EXPECT_EQ(contents(shm_object), valid.substr(0, 20)); }},
        {"file: shorter than the record", [] { write_bytes(file_name, "short"); },
         [] { EXPECT_EQ(contents(file_name), "short"); }},
        {"object: sized but without pages on a full /dev/shm",
         [] {
             fill("/dev/shm");
             const int fd = open(shm_object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, static_cast<off_t>(record_size)), 0);
             close(fd);
         },
         [] { EXPECT_EQ(fs::file_size(shm_object), record_size); }},
        {"file: the current directory on a full file system",
         [&] {
             mounted = std::make_unique<small_mount>(directory / "full", 0);
             fill(directory / "full");
             fs::current_path(directory / "full");
         },
         [&] { mounted.reset(); }},
        {"file: the current directory deleted",
         [&] {
             fs::create_directory(directory / "gone");
             fs::current_path(directory / "gone");
             fs::remove(directory / "gone");
         },
         [] {}},
        {"file: the current directory read-only",
         [&] {
             mounted = std::make_unique<small_mount>(directory / "read-only", MS_RDONLY);
             fs::current_path(directory / "read-only");
         },
         [&] {
             EXPECT_FALSE(fs::exists(directory / "read-only" / file_name));
             mounted.reset();
         }},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.make();
        {
            hang_watchdog guard(std::string("a request with ") + c.what, std::chrono::seconds(15));
            expect_unreadable();
        }
        c.unchanged();
    }
}

// Another process cuts the published record to nothing and restores it,
// over and over, while the host keeps asking: every outcome is a reading of
// the record (a value may read as 0 while it is being rewritten, as with any
// record written in place) or the message, never a fault.
TEST_F(hostile_record_test, a_record_truncated_while_it_is_read)
{
    const auto record = speedfan_record(4, {1000, 2000, 3000, 4000});
    const int fd = shm_open(object_name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread truncating([&] {
        while (!stop.load()) {
            if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(record_size)) != 0 ||
                pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
                break;
        }
    });

    hang_watchdog guard("requests while the record is truncated", std::chrono::seconds(120));
    int readings = 0;
    int messages = 0;
    for (int i = 0; i < 20000; ++i) {
        const int before = host.outcomes();
        host.option("gettemp");
        while (host.outcomes() == before) {
            host.poll();
            std::this_thread::yield();
        }
        for (const delivered_reading& r : host.readings()) {
            ++readings;
            ASSERT_EQ(r.sensor_count, 4);
            for (int k = 0; k < 4; ++k) {
                const double t = r.sensors.at(k).temperature;
                EXPECT_TRUE(t == 0 || t == 10.0 * (k + 1)) << t;
            }
        }
        for (const printed& p : host.prints()) {
            ++messages;
            ASSERT_EQ(p.text, unreadable);
        }
        host.clear_records();
    }
    stop.store(true);
    truncating.join();
    close(fd);
    shm_unlink(object_name);
    EXPECT_EQ(readings + messages, 20000);
    std::printf("truncated record: %d readings, %d messages\n", readings, messages);
}

} // namespace
