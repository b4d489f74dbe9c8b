#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small input of one kind the parsers meet: empty, typical,
more than 32 sensors, negative values, Fahrenheit, huge counts; attribute
texts, /proc/stat snapshots, machines for the CPU package grouping, command
lines and sensor lists for the publisher's record. Run it again
after changing a seed; the files are kept in the repository.
"""
import pathlib
import shutil
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def speedfan(count, hundredths, size=402):
    """SpeedFan's record: count (u16) at 12, 32 x i32 hundredths at 18."""
    record = bytearray(max(size, 402))
    struct.pack_into("<H", record, 12, count)
    for i, value in enumerate(hundredths[:32]):
        struct.pack_into("<i", record, 18 + 4 * i, value)
    return bytes(record[:size])


def coretemp(cores, cpus, temperatures=(), loads=(), fahrenheit=False):
    """Core Temp's record up to the last field read (the rest reads as 0)."""
    record = bytearray(2685 if fahrenheit else 1544 + 4 * max(len(temperatures), 1))
    for i, load in enumerate(loads):
        struct.pack_into("<I", record, 4 * i, load)
    struct.pack_into("<ii", record, 1536, cores, cpus)
    for i, temperature in enumerate(temperatures):
        struct.pack_into("<f", record, 1544 + 4 * i, temperature)
    if fahrenheit:
        record[2684] = 1
    return bytes(record)


def gpu(n, values=()):
    """gettemp's result n (i32) followed by the values it wrote."""
    return struct.pack("<i", n) + b"".join(struct.pack("<i", v) for v in values)


def args(*arguments):
    """A command line as the targets split it: arguments separated by NULs."""
    return b"\0".join(a.encode() for a in arguments)


def proc_stat(*snapshots):
    """/proc/stat snapshots, separated by a NUL as the target splits them."""
    return b"\0".join(s.encode() for s in snapshots)


def stat_lines(cpus, base):
    lines = ["cpu  %d 0 %d %d 0 0 0 0 0 0" % (base * cpus, base, base * 10)]
    for n in range(cpus):
        lines.append("cpu%d %d %d %d %d %d 0 %d 0 0 0" % (n, base + n, 1, base, base * 10, 3, 2))
    return "\n".join(lines + ["intr 1 2 3", "ctxt 12345", "btime 1700000000", ""])


class Provided:
    """Bytes that libFuzzer's FuzzedDataProvider reads back as the values
    pushed: ConsumeIntegralInRange takes from the end of the input as many
    bytes as the range needs, the first taken the most significant."""

    def __init__(self):
        self.tail = b""

    def pick(self, value, low, high):
        offset, span, taken = value - low, high - low, []
        while span > 0:
            taken.append(offset & 0xFF)
            offset, span = offset >> 8, span >> 8
        # Taken from the end: the most significant byte last.
        self.tail = bytes(taken) + self.tail
        return self

    def data(self):
        return self.tail


def machine(devices, cpus):
    """A machine for cpu_packages_fuzzer: devices as (driver index,
    [(label kind, its number)]), each channel at 40 degrees, and the CPU
    topology as (package, core) pairs."""
    p = Provided().pick(len(devices), 0, 6)
    for driver, channels in devices:
        p.pick(driver, 0, 5).pick(len(channels), 0, 12)
        for kind, number in channels:
            p.pick(kind, 0, 11)
            if kind == 0:
                p.pick(number, 0, 4095)
            elif kind == 1:
                p.pick(number, 0, 7)
            elif kind == 4:
                p.pick(number, 1, 8)
            p.pick(3, 0, 3).pick(40000, 20000, 100000)
    p.pick(len(cpus), 0, 64)
    for package, core in cpus:
        p.pick(1, 0, 255).pick(package, 0, 7).pick(1, 0, 255).pick(core, 0, 7)
    return p.data()


def sensors(devices):
    """Sensor lists for published_record_fuzzer: per device its
    temperatures in millidegrees, each from -60 to 120 degrees."""
    p = Provided().pick(len(devices), 0, 8)
    for values in devices:
        p.pick(len(values), 0, 12)
        for value in values:
            p.pick(3, 0, 3).pick(value, -60000, 120000)
    return p.data()


SEEDS = {
    "speedfan_record": {
        "empty": b"",
        "typical": speedfan(4, [4550, 3800, 5125, 2999]),
        "forty": speedfan(40, [3000 + i for i in range(32)]),
        "negative": speedfan(3, [-455, -1, -2147483648]),
        "huge_count": speedfan(65535, [2147483647] * 32),
        "short": speedfan(4, [4550, 3800, 5125, 2999], size=401),
        "none": speedfan(0, []),
    },
    "coretemp_record": {
        "empty": b"",
        "typical": coretemp(4, 1, [47.0, 45.5, 52.25, 44.0], [18, 3, 100, 0]),
        "forty": coretemp(20, 2, [40.0 + i for i in range(32)], range(32)),
        "negative": coretemp(-4, 2, [50.0]),
        "negative_cpus": coretemp(4, -1, [50.0]),
        "fahrenheit": coretemp(2, 1, [212.0, 32.0], [50, 50], fahrenheit=True),
        "huge_counts": coretemp(2147483647, 2147483647, [60.0] * 32, [4294967295] * 32),
        "no_cores_many_cpus": coretemp(0, 2147483647),
    },
    "gpu_result": {
        "empty": b"",
        "typical": gpu(3, [40, 41, 42]),
        "forty": gpu(40, range(40, 80)),
        "negative": gpu(-1),
        "negative_values": gpu(2, [-40, -2147483648]),
        "full": gpu(64, range(64)),
        "huge_count": gpu(2147483647, [2147483647] * 64),
    },
    "hwmon_value": {
        "empty": b"",
        "typical": b"47000\n",
        "plus": b"+42000\n",
        "negative": b"-62000\n",
        "plus_minus": b"+-5\n",
        "wide": b"4294967336000\n",
        "below_zero": b"-273151\n",
        "forty_digits": b"9" * 40 + b"\n",
        "text": b"abc\n",
        "no_newline": b"42000",
        "long_max": b"9223372036854775807\n",
        "long_min": b"-9223372036854775808\n",
    },
    "proc_stat": {
        "empty": b"",
        "typical": proc_stat(stat_lines(4, 1000), stat_lines(4, 1500)),
        "offline": proc_stat(stat_lines(8, 1000), stat_lines(4, 2000)),
        "restarted": proc_stat(stat_lines(2, 5000), stat_lines(2, 10)),
        "truncated": proc_stat("cpu0 1 2 3", "cpu1 1 2 3 4"),
        "wrapping": proc_stat("cpu0 18446744073709551615 1 0 0 0\n"),
        "huge_number": proc_stat("cpu99999999999 1 2 3 4 5\n", "cpu2147483647 1 2 3 4 5\n"),
        "old_kernel": proc_stat("cpu0 10 20 30 40 50\ncpu1 1 2 3 4\n"),
    },
    "cpu_packages": {
        "empty": b"",
        # Topology and no CPU temperature driver: every VM and container.
        "topology_only": machine([(3, [(5, 0)])], [(0, 0), (0, 1), (0, 0), (0, 1)]),
        "intel": machine([(0, [(1, 0), (0, 0), (0, 1), (0, 4), (0, 5)])], [(0, 0), (0, 1), (0, 4), (0, 5)]),
        "intel_two": machine([(0, [(1, 1), (0, 0), (0, 1)]), (0, [(1, 0), (0, 0)])],
                             [(0, 0), (0, 1), (1, 0), (1, 1)]),
        "amd": machine([(1, [(3, 0), (4, 1), (4, 2)])], [(0, c) for c in range(6)]),
        "amd_two_sockets": machine([(1, [(2, 0)]), (2, [(3, 0)])], [(p, c) for p in range(2) for c in range(4)]),
        "amd_multi_die": machine([(1, [(3, 0)])] * 4, [(0, c) for c in range(8)]),
        "amd_no_topology": machine([(2, [(5, 0)])], []),
    },
    "host_command_line": {
        "empty": b"",
        "typical": args("--interface", "coretemp", "--count", "3", "--json"),
        "watch": args("--watch=0.5", "--timeout", "2", "--fahrenheit"),
        "plugin": args("--plugin", "./kelvix.so", "--version"),
        "bad_count": args("--count", "-1"),
        "huge": args("--count", "4294967296", "--watch", "1e308"),
        "missing": args("--timeout"),
        "unknown": args("--bogus", "stray"),
        "flag_value": args("--json=1"),
    },
    "http_request": {
        "empty": b"",
        "scrape": b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9323\r\nAccept-Encoding: gzip\r\n\r\n",
        "scrape_openmetrics": b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9323\r\n"
        b"Accept: application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
        b"text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\nAccept: text/html;x=\"a,b\\\"\";q=0.2\r\n\r\n",
        "old": b"\r\nGET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
        "absolute": b"GET http://box.lan:9323/history.json?x=1 HTTP/1.1\r\nHost: [::1]\r\n\r\n",
        "pipelined": b"HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\nGET /nope HTTP/1.1\r\n",
        "smuggle": b"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "fold": b"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n",
        "bare_lf": b"GET / HTTP/1.1\nHost: h\n\n",
        "future": b"GET / HTTP/2.0\r\nHost: h\r\n\r\n",
        "auth": b"GET /metrics HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YTpi\r\nConnection: close\r\n\r\n",
    },
    "publish_options": {
        "empty": b"",
        "once": args("--once"),
        "interval": args("--interval", "0.25"),
        "bad": args("--interval", "nan"),
        "zero": args("--interval", "0"),
        "missing": args("--interval"),
        "unknown": args("--daemon", "-h"),
    },
    "published_record": {
        "empty": b"",
        "few": sensors([[47000, 45500, 52125], [-62000]]),
        "forty": sensors([[30000 + 10 * i for i in range(12)]] * 4),
        "rounding": sensors([[-5, 5, -15, 15, 1234, -1234, 0]]),
        # Values no kernel means, among good ones: left out.
        "invalid": bytes([0xFF] * 64) + bytes([1, 2] * 16),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = CORPUS / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
