#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small record of one kind the parsers meet: empty, typical,
more than 32 sensors, negative values, Fahrenheit, huge counts. Run it again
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
