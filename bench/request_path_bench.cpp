// The request path beside its floors: each measured figure has a benchmark of
// the least the machine needs for the same work, so the report can give the
// ratio. Run with repetitions and random interleaving (tools/performance-
// report.py does) so that noise hits both sides alike.
#include "counting_allocator.h"
#include "fake_control.h"
#include "fake_records.h"
#include "lean_host.h"
#include "recording_host.h"
#include "thread_pinning.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace kelvix::bench;

namespace {

using clock_type = std::chrono::steady_clock;

void script_cores(std::int32_t cores)
{
    kelvix::test::coretemp_record().cpus(1).cores(cores).script(true);
    fake_coretemp_set_delay_ms(0);
}

// ---- gettemp to pollable, against a condition-variable round trip --------

// Each pair is run twice: back to back, where the next request often comes
// before the other thread has gone to sleep, and with a pause before each
// timed request (outside the figure), so that the other thread is asleep in
// its wait when asked, as it is between a host's requests.
constexpr auto asleep_pause = std::chrono::microseconds(100);

void pause_if(bool asked)
{
    if (asked)
        std::this_thread::sleep_for(asleep_pause);
}

void set_manual_time(benchmark::State& state, clock_type::time_point start)
{
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
}

// Floor: one thread wakes another through a pthread condition variable and
// waits for its answer, as a request and its reading must at the least.
// Argument: pause (1) or not (0).
void condition_round_trip(benchmark::State& state)
{
    const pinned_threads pinned;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t asked = PTHREAD_COND_INITIALIZER;
    std::atomic<int> answered{0};
    int requests = 0;
    bool stop = false;
    std::thread worker([&] {
        pinned.pin_this_thread_to_the_other_cpu();
        pthread_mutex_lock(&mutex);
        for (int served = 0;;) {
            while (requests == served && !stop)
                pthread_cond_wait(&asked, &mutex);
            if (stop)
                break;
            served = requests;
            answered.store(served, std::memory_order_release);
        }
        pthread_mutex_unlock(&mutex);
    });
    const bool pause = state.range(0) != 0;
    for (auto _ : state) {
        pause_if(pause);
        const auto start = clock_type::now();
        pthread_mutex_lock(&mutex);
        const int mine = ++requests;
        pthread_cond_signal(&asked);
        pthread_mutex_unlock(&mutex);
        while (answered.load(std::memory_order_acquire) != mine) {
        }
        set_manual_time(state, start);
    }
    pthread_mutex_lock(&mutex);
    stop = true;
    pthread_cond_signal(&asked);
    pthread_mutex_unlock(&mutex);
    worker.join();
}
BENCHMARK(condition_round_trip)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20000);

// Measured: "gettemp", the worker's read of the Core Temp stand-in, the push
// and the delivery through on_poll, the host spinning on on_poll. Arguments:
// cores, and pause (1) or not (0).
void gettemp_to_pollable(benchmark::State& state)
{
    const pinned_threads pinned;
    script_cores(static_cast<std::int32_t>(state.range(0)));
    lean_host host;
    if (!host.load()) {
        state.SkipWithError("module did not load");
        return;
    }
    host.info.on_option("interface", "coretemp");
    host.read_once(); // the worker runs from here on
    pinned.pin_the_other_threads();
    const bool pause = state.range(1) != 0;
    for (auto _ : state) {
        pause_if(pause);
        const auto start = clock_type::now();
        host.read_once();
        set_manual_time(state, start);
    }
}
BENCHMARK(gettemp_to_pollable)->ArgsProduct({{1, 32}, {0, 1}})->UseManualTime()->Iterations(20000);

// ---- on_poll per event, against direct emit calls --------------------------

// Both sides of the per-event pair pause as long before the timed calls,
// so what a pause does to the host's core (an idle CPU, caches) hits both.
constexpr auto pause_before_timing = std::chrono::microseconds(200);

struct sensor_copy {
    char name[260];
    float temperature, load;
};

// Floor: the same 33 emit calls over a reading that a thread on another core
// wrote.
void direct_emit_per_event(benchmark::State& state)
{
    const pinned_threads pinned;
    std::vector<sensor_copy> block(32);
    for (auto _ : state) {
        std::thread writer([&] {
            pinned.pin_this_thread_to_the_other_cpu();
            for (int i = 0; i < 32; ++i) {
                std::snprintf(block[i].name, sizeof block[i].name, "core %d", i + 1);
                block[i].temperature = 40.0f + i;
            }
        });
        writer.join();
        std::this_thread::sleep_for(pause_before_timing);
        const auto start = clock_type::now();
        lean_host::emit(KELVIX_EVENT_READING, "sd", "coretemp", 32);
        for (int i = 0; i < 32; ++i)
            lean_host::emit(KELVIX_EVENT_SENSOR, "sffd", block[i].name, static_cast<double>(block[i].temperature),
                            static_cast<double>(block[i].load), i + 1);
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count() / 33);
    }
}
BENCHMARK(direct_emit_per_event)->UseManualTime()->Iterations(2000);

// Floor of a one-sensor delivery: what any hand-over under a mutex costs. A
// thread on another core fills a reading (a heap name for the source, as the
// queue shares it, and one sensor) under a pthread mutex; then this thread
// takes the mutex, emits the two events and lets it go.
void locked_handoff_of_one_sensor(benchmark::State& state)
{
    const pinned_threads pinned;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    struct {
        int count = 0;
        std::string source;
        sensor_copy sensors[1] = {};
    } shared;
    shared.source.reserve(64);
    for (auto _ : state) {
        std::thread writer([&] {
            pinned.pin_this_thread_to_the_other_cpu();
            pthread_mutex_lock(&mutex);
            shared.source.assign("coretemp");
            std::snprintf(shared.sensors[0].name, sizeof shared.sensors[0].name, "core %d", 1);
            shared.sensors[0].temperature = 40.0f;
            ++shared.count;
            pthread_mutex_unlock(&mutex);
        });
        writer.join();
        std::this_thread::sleep_for(pause_before_timing);
        const auto start = clock_type::now();
        pthread_mutex_lock(&mutex);
        lean_host::emit(KELVIX_EVENT_READING, "sd", shared.source.c_str(), 1);
        lean_host::emit(KELVIX_EVENT_SENSOR, "sffd", shared.sensors[0].name,
                        static_cast<double>(shared.sensors[0].temperature), static_cast<double>(shared.sensors[0].load),
                        1);
        pthread_mutex_unlock(&mutex);
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count() / 2);
    }
}
BENCHMARK(locked_handoff_of_one_sensor)->UseManualTime()->Iterations(2000);

// Measured: on_poll delivering one queued reading of 32 sensors (or of 1,
// which shows the fixed cost of taking a reading over from the worker's
// core), per event.
void on_poll_per_event(benchmark::State& state)
{
    const pinned_threads pinned;
    const auto sensors = static_cast<std::int32_t>(state.range(0));
    script_cores(sensors);
    lean_host host;
    if (!host.load()) {
        state.SkipWithError("module did not load");
        return;
    }
    host.info.on_option("interface", "coretemp");
    host.read_once();
    pinned.pin_the_other_threads();
    for (auto _ : state) {
        // Queued by the worker, not delivered yet: wait for its read to end,
        // then a pause for the push. Only the poll that delivers is timed; on
        // a busy machine the push may come later than the pause.
        const auto calls = fake_coretemp_calls();
        const auto before = lean_host::readings.load();
        host.info.on_option("gettemp", "");
        while (fake_coretemp_calls() == calls || fake_coretemp_in_progress() != 0) {
        }
        double took = 0;
        while (lean_host::readings.load() == before) {
            std::this_thread::sleep_for(pause_before_timing);
            const auto start = clock_type::now();
            host.info.on_poll();
            took = std::chrono::duration<double>(clock_type::now() - start).count();
        }
        state.SetIterationTime(took / (sensors + 1));
    }
}
BENCHMARK(on_poll_per_event)->Arg(32)->Arg(1)->UseManualTime()->Iterations(2000);

// ---- host-thread calls while the source takes 100 ms -----------------------

void host_calls_during_a_slow_read(benchmark::State& state)
{
    script_cores(4);
    fake_coretemp_set_delay_ms(100);
    lean_host host;
    if (!host.load()) {
        state.SkipWithError("module did not load");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto calls = fake_coretemp_calls();
        const auto readings_before = lean_host::readings.load();
        host.info.on_option("gettemp", "");
        while (fake_coretemp_in_progress() == 0 && fake_coretemp_calls() == calls) {
        }
        while (fake_coretemp_in_progress() != 0) {
            auto start = clock_type::now();
            host.info.on_option("interface", "coretemp");
            latencies.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
            start = clock_type::now();
            host.info.on_poll();
            latencies.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        }
        // Ask again only once this reading is out: a request made while the
        // worker is still inside the reader is dropped.
        while (lean_host::readings.load() == readings_before)
            host.info.on_poll();
    }
    fake_coretemp_set_delay_ms(0);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
        state.counters["max_us"] = latencies.back();
        state.counters["calls"] = static_cast<double>(latencies.size());
    }
}
BENCHMARK(host_calls_during_a_slow_read)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- allocations and memory per reading -------------------------------------

long resident_kib()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void allocations_per_reading(benchmark::State& state)
{
    const char* sources[] = {"coretemp", "nvgpu", "speedfan"};
    const char* source = sources[state.range(0)];
    script_cores(32);
    const std::int32_t values[3] = {40, 41, 42};
    fake_nvsdk_script(values, 3, 3);
    lean_host host;
    if (!host.load()) {
        state.SkipWithError("module did not load");
        return;
    }
    host.info.on_option("interface", source);
    // The first reading sizes the buffers; a whole turn of the plugin's
    // 32-reading queue writes each slot once (their pages are first touched
    // then), so what grows afterwards is growth.
    for (int turn = 0; turn < 32; ++turn)
        host.read_once();
    const long memory_before = resident_kib();
    std::uint64_t counted = 0, readings = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocations.load();
        host.read_once();
        counted += allocations.load() - before;
        ++readings;
    }
    state.counters["allocations_per_reading"] = static_cast<double>(counted) / static_cast<double>(readings);
    state.counters["rss_growth_kib"] = static_cast<double>(resident_kib() - memory_before);
}
BENCHMARK(allocations_per_reading)->Arg(0)->Arg(1)->Arg(2)->Iterations(10000)->UseRealTime();

} // namespace
