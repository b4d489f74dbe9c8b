#!/usr/bin/env python3
"""Writes docs/reliability.md from one run of the reliability suites.

Runs the standing reliability suites in every build tree that exists
(native, AddressSanitizer+UBSan, ThreadSanitizer; the Windows build under
Wine), a bounded fuzz run, and reads the long fuzz run's figures from
fuzz/long-run.txt when that file exists. Every figure in the document comes
from that output; nothing is written by hand.

    tools/reliability-report.py [--fuzz-seconds N] [--output docs/reliability.md]

Build the trees first (tools/test.sh does).
"""
import argparse
import datetime
import os
import platform
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The suites, what each tries, and the ctest name pattern that selects it.
SUITES = [
    ("Concurrency", "4 host threads of mixed calls (requests, polls, changing interface names, all four "
     "interfaces) against stand-ins that sign each answer, SpeedFan's record included, in stretches "
     "where nobody polls (the queue fills and overflows) and stretches where every thread polls: every "
     "reading whole and of its own source, each stand-in's readings in order and none twice, "
     "readings taken = delivered + queue-full warnings", r"^concurrency\."),
    ("Lifecycle", "load, optional requests, optional stop, unload in one process, the stop at every "
     "stage of the worker's loop; threads, descriptors and memory back to their start", r"^lifecycle_cycles\."),
    ("Lifecycle (single cases)", "stops and unloads at chosen moments, requests never lost while the "
     "worker is idle, the host's signals never taken by the worker", r"^lifecycle_test\."),
    ("Re-entry", "every hook (interface, gettemp, on_poll, on_shutdown, init) from every callback "
     "(emit, print, log; host's and worker's thread); a nested poll never splits a reading",
     r"^(reentry_test|queue_test\.a_poll_from_inside_emit)"),
    ("Exit", "exit() from inside emit, from inside print on the worker, during a read; "
     "on_shutdown from inside emit", r"^exit_test\."),
    ("Failed waits", "a semaphore wait that fails at once (sem_wait's -1, not retried) takes no reading",
     r"^failed_wait\."),
    ("Hostile record", "FIFO, directory, symbolic and hard links, short, unbacked on a full tmpfs, deleted "
     "and read-only current directory, for the shared object and the fallback file; a record truncated "
     "while it is read", r"^hostile_record_test\."),
    ("String toolkit", "copies impossible, self-append, full buffers, broken share counts", r"^strtool"),
    ("Providers and publisher", "hostile sensor trees, values the kernel could not mean, the publisher's "
     "lifecycle (kill, restart, full /dev/shm, another owner's object, closed descriptors)",
     r"^(SensorTree|CoreTempProvider|GpuProvider|ProcStat|SpeedFanPublisher)"),
    ("kelvix-host", "bad flags, unusable --plugin files, closed and full output, signals",
     r"^(host_with_stub|host_with_module|kelvix_host)"),
]

PRESETS = [("linux", "native"), ("asan", "ASan+UBSan"), ("tsan", "TSan")]


def run(command, timeout=3600):
    try:
        result = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=timeout)
        return result.returncode, result.stdout
    except (OSError, subprocess.TimeoutExpired) as error:
        return 1, str(error)


def ctest_results(output):
    """name -> (status, seconds) from ctest's verbose output."""
    results = {}
    for match in re.finditer(r"Test\s+#\d+: (.+?) \.{3,}\**\s*(Passed|Failed|\S+.*?)\s+([\d.]+) sec", output):
        results[match.group(1)] = (match.group(2).strip(), float(match.group(3)))
    return results


def figures(output, prefix):
    """The lines that begin with `prefix`, without ctest's "N: " in front."""
    lines = (re.sub(r"^\d+: ", "", line.strip()) for line in output.splitlines())
    return [line for line in lines if line.startswith(prefix)]


def faulty_module_runs(preset, module, runs, cpus):
    """(label, failed runs, stretches run in each failed run) of the
    concurrency test of `preset`'s tree against `module`."""
    tree = os.path.join(ROOT, "build", preset)
    environment = dict(os.environ, KELVIX_TEST_MODULE=module,
                       LD_LIBRARY_PATH=os.path.join(tree, "tests", "fakes"))
    failed, stretches = 0, []
    for _ in range(runs):
        command = ["taskset", "-c", cpus, os.path.join(ROOT, "tools", "with-private-shm.sh"),
                   os.path.join(tree, "tests", "reliability_tests"), "--gtest_filter=concurrency.*"]
        result = subprocess.run(command, cwd=tree, env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=900)
        if result.returncode != 0:
            failed += 1
            found = re.search(r"stretches=(\d+)", result.stdout)
            stretches.append(found.group(1) if found else "?")
    label = dict(PRESETS).get(preset, preset)
    return label, failed, stretches


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fuzz-seconds", type=int, default=10)
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "reliability.md"))
    parser.add_argument("--faulty-module", action="append", default=[], metavar="PRESET=PATH",
                        help="also run the concurrency test of PRESET's tree against this module, "
                             "which must fail it (repeatable)")
    parser.add_argument("--faulty-runs", type=int, default=20)
    parser.add_argument("--cpus", default="0,1", help="CPUs the faulty-module runs are pinned to")
    args = parser.parse_args()

    pattern = "|".join(s[2] for s in SUITES)  # ctest takes few groups
    runs = {}
    for preset, _ in PRESETS:
        if os.path.isdir(os.path.join(ROOT, "build", preset)):
            print(f"reliability-report: {preset}", file=sys.stderr)
            runs[preset] = run(["ctest", "--preset", preset, "-R", pattern, "-V", "-j", str(os.cpu_count() or 2)])
    wine = None
    if os.path.isdir(os.path.join(ROOT, "build", "mingw")):
        print("reliability-report: mingw under Wine", file=sys.stderr)
        wine = run([os.path.join(ROOT, "tools", "wine-test.sh"), "-R", "unload_test|^concurrency\\.", "-V"])
    fuzz = None
    if os.path.isdir(os.path.join(ROOT, "build", "fuzz")):
        print("reliability-report: fuzz", file=sys.stderr)
        fuzz = run([os.path.join(ROOT, "tools", "fuzz.sh"), "--no-build", "--seconds", str(args.fuzz_seconds)])

    faulty = []
    for given in args.faulty_module:
        preset, _, module = given.partition("=")
        print(f"reliability-report: {preset} against {module}", file=sys.stderr)
        faulty.append(faulty_module_runs(preset, os.path.abspath(module), args.faulty_runs, args.cpus))

    lines = ["# Reliability", "",
             "Written by `tools/reliability-report.py` from one run of the suites; do not edit by hand.", "",
             f"- Run: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC on {platform.node()} "
             f"({os.cpu_count()} CPUs, {platform.system()} {platform.release()})",
             f"- Commit: {run(['git', 'rev-parse', '--short', 'HEAD'])[1].strip()}", ""]

    lines += ["## What was tried and what held", "",
              "| suite | what it tries | " + " | ".join(label for p, label in PRESETS if p in runs) + " |",
              "|---|---|" + "---|" * len(runs)]
    parsed = {preset: ctest_results(out) for preset, (_, out) in runs.items()}
    for name, what, regex in SUITES:
        cells = []
        for preset, _ in PRESETS:
            if preset not in parsed:
                continue
            chosen = {t: r for t, r in parsed[preset].items() if re.search(regex, t)}
            passed = sum(1 for status, _ in chosen.values() if status == "Passed")
            seconds = sum(s for _, s in chosen.values())
            cells.append(f"{passed}/{len(chosen)} passed, {seconds:.1f} s" if chosen else "not run")
        lines.append(f"| {name} | {what} | " + " | ".join(cells) + " |")
    lines.append("")

    lines += ["## Figures from the run", ""]
    for preset, label in PRESETS:
        if preset in runs:
            for line in figures(runs[preset][1], "reliability:") + figures(runs[preset][1], "truncated record:"):
                lines.append(f"- {label}: `{line}`")
    if wine:
        results = ctest_results(wine[1])
        unload = {t: r for t, r in results.items() if not t.startswith("concurrency.")}
        passed = sum(1 for status, _ in unload.values() if status == "Passed")
        lines.append(f"- Windows under Wine: unload, exit and cycle cases {passed}/{len(unload)} passed "
                     "(the cycles case: 5,000 load/stop/unload cycles with FreeLibrary in one process, "
                     "the stand-ins loaded and unloaded with the module, threads and free thread-local "
                     "slots back to their start)")
        for name, (status, seconds) in sorted(results.items()):
            if name.startswith("concurrency."):
                lines.append(f"- Windows under Wine: {name} {status.lower()}, {seconds:.1f} s")
        for line in figures(wine[1], "reliability:"):
            lines.append(f"- Windows under Wine: `{line}`")
    lines.append("")

    if faulty:
        lines += ["## The concurrency suite against a faulty module", "",
                  f"Each build below fills a queue slot while it is being delivered. The concurrency test ran "
                  f"{args.faulty_runs} times against each, pinned to CPUs {args.cpus} (a machine of "
                  f"{len(args.cpus.split(','))} cores); a run stops at the first fault it finds.", "",
                  "| build | runs that failed | stretches run before the fault |", "|---|---|---|"]
        for label, failed_runs, stretches in faulty:
            lines.append(f"| {label} | {failed_runs} of {args.faulty_runs} | {', '.join(stretches)} |")
        lines.append("")

    if fuzz or os.path.exists(os.path.join(ROOT, "fuzz", "long-run.txt")):
        lines += ["## Fuzzing", ""]
        if fuzz:
            lines.append(f"Bounded run ({args.fuzz_seconds} s per target):")
            lines.append("")
            lines += [f"- `{line}`" for line in figures(fuzz[1], "fuzz:")]
            lines.append("")
        long_run = os.path.join(ROOT, "fuzz", "long-run.txt")
        if os.path.exists(long_run):
            lines.append("Long run (`fuzz/long-run.txt`):")
            lines.append("")
            with open(long_run) as f:
                lines += [f"- `{line.strip()}`" for line in f if line.strip()]
            lines.append("")

    failed = [p for p, (code, _) in runs.items() if code != 0] + (["mingw"] if wine and wine[0] else []) + \
             (["fuzz"] if fuzz and fuzz[0] else [])
    lines += ["## Outcome", "", "Every suite above passed." if not failed else
              "Failed in: " + ", ".join(failed) + ".", ""]
    os.makedirs(os.path.dirname(args.output), exist_ok=True)
    with open(args.output, "w") as f:
        f.write("\n".join(lines))
    print(f"reliability-report: wrote {args.output}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
