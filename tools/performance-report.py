#!/usr/bin/env python3
"""Writes docs/performance.md from one run of the benchmarks.

Builds nothing: configure with -DKELVIX_BUILD_BENCHMARKS=ON and build the
preset first (the command below does both). Runs build/<preset>/bench/
kelvix_bench with a private /dev/shm (it publishes SpeedFan's record), in a
scratch folder, pinned to two CPUs when taskset exists, with repetitions in
random interleaving so that noise hits each figure and its floor alike; then
writes each figure beside its floor, and the ratio, from the JSON.

    cmake --preset linux -DKELVIX_BUILD_BENCHMARKS=ON && cmake --build --preset linux
    tools/performance-report.py [--preset linux] [--repetitions 5] [--output docs/performance.md] [--whole-process]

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
    ("gettemp_to_pollable/1/real_time", "condition_round_trip/real_time", 1.2,
     "gettemp to pollable, 1 core, against a condition-variable round trip"),
    ("gettemp_to_pollable/32/real_time", "condition_round_trip/real_time", 1.2,
     "gettemp to pollable, 32 cores, against a condition-variable round trip"),
    ("on_poll_per_event/iterations:2000/manual_time", "direct_emit_per_event/iterations:2000/manual_time", 1.3,
     "on_poll per event, against direct emit calls over data another thread wrote"),
    ("speedfan_read", "speedfan_bare_calls", 1.2,
     "SpeedFan read (open, check, pread, close, parse), against shm_open + pread + close"),
    ("coretemp_read/1", "coretemp_bare_call/1", 1.2, "Core Temp read of 1 core, against the library call alone"),
    ("coretemp_read/32", "coretemp_bare_call/32", 1.2, "Core Temp read of 32 cores, against the library call alone"),
]


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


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
    parser.add_argument("--repetitions", type=int, default=5)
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
        verdict = "met" if goal is None or ratio <= goal else "missed"
        lines.append(f"| {what} | {m:,.0f} ns | {f:,.0f} ns | {ratio:.2f}x | <= {goal}x ({verdict}) |")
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
    lines += whole_process_lines(args)
    lines.append("")
    os.makedirs(os.path.dirname(args.output), exist_ok=True)
    with open(args.output, "w") as out:
        out.write("\n".join(lines) + "\n")
    print(f"performance-report: wrote {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
