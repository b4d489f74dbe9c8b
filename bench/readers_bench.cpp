// The readers beside the bare calls they make: SpeedFan's record against
// shm_open, pread and close of its bytes; Core Temp's against the
// library call alone. The SpeedFan pair publishes a record under the
// machine-wide name: run it with a private /dev/shm (tools/with-private-shm.sh,
// as tools/performance-report.py does).
#include "coretemp_record.h"
#include "fake_control.h"
#include "fake_records.h"
#include "platform.h"
#include "readers.h"
#include "recording_host.h"
#include "speedfan_record.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" bool KELVIX_STDCALL fnGetCoreTempInfoAlt(void* record); // the stand-in, linked in

namespace {

constexpr const char* object = kelvix::contracts::speedfan::posix_object;

class published_record {
public:
    published_record()
    {
        std::vector<std::int32_t> hundredths;
        for (int i = 0; i < 16; ++i)
            hundredths.push_back(4000 + i);
        const std::vector<unsigned char> record = kelvix::test::speedfan_record(16, hundredths);
        shm_unlink(object);
        const int fd = shm_open(object, O_CREAT | O_EXCL | O_RDWR, 0644);
        ok_ = fd >= 0 && pwrite(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
        if (fd >= 0)
            close(fd);
    }
    ~published_record() { shm_unlink(object); }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

void speedfan_bare_calls(benchmark::State& state)
{
    published_record record;
    unsigned char bytes[kelvix::sources::speedfan_record_size];
    for (auto _ : state) {
        const int fd = shm_open(object, O_RDONLY, 0);
        benchmark::DoNotOptimize(pread(fd, bytes, sizeof bytes, 0));
        close(fd);
    }
}
BENCHMARK(speedfan_bare_calls);

// The same with the one system call the reader's checks add (fstat: a
// regular file of one link and of the record's size, not a FIFO, a folder or
// a second name for someone's file), to show what the rest of the read costs.
void speedfan_bare_calls_and_check(benchmark::State& state)
{
    published_record record;
    unsigned char bytes[kelvix::sources::speedfan_record_size];
    for (auto _ : state) {
        const int fd = shm_open(object, O_RDONLY, 0);
        struct stat info {};
        benchmark::DoNotOptimize(fstat(fd, &info));
        benchmark::DoNotOptimize(pread(fd, bytes, sizeof bytes, 0));
        close(fd);
    }
}
BENCHMARK(speedfan_bare_calls_and_check);

void speedfan_read(benchmark::State& state)
{
    published_record record;
    if (!record.ok()) {
        state.SkipWithError("cannot publish the record");
        return;
    }
    kelvix::reading into{};
    for (auto _ : state) {
        into.clear_filled_sensors();
        benchmark::DoNotOptimize(kelvix::sources::read_speedfan(into));
    }
}
BENCHMARK(speedfan_read);

void script_cores(std::int32_t cores)
{
    kelvix::test::coretemp_record().cpus(1).cores(cores).script(true);
}

void coretemp_bare_call(benchmark::State& state)
{
    script_cores(static_cast<std::int32_t>(state.range(0)));
    alignas(4) static unsigned char record[kelvix::sources::coretemp_record_size];
    for (auto _ : state)
        benchmark::DoNotOptimize(fnGetCoreTempInfoAlt(record));
}
BENCHMARK(coretemp_bare_call)->Arg(1)->Arg(32);

// The reader as the worker runs it, on the library's answer.
void coretemp_read(benchmark::State& state)
{
    script_cores(static_cast<std::int32_t>(state.range(0)));
    alignas(4) static unsigned char record[kelvix::sources::coretemp_record_size];
    kelvix::reading into{};
    for (auto _ : state) {
        into.clear_filled_sensors();
        fnGetCoreTempInfoAlt(record);
        benchmark::DoNotOptimize(kelvix::sources::parse_coretemp_record(record, into));
    }
}
BENCHMARK(coretemp_read)->Arg(1)->Arg(32);

} // namespace
