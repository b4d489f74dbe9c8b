// What a request costs the host's thread on Windows, beside the wake-ups it
// is made of:
//   kelvix_signal_cost [ITERATIONS]     default 3000
// Loads the built kelvix.dll through its exported init, with the Core Temp
// stand-in beside this program (interface "coretemp", no delay), and times
// on_option("gettemp", "") on the host's thread; each request's reading is
// taken through on_poll before the next. Beside it, the on_poll call that
// delivered that reading, and one on_poll on the queue it left empty. The
// floors are timed in the same
// process, interleaved with it round by round so that noise hits them all
// alike, and each sample follows a pause, so the thread being woken is
// asleep in its wait (an awake one costs its waker nothing). Prints one JSON
// object: each figure's p50, p99 and max in microseconds.
#include "fake_control.h"
#include "fake_records.h"
#include "latency_samples.h"
#include "lean_host.h"
#include "wake_probes.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

using namespace kelvix::bench;

namespace {

constexpr DWORD pause_ms = 1;

double microseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// One "gettemp", timed, then on_poll until its outcome has arrived. The poll
// that delivered it goes to `delivery`, and one more poll, on an empty queue,
// to `empty`.
class module_request_probe final : public wake_probe {
public:
    module_request_probe(lean_host& host, latency_samples& delivery, latency_samples& empty)
        : host_(host), delivery_(delivery), empty_(empty)
    {
    }
    double wake_once() override
    {
        const std::uint64_t before = outcomes();
        auto start = std::chrono::steady_clock::now();
        host_.info.on_option("gettemp", "");
        const double spent = microseconds_since(start);
        double poll = 0;
        while (outcomes() == before) {
            start = std::chrono::steady_clock::now();
            host_.info.on_poll();
            poll = microseconds_since(start);
        }
        delivery_.add(poll);
        start = std::chrono::steady_clock::now();
        host_.info.on_poll();
        empty_.add(microseconds_since(start));
        return spent;
    }

private:
    static std::uint64_t outcomes() { return lean_host::readings.load() + lean_host::messages.load(); }
    lean_host& host_;
    latency_samples& delivery_;
    latency_samples& empty_;
};

struct measured {
    latency_samples samples;
    std::unique_ptr<wake_probe> probe;
};

} // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 3000;
    if (iterations <= 0) {
        std::fprintf(stderr, "usage: kelvix_signal_cost [ITERATIONS]\n");
        return 2;
    }
    // Sleep(1) sleeps one tick of the timer otherwise (15.6 ms on Windows).
    timeBeginPeriod(1);

    kelvix::test::coretemp_record().cpus(1).cores(1).temperature(0, 40).script(true);
    fake_coretemp_set_delay_ms(0);
    lean_host host;
    if (!host.load()) {
        std::fprintf(stderr, "kelvix_signal_cost: the module did not load\n");
        return 3;
    }
    host.info.on_option("interface", "coretemp");
    host.read_once(); // the worker has started and loaded the library

    latency_samples delivery("on_poll_delivery");
    latency_samples empty("on_poll_empty");
    std::vector<measured> figures;
    figures.push_back(
        {latency_samples("on_option_gettemp"), std::make_unique<module_request_probe>(host, delivery, empty)});
    figures.push_back({latency_samples("set_event"), event_set_probe()});
    figures.push_back({latency_samples("wake_condition_variable"), condition_variable_probe()});
    figures.push_back({latency_samples("set_event_round_trip"), event_round_trip_probe()});
    figures.push_back({latency_samples("sdl_cond_signal"), sdl_condition_probe()});
    figures.push_back({latency_samples("sdl_sem_post"), sdl_semaphore_probe()});

    for (int round = 0; round < iterations; ++round)
        for (measured& figure : figures) {
            Sleep(pause_ms);
            figure.samples.add(figure.probe->wake_once());
        }
    std::printf("{\"iterations\": %d, \"pause_ms\": %lu, \"readings\": %llu, \"messages\": %llu", iterations,
                static_cast<unsigned long>(pause_ms), static_cast<unsigned long long>(lean_host::readings.load()),
                static_cast<unsigned long long>(lean_host::messages.load()));
    for (const measured& figure : figures) {
        std::printf(", ");
        figure.samples.print_json(stdout);
    }
    for (const latency_samples* polls : {&delivery, &empty}) {
        std::printf(", ");
        polls->print_json(stdout);
    }
    std::printf("}\n");
    std::fflush(stdout);
    figures.clear(); // the waiting threads end before the module goes
    timeEndPeriod(1);
    return 0;
}
