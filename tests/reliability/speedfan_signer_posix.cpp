// The module opens SpeedFan's record with shm_open on its worker; this
// program's own shm_open (exported, so the module binds to it) writes the
// next signed record first, then opens as the C library does.
#include "speedfan_signer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvix::test {

namespace {

namespace layout = contracts::speedfan;

using shm_open_fn = int (*)(const char*, int, mode_t);

shm_open_fn real_shm_open()
{
    static const auto real = reinterpret_cast<shm_open_fn>(dlsym(RTLD_NEXT, "shm_open"));
    if (!real)
        std::abort();
    return real;
}

std::atomic<int> record_fd{-1};
std::atomic<std::uint64_t> reads_made{0};
int sensor_count = 0;

// On the module's worker, the only thread that opens the record.
void sign_next_read()
{
    const int fd = record_fd.load();
    if (fd < 0)
        return;
    const std::uint64_t signature = reads_made.load() + 1;
    const std::vector<unsigned char> record = speedfan_signed_record(signature, sensor_count);
    if (pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
        std::abort();
    reads_made.store(signature);
}

} // namespace

speedfan_signer::speedfan_signer(int sensors)
{
    sensor_count = sensors;
    reads_made.store(0);
    shm_unlink(layout::posix_object);
    const int fd = real_shm_open()(layout::posix_object, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(layout::record_size)) != 0)
        std::abort();
    record_fd.store(fd);
}

speedfan_signer::~speedfan_signer()
{
    const int fd = record_fd.exchange(-1);
    if (fd >= 0)
        close(fd);
    shm_unlink(layout::posix_object);
}

void speedfan_signer::attach(void*) {}

std::uint64_t speedfan_signer::reads() const
{
    return reads_made.load();
}

} // namespace kelvix::test

extern "C" __attribute__((visibility("default"))) int shm_open(const char* name, int flags, mode_t mode)
{
    if (name && std::strcmp(name, kelvix::contracts::speedfan::posix_object) == 0)
        kelvix::test::sign_next_read();
    return kelvix::test::real_shm_open()(name, flags, mode);
}
