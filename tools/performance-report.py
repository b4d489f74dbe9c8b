#!/usr/bin/env python3
"""Writes docs/performance.md from one run of the benchmarks.

Builds nothing: configure with -DKELVIX_BUILD_BENCHMARKS=ON and build the
preset first (the command below does both). Runs build/<preset>/bench/
kelvix_bench with a private /dev/shm (it publishes SpeedFan's record), in a
scratch folder, pinned to two CPUs when taskset exists, with repetitions in
random interleaving so that noise hits each figure and its floor alike; then
writes each figure beside its floor, and the ratio, from the JSON.

    cmake --preset linux -DKELVIX_BUILD_BENCHMARKS=ON && cmake --build --preset linux
    tools/performance-report.py [--preset linux] [--repetitions 9] [--output docs/performance.md] [--whole-process]

The whole-process table comes from build/<preset>/bench/whole_process.json
when it is there (bench/whole_process.py writes it); --whole-process runs
that benchmark first.
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (measured, floor, goal as a ratio or None, what it is)
PAIRS = [
    ("gettemp_to_pollable/1/1/iterations:20000/manual_time", "condition_round_trip/1/iterations:20000/manual_time", 1.2,
     "gettemp to pollable, 1 core, against a condition-variable round trip (the worker asleep when asked)"),
    ("gettemp_to_pollable/32/1/iterations:20000/manual_time", "condition_round_trip/1/iterations:20000/manual_time", 1.2,
     "gettemp to pollable, 32 cores, against a condition-variable round trip (the worker asleep when asked)"),
    ("gettemp_to_pollable/1/0/iterations:20000/manual_time", "condition_round_trip/0/iterations:20000/manual_time", None,
     "the same, 1 core, requests back to back (the other thread often not yet asleep)"),
    ("gettemp_to_pollable/32/0/iterations:20000/manual_time", "condition_round_trip/0/iterations:20000/manual_time", None,
     "the same, 32 cores, requests back to back"),
    ("on_poll_per_event/32/iterations:2000/manual_time", "direct_emit_per_event/iterations:2000/manual_time", 1.3,
     "on_poll per event, against direct emit calls over data another thread wrote"),
    ("on_poll_per_event/1/iterations:2000/manual_time", "locked_handoff_of_one_sensor/iterations:2000/manual_time", None,
     "on_poll of a one-sensor reading, per event, against a hand-over of one sensor under a pthread mutex"),
    ("speedfan_read", "speedfan_bare_calls", 1.2,
     "SpeedFan read (open, check, pread, close, parse), against shm_open + pread + close"),
    ("speedfan_read", "speedfan_bare_calls_and_check", None,
     "SpeedFan read, against the same calls and the fstat its checks need"),
    ("coretemp_read/1", "coretemp_bare_call/1", 1.2, "Core Temp read of 1 core, against the library call alone"),
    ("coretemp_read/32", "coretemp_bare_call/32", 1.2, "Core Temp read of 32 cores, against the library call alone"),
]


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


def on_poll_split(runs):
    """on_poll's cost split into taking a reading over from the worker's core
    (a one-sensor delivery less its two emits) and each further event."""
    one = median(runs.get("on_poll_per_event/1/iterations:2000/manual_time", []))
    many = median(runs.get("on_poll_per_event/32/iterations:2000/manual_time", []))
    floor = median(runs.get("direct_emit_per_event/iterations:2000/manual_time", []))
    if one is None or many is None or not floor:
        return []
    further = (33 * many - 2 * one) / 31
    if further <= 0:
        return ["", "The 32-sensor delivery could not be split in this run: its one-sensor counterpart, measured at "
                "another moment, took longer than it."]
    return ["", f"Split, the 32-sensor delivery is {2 * one - 2 * floor:,.0f} ns of taking the reading over "
            f"(the lock, the queue's state and the slot's name, all last written on the worker's core) and then "
            f"{further:,.0f} ns per further event: {further / floor:.2f}x the direct emit."]


PROVIDER_PARTS = {
    "coretemp_provider_call": "a call, steady state",
    "coretemp_provider_walk": "the full walk of the machine a call no longer makes",
    "proc_stat_loads": "of which: the loads from /proc/stat",
    "machine_signature_check": "of which: the check that the machine has not changed",
}


def provider_section(args):
    """The Core Temp provider's call beside a steady-state libsensors read of
    the same channels, on the sample machines with many cores
    (bench/run-provider-bench.py; it needs libsensors-dev at build time)."""
    runner = os.path.join(ROOT, "bench", "run-provider-bench.py")
    if not os.path.exists(os.path.join(ROOT, "build", args.preset, "bench", "provider-bench-paths.json")):
        return ["", "## The Core Temp provider against libsensors", "", "Not run: kelvix_provider_bench was not built."]
    with tempfile.TemporaryDirectory() as scratch:
        output = os.path.join(scratch, "provider.json")
        subprocess.run([sys.executable, runner, "--preset", args.preset, "--repetitions", str(args.repetitions),
                        "--output", output], check=True, stdout=subprocess.DEVNULL)
        with open(output) as f:
            pairs = json.load(f)["pairs"]
    lines = ["", "## The Core Temp provider against libsensors", "",
             "`fnGetCoreTempInfoAlt` of libGetCoreTempInfo.so beside libsensors reading the same temperature "
             "inputs, in a mount namespace with the sample machine's tree over /sys.", "",
             "| sample | what | figure | libsensors | ratio | goal |", "|---|---|---|---|---|---|"]
    for pair in pairs:
        name = pair["measured"].split("/")[0]
        what = PROVIDER_PARTS.get(name, name)
        goal = pair.get("goal")
        goal_text = f"<= {goal}x ({'met' if pair['ratio'] <= goal else 'missed'})" if goal else "(for comparison)"
        lines.append(f"| {pair['sample']} | {what} | {pair['measured_ns'] / 1000:,.1f} us | "
                     f"{pair['floor_ns'] / 1000:,.1f} us | {pair['ratio']:.2f}x | {goal_text} |")
    return lines


# (key in kelvix_signal_cost's JSON, what it is)
WINDOWS_FIGURES = [
    ("on_option_gettemp", '`on_option("gettemp", "")`, the worker asleep in its wait'),
    ("set_event", "SetEvent, a thread waiting on the auto-reset event"),
    ("wake_condition_variable", "WakeConditionVariable (with its SRW lock), a thread waiting on it"),
    ("set_event_round_trip", "SetEvent, then the wait for the woken thread's answer: one wake-up round trip"),
    ("sdl_cond_signal", "SDL_CondSignal after an instant of its mutex (the module's wake until it took a semaphore)"),
    ("sdl_sem_post", "SDL_SemPost, a thread waiting in SDL_SemWait"),
    ("on_poll_delivery", "`on_poll` that delivers the request's reading (its events to the host's `emit`)"),
    ("on_poll_empty", "`on_poll` on the empty queue it leaves"),
]
WINDOWS_ROUNDS = 3000


def windows_request_cost():
    """The section on what a request costs the host's thread in the Windows
    build: build/mingw/bench/win32/kelvix_signal_cost.exe under Wine (in the
    build's own prefix, as its tests run), when the mingw preset is built."""
    preset = os.path.join(ROOT, "build", "mingw")
    program = os.path.join(preset, "bench", "win32", "kelvix_signal_cost.exe")
    lines = ["", "## Windows: the host thread's cost of a request", ""]
    if not os.path.exists(program):
        return lines + ["Not run: build the mingw preset first (`cmake --preset mingw && cmake --build --preset mingw`)."]
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip() or "Wine"
    run = subprocess.run([os.path.join(ROOT, "tools", "wine-run.sh"), os.path.join(preset, "wine"), program,
                          str(WINDOWS_ROUNDS)], cwd=os.path.dirname(program), check=True, capture_output=True, text=True)
    data = json.loads(run.stdout)
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    lines += [f"`kelvix_signal_cost.exe` under {wine}, load average {load} after the run: {data['iterations']:,} "
              f"requests to `kelvix.dll` (interface `coretemp`, the Core Temp stand-in, no delay), each after a "
              f"{data['pause_ms']} ms pause and answered through `on_poll` before the next; each floor timed as "
              "often in the same process, in turn with it. Time spent on the host's thread:", "",
              "| what | p50 | p99 | max |", "|---|---|---|---|"]
    for key, what in WINDOWS_FIGURES:
        f = data[key]
        lines.append(f"| {what} | {f['p50_us']:,.1f} us | {f['p99_us']:,.1f} us | {f['max_us']:,.1f} us |")
    request, post = data["on_option_gettemp"]["p99_us"], data["sdl_sem_post"]["p99_us"]
    ratio = request / post
    lines += ["", f"The request's p99 is {ratio:.2f}x `SDL_SemPost`'s (goal <= 1.5x: "
              f"{'met' if ratio <= 1.5 else 'missed'}). The request is a compare-and-swap on the request state and, "
              "when it turned an idle worker's state into a pending request, one `SDL_SemPost`: on Windows a "
              "`ReleaseSemaphore`, the one request to the wineserver it makes under Wine. It never waits for the "
              "worker. SDL 1.2's condition variable on Windows, the module's wake before, is its generic one, built "
              "from semaphores: `SDL_CondSignal` posts the waiter's semaphore and then waits on a second one until "
              "the woken thread has posted it, a wake-up round trip and six server requests with its mutexes. "
              "`on_poll` on an empty queue tests an atomic count and takes no lock."]
    return lines


def serve_section(args):
    """The endpoint of kelvix-host --serve (kelvix_serve_bench, built with
    kelvix_bench): /metrics requests per second on loopback, and the host
    thread's reading of a source while clients scrape as fast as they can."""
    bench = os.path.join(ROOT, "build", args.preset, "bench", "kelvix_serve_bench")
    title = ["", "## The endpoint of `kelvix-host --serve`", ""]
    if not os.path.exists(bench):
        return title + ["Not run: kelvix_serve_bench was not built."]
    with tempfile.TemporaryDirectory() as scratch:
        output = os.path.join(scratch, "serve.json")
        subprocess.run([os.path.join(ROOT, "tools", "with-private-shm.sh"), bench,
                        f"--benchmark_repetitions={args.repetitions}", "--benchmark_out_format=json",
                        f"--benchmark_out={output}"], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        with open(output) as f:
            data = json.load(f)
    rates, times = {}, {}
    for entry in data["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        name = entry.get("run_name", entry["name"])
        for key in ("requests/s", "scrapes/s"):
            if key in entry:
                rates.setdefault(name, []).append(entry[key])
        if name.startswith("reading_while_serving/"):
            times.setdefault(name, []).append(entry["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1}[entry["time_unit"]])
    load = data.get("context", {}).get("load_avg", [])
    lines = title + ["The server `--serve` runs, in the benchmark's process, over the real module reading the "
                     "Core Temp stand-in for eight cores; clients are keep-alive connections on loopback"
                     f"{', load average ' + ', '.join(f'{x:.1f}' for x in load) if load else ''}.", "",
                     "| what | figure |", "|---|---|"]
    for threads in (1, 8):
        r = median(rates.get(f"metrics_requests/min_time:2.000/real_time/threads:{threads}", []))
        lines.append(f"| `/metrics` requests per second, {threads} client{'s' if threads > 1 else ''} | "
                     + ("not run" if r is None else f"{r:,.0f}") + " |")
    for clients in (0, 8, 32):
        name = f"reading_while_serving/{clients}/min_time:2.000/real_time"
        t, r = median(times.get(name, [])), median(rates.get(name, []))
        what = "no clients" if clients == 0 else f"{clients} clients scraping ({'?' if r is None else f'{r:,.0f}'} answers per second)"
        lines.append(f"| the host thread's reading of a source, {what} | "
                     + ("not run" if t is None else f"{t:.2f} ms") + " |")
    return lines


def whole_process_lines(args):
    """The one-shot read as a whole process against sensors -j, from
    bench/whole_process.py's JSON (run first with --whole-process)."""
    result = os.path.join(ROOT, "build", args.preset, "bench", "whole_process.json")
    if args.whole_process:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "whole_process.py"),
                        "--build", os.path.join(ROOT, "build", args.preset), "--output", result], check=True)
    if not os.path.exists(result):
        return []
    with open(result) as f:
        data = json.load(f)
    pinned = f", pinned to CPUs {','.join(map(str, data['pinned_to']))}" if data.get("pinned_to") else ""
    lines = ["", "## Whole-process one-shot read", "",
             f"`kelvix-host --interface I --json` from exec to exit against Debian's `sensors -j` on the same sample "
             f"machine (`bench/whole_process.py`: the sample's `sys/` over `/sys` in a mount namespace of its own; "
             f"for `speedfan` kelvix-sfpublish publishes in the background). Medians of {data['repetitions']} runs "
             f"of each, interleaved; {data['time']}, commit {data['commit']}, load average "
             f"{', '.join(f'{x:.1f}' for x in data['load_average_before'])} before and "
             f"{', '.join(f'{x:.1f}' for x in data['load_average_after'])} after{pinned}.", "",
             "| sample | interface | kelvix-host | sensors -j | ratio | goal |", "|---|---|---|---|---|---|"]
    for case in data["cases"]:
        ratio = case["ratio"]
        lines.append(f"| {case['sample']} | {case['interface']} | {case['kelvix_host']['median_us']:,.0f} us | "
                     f"{case['sensors']['median_us']:,.0f} us | {ratio:.2f}x | <= 1.0x ({'met' if ratio <= 1.0 else 'missed'}) |")
    if all("kelvix_host_help" in case for case in data["cases"]):
        lines += ["", "Where the time goes: each column a process of its own, timed the same way. `/bin/true` is what "
                  "any process pays; `kelvix-host --help` adds kelvix-host's own libraries (the C++ runtime); "
                  "`--version` adds loading the module and its providers, its thread, stopping and unloading it; "
                  "the read adds the reading itself. `sensors -v` is the peer's process with libsensors.", "",
                  "| sample | interface | /bin/true | kelvix-host --help | --version | read | sensors -v | sensors -j |",
                  "|---|---|---|---|---|---|---|---|"]
        for case in data["cases"]:
            cells = [case[k]["median_us"] for k in ("true", "kelvix_host_help", "kelvix_host_version", "kelvix_host",
                                                     "sensors_version", "sensors")]
            lines.append(f"| {case['sample']} | {case['interface']} | " + " | ".join(f"{c:,.0f} us" for c in cells) + " |")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--preset", default="linux")
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    parser.add_argument("--whole-process", action="store_true",
                        help="run bench/whole_process.py first (root or user namespaces; lm-sensors)")
    args = parser.parse_args()

    bench = os.path.join(ROOT, "build", args.preset, "bench", "kelvix_bench")
    if not os.path.exists(bench):
        sys.exit(f"performance-report: {bench} is missing; build with -DKELVIX_BUILD_BENCHMARKS=ON")
    command = [os.path.join(ROOT, "tools", "with-private-shm.sh")]
    pinned = ""
    if shutil.which("taskset") and (os.cpu_count() or 1) >= 2:
        command += ["taskset", "-c", "0,1"]
        pinned = ", pinned to CPUs 0 and 1"
    with tempfile.TemporaryDirectory() as scratch:
        output = os.path.join(scratch, "bench.json")
        command += [bench, f"--benchmark_repetitions={args.repetitions}",
                    "--benchmark_enable_random_interleaving=true", "--benchmark_out_format=json",
                    f"--benchmark_out={output}"]
        subprocess.run(command, cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        with open(output) as f:
            data = json.load(f)

    runs = {}
    counters = {}
    for entry in data["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        name = entry["run_name"] if "run_name" in entry else entry["name"]
        runs.setdefault(name, []).append(entry["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[entry["time_unit"]])
        for key in ("p50_us", "p99_us", "max_us", "allocations_per_reading", "rss_growth_kib"):
            if key in entry:
                counters.setdefault(name, {}).setdefault(key, []).append(entry[key])

    context = data.get("context", {})
    lines = ["# Performance", "",
             "Written by `tools/performance-report.py` from one run of `kelvix_bench`; do not edit by hand.", "",
             f"- Run: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC on {platform.node()}, "
             f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
             f"load average {', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}{pinned}",
             f"- Commit: {subprocess.run(['git', 'rev-parse', '--short', 'HEAD'], cwd=ROOT, capture_output=True, text=True).stdout.strip()}",
             f"- Each figure is the median of {args.repetitions} repetitions, run in random interleaving.", "",
             "## Figures beside their floors", "",
             "| what | figure | floor | ratio | goal |", "|---|---|---|---|---|"]
    for measured, floor, goal, what in PAIRS:
        m, f = median(runs.get(measured, [])), median(runs.get(floor, []))
        if m is None or f is None:
            lines.append(f"| {what} | not run | | | |")
            continue
        ratio = m / f
        goal_text = "(for comparison)" if goal is None else f"<= {goal}x ({'met' if ratio <= goal else 'missed'})"
        lines.append(f"| {what} | {m:,.0f} ns | {f:,.0f} ns | {ratio:.2f}x | {goal_text} |")
    lines += on_poll_split(runs)
    lines += ["", "## Host-thread calls while the source takes 100 ms", ""]
    slow = counters.get("host_calls_during_a_slow_read/iterations:5/real_time", {})
    if slow:
        lines.append(f"on_option and on_poll: p50 {median(slow['p50_us']):.2f} us, p99 {median(slow['p99_us']):.2f} us, "
                     f"max {max(slow['max_us']):.1f} us (goals: p99 < 10 us, max < 100 us).")
    lines += ["", "## Allocations and memory", "", "| source | heap allocations per reading | resident growth over 10,000 readings |",
              "|---|---|---|"]
    for index, source in enumerate(["coretemp", "nvgpu", "speedfan (no publisher: the message path)"]):
        c = counters.get(f"allocations_per_reading/{index}/iterations:10000/real_time")
        if c:
            lines.append(f"| {source} | {median(c['allocations_per_reading']):g} | {max(c['rss_growth_kib']):g} KiB |")
    lines += provider_section(args)
    lines += windows_request_cost()
    lines += serve_section(args)
    lines += whole_process_lines(args)
    lines.append("")
    os.makedirs(os.path.dirname(args.output), exist_ok=True)
    with open(args.output, "w") as out:
        out.write("\n".join(lines) + "\n")
    print(f"performance-report: wrote {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
