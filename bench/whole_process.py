#!/usr/bin/env python3
"""One whole `kelvix-host --json` one-shot read (exec to exit) beside Debian's
`sensors -j` on the same sensor tree, for each sample machine.

In a mount namespace of its own (it re-runs itself under
tools/with-private-shm.sh), each sample's sys/ is bind-mounted over /sys and
/dev/shm is a private, empty tmpfs; KELVIX_PROC_STAT names the sample's
/proc/stat. Per sample and interface:

  speedfan  kelvix-sfpublish publishes from the tree in the background, so
            kelvix-host only reads the shared record;
  coretemp  the provider library reads the tree itself.

`sensors -j` reads the same /sys; libsensors takes /sys only when statfs
calls it a sysfs, which the preloaded shim
(providers/tests/differential/sysfs_statfs_shim.c) answers. `/bin/true` runs
beside both, as the floor every process pays (exec, the dynamic loader,
exit), and so do the parts of a read (`kelvix-host --help`: the process and
its libraries; `--version`: the module loaded, started, stopped and
unloaded; `sensors -v`). All run in turn (ABCABC...), many times, pinned to
the CPUs given; the figures are medians of wall time from spawn to reaped
exit.

    cmake --preset linux -DKELVIX_BUILD_BENCHMARKS=ON && cmake --build --preset linux
    bench/whole_process.py [--build build/linux] [--repetitions 300] [--output FILE] [SAMPLE...]
    (or: cmake --build --preset linux --target whole_process_bench)

Writes JSON (default build/<preset>/bench/whole_process.json), which
tools/performance-report.py turns into a table of docs/performance.md.
"""
import argparse
import datetime
import gc
import json
import os
import platform
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INSIDE = "KELVIX_WHOLE_PROCESS_NAMESPACE"
DEFAULT_SAMPLES = ["intel-server", "workstation", "laptop", "amd-desktop", "arm-board"]
INTERFACES = ["speedfan", "coretemp"]
RECORD = "/dev/shm/SFSharedMemory_ALM"


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    parser.add_argument("--samples-dir", default=os.path.join(ROOT, "providers", "samples"))
    parser.add_argument("--shim", help="the statfs shim (default: the build's providers/tests/libkelvix_sysfs_statfs_shim.so)")
    parser.add_argument("--repetitions", type=int, default=300)
    parser.add_argument("--cpus", default="0,1", help="CPUs to pin every run to (as taskset -c takes them)")
    parser.add_argument("--sensors-config", help="configuration for sensors -c (default: Debian's own, as `sensors -j` reads)")
    parser.add_argument("--no-breakdown", dest="breakdown", action="store_false",
                        help="time only the two reads and /bin/true, not the parts of kelvix-host's")
    parser.add_argument("--output")
    parser.add_argument("sample", nargs="*")
    return parser.parse_args()


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def spawn_and_wait(argv, env, null):
    """Wall time of one process from spawn to reaped exit, in microseconds,
    and its exit status."""
    started = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status = os.waitpid(pid, 0)
    return (time.perf_counter_ns() - started) / 1000.0, os.waitstatus_to_exitcode(status)


def summary(times):
    times = sorted(times)
    pick = lambda share: times[min(len(times) - 1, int(len(times) * share))]
    return {"median_us": round(statistics.median(times), 1), "p10_us": round(pick(0.10), 1),
            "p90_us": round(pick(0.90), 1), "runs": len(times)}


def check_outputs(host_argv, sensors_argv, host_env, sensors_env, label):
    """Both sides must read the tree, not fail fast: a failing run would be a
    fast one."""
    host = subprocess.run(host_argv, env=host_env, capture_output=True, text=True, timeout=30)
    if host.returncode != 0:
        raise RuntimeError(f"{label}: kelvix-host exited {host.returncode}: {host.stderr.strip()}")
    reading = json.loads(host.stdout.splitlines()[0])
    if not reading.get("sensors"):
        raise RuntimeError(f"{label}: kelvix-host read no sensors: {host.stdout[:200]}")
    peer = subprocess.run(sensors_argv, env=sensors_env, capture_output=True, text=True, timeout=30)
    if peer.returncode != 0 or not json.loads(peer.stdout):
        raise RuntimeError(f"{label}: sensors -j read nothing ({peer.returncode}): {peer.stderr.strip()}")
    return len(reading["sensors"]), len(json.loads(peer.stdout))


def wait_for_record(publisher):
    for _ in range(500):  # bounded; the publisher writes both objects at start
        if os.path.exists(RECORD) and os.path.exists(RECORD + ".sensors"):
            return
        if publisher.poll() is not None:
            raise RuntimeError(f"kelvix-sfpublish ended: {publisher.stderr.read().decode()}")
        time.sleep(0.01)
    raise RuntimeError("kelvix-sfpublish published nothing")


def measure_case(sample, interface, args, env, null):
    host = os.path.join(args.build, "bin", "kelvix-host")
    host_argv = [host, "--interface", interface, "--json"]
    sensors_argv = ["/usr/bin/sensors", "-j"] + (["-c", args.sensors_config] if args.sensors_config else [])
    sensors_env = dict(env, LD_PRELOAD=args.shim)
    label = f"{sample} {interface}"
    shown, chips = check_outputs(host_argv, sensors_argv, env, sensors_env, label)
    sides = [("kelvix_host", host_argv, env), ("sensors", sensors_argv, sensors_env), ("true", ["/bin/true"], env)]
    if args.breakdown:
        # Each a part of the one-shot read: the process with its libraries
        # (--help), then the module's load, handshake, stop and unload
        # (--version); sensors -v is the peer's process with libsensors.
        sides += [("kelvix_host_help", [host, "--help"], env), ("kelvix_host_version", [host, "--version"], env),
                  ("sensors_version", ["/usr/bin/sensors", "-v"], sensors_env)]
    runs = {name: [] for name, _, _ in sides}
    for _ in range(5):  # warm the page cache and the loader's caches alike
        for _, argv, side_env in sides:
            spawn_and_wait(argv, side_env, null)
    gc.disable()
    try:
        for _ in range(args.repetitions):
            for name, argv, side_env in sides:
                elapsed, status = spawn_and_wait(argv, side_env, null)
                if status != 0:
                    raise RuntimeError(f"{label}: {argv[0]} exited {status} during the runs")
                runs[name].append(elapsed)
    finally:
        gc.enable()
    case = {"sample": sample, "interface": interface, "sensors_shown": shown, "sensors_chips": chips}
    for name, times in runs.items():
        case[name] = summary(times)
    case["ratio"] = round(case["kelvix_host"]["median_us"] / case["sensors"]["median_us"], 3)
    print(f"whole-process: {label}: kelvix-host {case['kelvix_host']['median_us']:.0f} us, "
          f"sensors -j {case['sensors']['median_us']:.0f} us, /bin/true {case['true']['median_us']:.0f} us, "
          f"ratio {case['ratio']:.2f}", file=sys.stderr)
    return case


def measure_sample(sample, args, null):
    root = os.path.join(args.samples_dir, sample)
    subprocess.run(["mount", "--bind", os.path.join(root, "sys"), "/sys"], check=True)
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("KELVIX_SYSFS_ROOT", "LD_PRELOAD", INSIDE)}
        env["KELVIX_PROC_STAT"] = os.path.join(root, "proc", "stat")
        cases = []
        for interface in INTERFACES:
            for leftover in (RECORD, RECORD + ".sensors"):
                if os.path.exists(leftover):
                    os.unlink(leftover)
            publisher = None
            if interface == "speedfan":
                publisher = subprocess.Popen([os.path.join(args.build, "bin", "kelvix-sfpublish"), "--interval", "2"],
                                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                wait_for_record(publisher)
            try:
                cases.append(measure_case(sample, interface, args, env, null))
            finally:
                if publisher:
                    publisher.terminate()
                    publisher.wait()
        return cases
    finally:
        subprocess.run(["umount", "/sys"], check=True)


def main():
    args = arguments()
    args.build = os.path.abspath(args.build)
    args.shim = os.path.abspath(args.shim or os.path.join(args.build, "providers", "tests",
                                                          "libkelvix_sysfs_statfs_shim.so"))
    for needed in (os.path.join(args.build, "bin", "kelvix-host"), os.path.join(args.build, "bin", "kelvix-sfpublish"),
                   args.shim, "/usr/bin/sensors"):
        if not os.path.exists(needed):
            sys.exit(f"whole-process: {needed} is missing (build the preset with its tests; "
                     "tools/install-deps.sh installs lm-sensors)")
    if os.environ.get(INSIDE) != "1":
        env = dict(os.environ, **{INSIDE: "1"})
        command = [os.path.join(ROOT, "tools", "with-private-shm.sh"), sys.executable, os.path.abspath(__file__)]
        sys.exit(subprocess.run(command + sys.argv[1:], env=env).returncode)

    pinned = None
    allowed = os.sched_getaffinity(0)
    wanted = cpu_list(args.cpus) & allowed
    if wanted and len(allowed) > 1:
        os.sched_setaffinity(0, wanted)  # the runs inherit it, as under taskset -c
        pinned = sorted(wanted)
    load_before = os.getloadavg()
    null = os.open(os.devnull, os.O_WRONLY)
    cases = []
    for sample in args.sample or DEFAULT_SAMPLES:
        cases += measure_sample(sample, args, null)
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT, capture_output=True, text=True)
    result = {
        "time": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        "machine": platform.node(), "cpus": os.cpu_count(), "pinned_to": pinned,
        "load_average_before": [round(x, 2) for x in load_before],
        "load_average_after": [round(x, 2) for x in os.getloadavg()],
        "commit": commit.stdout.strip(), "repetitions": args.repetitions,
        "sensors_config": args.sensors_config or "Debian's default",
        "cases": cases,
    }
    output = args.output or os.path.join(args.build, "bench", "whole_process.json")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w") as out:
        json.dump(result, out, indent=2)
        out.write("\n")
    print(f"whole-process: wrote {output}", file=sys.stderr)


if __name__ == "__main__":
    main()
