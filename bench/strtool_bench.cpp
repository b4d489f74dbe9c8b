// The string operations the worker and the queue perform per reading.
#include "strtool.h"

#include <benchmark/benchmark.h>

namespace {

// The worker's per-request copy of the interface name.
void clear_and_append(benchmark::State& state)
{
    strtool_owned name;
    for (auto _ : state) {
        name->clear();
        name->append("coretemp");
        benchmark::DoNotOptimize(name->begin);
    }
}
BENCHMARK(clear_and_append);

// A push shares the buffer; the next request's clear copies it once.
void push_then_rewrite(benchmark::State& state)
{
    strtool_owned worker, slot;
    worker->append("coretemp");
    for (auto _ : state) {
        slot->assign(*worker);
        worker->clear();
        worker->append("coretemp");
        benchmark::DoNotOptimize(slot->c_str());
    }
}
BENCHMARK(push_then_rewrite);

} // namespace
