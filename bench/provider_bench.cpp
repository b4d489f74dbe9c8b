// libGetCoreTempInfo.so's call beside libsensors reading the same chips, on
// the machine mounted at /sys. libsensors reads nothing but /sys, so run
// this the way bench/run-provider-bench.py does: in a mount namespace of its
// own with a sample machine's sys/ bind-mounted over /sys, the statfs shim
// preloaded (libsensors checks that /sys is a sysfs) and KELVIX_PROC_STAT at
// the sample's proc/stat. KELVIX_BENCH_MACHINE names the machine in the
// benchmarks' names ("coretemp_provider_call/intel-server").
#include "bounded_read.h"
#include "cpu_load.h"
#include "machine_signature.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sensors/sensors.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using get_core_temp_info_fn = bool (*)(void*);

// The drivers whose devices the provider reads (its CPU drivers and the CPU
// thermal zones that stand in for them).
constexpr const char* cpu_chips[] = {"coretemp",    "k10temp",      "zenpower", "cpu_thermal",
                                     "soc_thermal", "x86_pkg_temp", "acpitz"};

bool is_cpu_chip(const char* prefix)
{
    return std::any_of(std::begin(cpu_chips), std::end(cpu_chips),
                       [prefix](const char* chip) { return std::strcmp(chip, prefix) == 0; });
}

struct library_closer {
    void operator()(void* handle) const { ::dlclose(handle); }
};

class provider {
public:
    provider() : handle_(::dlopen(KELVIX_CORETEMP_PROVIDER, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_) {
            call_ = reinterpret_cast<get_core_temp_info_fn>(::dlsym(handle_.get(), "fnGetCoreTempInfoAlt"));
        }
    }
    get_core_temp_info_fn call() const { return call_; }

private:
    std::unique_ptr<void, library_closer> handle_;
    get_core_temp_info_fn call_ = nullptr;
};

alignas(4) unsigned char record[8192];

// Steady state: the first call walks the machine, the timed ones keep it.
void coretemp_provider_call(benchmark::State& state)
{
    ::unsetenv("KELVIX_SYSFS_ROOT");
    const provider library;
    if (!library.call() || !library.call()(record)) {
        state.SkipWithError("the provider reads no CPU temperature at /sys");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.call()(record));
    }
}

// Every call on a root the provider has not kept (the same tree, named two
// ways in turn): what each call cost before the machine was kept.
void coretemp_provider_walk(benchmark::State& state)
{
    const provider library;
    if (!library.call()) {
        state.SkipWithError("cannot load " KELVIX_CORETEMP_PROVIDER);
        return;
    }
    bool slash = false;
    for (auto _ : state) {
        ::setenv("KELVIX_SYSFS_ROOT", (slash = !slash) ? "/sys/" : "/sys", 1);
        benchmark::DoNotOptimize(library.call()(record));
    }
    ::unsetenv("KELVIX_SYSFS_ROOT");
}

// The part of a call libsensors has no counterpart of: the loads.
void proc_stat_loads(benchmark::State& state)
{
    const char* path = std::getenv("KELVIX_PROC_STAT");
    const std::string file = path ? path : "/proc/stat";
    kelvix::providers::cpu_load_tracker tracker;
    std::string text;
    std::vector<kelvix::providers::cpu_counters> cpus;
    for (auto _ : state) {
        kelvix::providers::read_bounded(file, 1 << 20, text);
        kelvix::providers::parse_proc_stat(text, cpus);
        benchmark::DoNotOptimize(tracker.sample(cpus).data());
    }
}

// The check each call makes before it trusts what it kept.
void machine_signature_check(benchmark::State& state)
{
    kelvix::providers::machine_signature signature;
    for (auto _ : state) {
        benchmark::DoNotOptimize(signature.read_changed("/sys"));
    }
}

// libsensors, initialised once with an empty configuration (so no compute
// statement changes a value), reads every temperature input of the chips
// the provider reads.
class libsensors_session {
public:
    libsensors_session()
    {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> empty(std::tmpfile(), &std::fclose);
        ok_ = empty && sensors_init(empty.get()) == 0;
        if (!ok_) {
            return;
        }
        int chip_index = 0;
        while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &chip_index)) {
            if (!is_cpu_chip(chip->prefix)) {
                continue;
            }
            int feature_index = 0;
            while (const sensors_feature* feature = sensors_get_features(chip, &feature_index)) {
                if (feature->type != SENSORS_FEATURE_TEMP) {
                    continue;
                }
                if (const sensors_subfeature* input =
                        sensors_get_subfeature(chip, feature, SENSORS_SUBFEATURE_TEMP_INPUT)) {
                    inputs_.emplace_back(chip, input->number);
                }
            }
        }
    }
    ~libsensors_session()
    {
        if (ok_) {
            sensors_cleanup();
        }
    }
    libsensors_session(const libsensors_session&) = delete;
    libsensors_session& operator=(const libsensors_session&) = delete;

    const std::vector<std::pair<const sensors_chip_name*, int>>& inputs() const { return inputs_; }

private:
    bool ok_ = false;
    std::vector<std::pair<const sensors_chip_name*, int>> inputs_;
};

void libsensors_read(benchmark::State& state)
{
    const libsensors_session session;
    if (session.inputs().empty()) {
        state.SkipWithError("libsensors finds no CPU temperature input at /sys (is the statfs shim preloaded?)");
        return;
    }
    double sum = 0;
    for (auto _ : state) {
        for (const auto& [chip, number] : session.inputs()) {
            double value = 0;
            sensors_get_value(chip, number, &value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["inputs"] = static_cast<double>(session.inputs().size());
}

} // namespace

int main(int argc, char** argv)
{
    const char* machine = std::getenv("KELVIX_BENCH_MACHINE");
    const std::string suffix = std::string("/") + (machine && *machine ? machine : "sys");
    benchmark::RegisterBenchmark(("coretemp_provider_call" + suffix).c_str(), coretemp_provider_call);
    benchmark::RegisterBenchmark(("libsensors_read" + suffix).c_str(), libsensors_read);
    benchmark::RegisterBenchmark(("coretemp_provider_walk" + suffix).c_str(), coretemp_provider_walk);
    benchmark::RegisterBenchmark(("proc_stat_loads" + suffix).c_str(), proc_stat_loads);
    benchmark::RegisterBenchmark(("machine_signature_check" + suffix).c_str(), machine_signature_check);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
