"""One target of the fleet: a sample machine served by kelvix-host --serve in
a network namespace of its own, beside the kelvix-sfpublish that publishes
the same machine as SpeedFan's record in a /dev/shm of their own."""

import json
import os
import signal
import subprocess

import web

PORT = 9100
SOURCES = ("coretemp", "nvgpu", "speedfan")


def _mount_private_shm():
    # ip netns exec gives a mount namespace whose mounts may still be shared
    # with the machine's: a private one, then a fresh /dev/shm in it.
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o mode=1777,size=4m kelvix-fleet-shm /dev/shm && exec "$@"', "private-shm"]


class Target:
    def __init__(self, programs, sample, namespace, address, log_folder):
        self.programs = programs
        self.sample = sample
        self.namespace = namespace
        self.address = address
        self.instance = f"{address}:{PORT}"
        machine = os.path.join(programs.samples, sample)
        self.environment = dict(os.environ, KELVIX_SYSFS_ROOT=os.path.join(machine, "sys"),
                                KELVIX_PROC_STAT=os.path.join(machine, "proc", "stat"))
        self.log_path = os.path.join(log_folder, f"{sample}.log")
        self.log = open(self.log_path, "ab")
        self.publisher = subprocess.Popen(
            ["ip", "netns", "exec", namespace, *_mount_private_shm(), programs.sfpublish, "--interval", "1"],
            env=self.environment, stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        self.host = None

    def record_published(self):
        # The publisher's own view of /dev/shm: its mount namespace.
        return os.path.exists(f"/proc/{self.publisher.pid}/root/dev/shm/SFSharedMemory_ALM")

    def _in_publisher_namespaces(self, arguments, **options):
        command = ["nsenter", f"--target={self.publisher.pid}", "--mount", "--net", "--", *arguments]
        return command, dict(env=self.environment, stdin=subprocess.DEVNULL, **options)

    def start_host(self):
        """Starts kelvix-host --serve on the target's address (again after a
        kill): nsenter execs it, so the process is kelvix-host itself."""
        command, options = self._in_publisher_namespaces(
            [self.programs.host, "--serve", self.instance, "--interval", "1"], stdout=self.log, stderr=self.log)
        self.host = subprocess.Popen(command, **options)

    def serving(self, from_namespace):
        answer = web.get(from_namespace, self.address, PORT, "/readings.json", timeout=2)
        readings = json.loads(answer.text())
        return answer.status == 200 and isinstance(readings, list) and len(readings) == len(SOURCES)

    def reference_series(self):
        """(source, index, sensor) -> temperature, as kelvix-host --json reads
        the same machine and record, one source at a time."""
        series = {}
        for source in SOURCES:
            command, options = self._in_publisher_namespaces(
                [self.programs.host, "--json", "--interface", source], capture_output=True, text=True, timeout=30)
            run = subprocess.run(command, **options)
            reading = json.loads(run.stdout.splitlines()[0])
            for sensor in reading.get("sensors", []):
                if sensor.get("asleep"):
                    continue  # a sleeping device's slot has no temperature series
                name = sensor.get("sensor", sensor["name"])  # the machine's name, where described
                series[(source, str(sensor["index"]), name)] = float(sensor["temperature"])
            # The machine's sensors the reading does not hold: no index.
            others = reading.get("extra", []) + [s for s in reading.get("not_in_reading", [])
                                                 if s["reason"] != "excluded"]
            for sensor in others:
                if sensor.get("asleep"):
                    continue
                series[(source, "", sensor["sensor"])] = float(sensor["temperature"])
        return series

    def resident_kib(self):
        with open(f"/proc/{self.host.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError(f"no VmRSS for kelvix-host {self.host.pid}")

    def host_is_kelvix_host(self):
        return os.path.realpath(f"/proc/{self.host.pid}/exe") == os.path.realpath(self.programs.host)

    def signal_host(self, number):
        self.host.send_signal(number)

    def stop(self):
        for process in (self.host, self.publisher):
            if process and process.poll() is None:
                process.send_signal(signal.SIGCONT)
                process.terminate()
        for process in (self.host, self.publisher):
            if process:
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=10)
        self.log.close()

    def log_tail(self, lines=15):
        with open(self.log_path, errors="replace") as log:
            return "".join(log.readlines()[-lines:])
