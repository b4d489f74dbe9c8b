#!/usr/bin/env python3
"""Runs kelvix_provider_bench on the sample machines with many cores and
writes one JSON of all their figures.

libsensors reads /sys and nothing else, so each sample runs in a mount
namespace of its own (unshare; as a user other than root, a user namespace
too) with the sample's sys/ bind-mounted over /sys, the statfs shim
preloaded (libsensors checks that /sys is a sysfs) and KELVIX_PROC_STAT at
the sample's proc/stat. Pinned to one CPU with taskset, with repetitions in
random interleaving; each figure is the median of the repetitions.

    cmake --preset linux -DKELVIX_BUILD_BENCHMARKS=ON && cmake --build --preset linux
    bench/run-provider-bench.py [--preset linux] [--repetitions 5] [--cpu 2]
        [--output build/linux/bench/provider-bench.json] [SAMPLE...]

The JSON: {"context": {...}, "benchmarks": [Google Benchmark's iteration
entries], "pairs": [{"sample", "measured", "floor", "measured_ns",
"floor_ns", "ratio", "goal"}]}; benchmark names end in the sample's
("coretemp_provider_call/intel-server", "libsensors_read/intel-server").
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = ["intel-server", "workstation"]
GOAL = 1.2
# (measured, floor): the provider's call against libsensors; the others say
# what the call is made of (the walk it no longer makes, the loads).
PAIRS = [("coretemp_provider_call", "libsensors_read"),
         ("coretemp_provider_walk", "libsensors_read"),
         ("proc_stat_loads", "libsensors_read"),
         ("machine_signature_check", "libsensors_read")]


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


def run_sample(sample, paths, args, scratch):
    machine = os.path.join(ROOT, "providers", "samples", sample)
    output = os.path.join(scratch, f"{sample}.json")
    namespace = ["--mount"] if os.getuid() == 0 else ["--user", "--map-root-user", "--mount"]
    pin = ["taskset", "-c", str(args.cpu)] if shutil.which("taskset") else []
    env = {k: v for k, v in os.environ.items() if k != "KELVIX_SYSFS_ROOT"}
    env.update(KELVIX_BENCH_MACHINE=sample, KELVIX_PROC_STAT=os.path.join(machine, "proc", "stat"))
    # The shim goes in after the mount, so that only the benchmark has it.
    inner = 'mount --bind "$1" /sys || exit 125; shift; shim="$1"; shift; LD_PRELOAD="$shim" exec "$@"'
    command = (["unshare", *namespace, "--propagation", "private", "--", "sh", "-c", inner, "run-provider-bench",
                os.path.join(machine, "sys"), paths["shim"], *pin, paths["bench"],
                f"--benchmark_repetitions={args.repetitions}", "--benchmark_enable_random_interleaving=true",
                "--benchmark_out_format=json", f"--benchmark_out={output}"])
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"run-provider-bench: {sample}: exit status {done.returncode}\n{done.stderr}")
    with open(output) as f:
        return json.load(f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--preset", default="linux")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=2, help="the CPU taskset pins the benchmark to")
    parser.add_argument("--output")
    parser.add_argument("samples", nargs="*", default=SAMPLES)
    args = parser.parse_args()

    bench_dir = os.path.join(ROOT, "build", args.preset, "bench")
    paths_file = os.path.join(bench_dir, "provider-bench-paths.json")
    if not os.path.exists(paths_file):
        sys.exit(f"run-provider-bench: {paths_file} is missing; build with -DKELVIX_BUILD_BENCHMARKS=ON "
                 "(and libsensors-dev installed)")
    with open(paths_file) as f:
        paths = json.load(f)
    output = args.output or os.path.join(bench_dir, "provider-bench.json")

    result = {"context": None, "benchmarks": [], "pairs": []}
    with tempfile.TemporaryDirectory() as scratch:
        for sample in args.samples:
            data = run_sample(sample, paths, args, scratch)
            result["context"] = result["context"] or data.get("context", {})
            runs = {}
            for entry in data["benchmarks"]:
                if entry.get("run_type") != "iteration":
                    continue
                if entry.get("error_occurred"):
                    sys.exit(f"run-provider-bench: {entry['name']}: {entry.get('error_message')}")
                result["benchmarks"].append(entry)
                name = entry.get("run_name", entry["name"])
                scale = {"ns": 1, "us": 1e3, "ms": 1e6}[entry["time_unit"]]
                runs.setdefault(name, []).append(entry["real_time"] * scale)
            for measured, floor in PAIRS:
                m, f = median(runs.get(f"{measured}/{sample}", [])), median(runs.get(f"{floor}/{sample}", []))
                if m is None or f is None:
                    continue
                result["pairs"].append({"sample": sample, "measured": f"{measured}/{sample}",
                                        "floor": f"{floor}/{sample}", "measured_ns": round(m),
                                        "floor_ns": round(f), "ratio": round(m / f, 3),
                                        "goal": GOAL if measured == "coretemp_provider_call" else None})
    result["context"]["load_avg_after"] = list(os.getloadavg())
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w") as out:
        json.dump(result, out, indent=1)
        out.write("\n")
    for pair in result["pairs"]:
        goal = f" (goal <= {pair['goal']}x: {'met' if pair['ratio'] <= pair['goal'] else 'missed'})" if pair["goal"] else ""
        print(f"{pair['measured']}: {pair['measured_ns']:,} ns, {pair['floor']}: {pair['floor_ns']:,} ns, "
              f"{pair['ratio']:.2f}x{goal}")
    print(f"run-provider-bench: wrote {output}", file=sys.stderr)


if __name__ == "__main__":
    main()
