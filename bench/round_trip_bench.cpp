// One request through the whole plugin: "gettemp", the worker's read of the
// Core Temp stand-in, the push, and the delivery through on_poll. Reports the
// events per second the host receives; memory is flat (fixed queue, shared
// strings).
#include "fake_control.h"
#include "fake_records.h"
#include "recording_host.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace kelvix::test;

namespace {

void round_trip(benchmark::State& state)
{
    const auto cores = static_cast<std::int32_t>(state.range(0));
    coretemp_record record;
    record.cpus(1).cores(cores);
    record.script(true);
    recording_host host;
    if (!host.load() || host.init() != KELVIX_INIT_OK) {
        state.SkipWithError("module did not load");
        return;
    }
    std::size_t events = 0;
    for (auto _ : state) {
        host.clear_records();
        // Spin on on_poll, so the figure is the plugin's, not a host's sleep.
        // One request after the previous outcome is always heard.
        host.option("gettemp");
        do
            host.poll();
        while (host.events().empty());
        events += host.events().size();
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    host.shutdown();
}
BENCHMARK(round_trip)->Arg(1)->Arg(32)->UseRealTime();

} // namespace
