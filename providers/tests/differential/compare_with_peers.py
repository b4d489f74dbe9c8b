#!/usr/bin/env python3
"""Every sensor kelvix describes, checked against two other readers of the
same tree: Debian's lm-sensors (`sensors -j`) and prometheus-node-exporter's
hwmon collector, on every sample machine.

For each sample, in this process's private mount and network namespaces
(the caller runs it under tools/with-private-shm.sh and `unshare --net`):
the sample's sys/ is bind-mounted over /sys, kelvix-sfpublish --once
describes every sensor of the machine, kelvix-host shows the coretemp,
nvgpu and speedfan readings with their descriptions, and both peers read
the same tree. Each described sensor, fan and voltage must be one of the
peers' features with the same chip, label, value and limits; each peer's
temperature, fan and voltage must be one kelvix describes; and SpeedFan's
record holds, slot by slot, the fans' and voltages' values the peers read. A runtime-suspended device, which the peers read
and kelvix never does, is described asleep: its channels, without values;
and kelvix-host's --json, metrics and --check name the same set of sensors
as the peers, each once.

  compare_with_peers.py --samples DIR --sfpublish PATH --host PATH --shim PATH [SAMPLE...]
"""
import argparse
import json
import struct
from decimal import Decimal
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

failures = []


def fail(sample, text):
    failures.append(f"{sample}: {text}")


def run(argv, env=None, check=True):
    result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} exited {result.returncode}: {result.stderr.strip()}")
    return result


# Fans and voltages: the description's line kind, the kernel's file prefix,
# the unit the peers show (lm-sensors and node_exporter: RPM, volts) per
# kernel unit (RPM, millivolts), and node_exporter's metric names.
READING_KINDS = {
    "fan": {"prefix": "fan", "scale": 1.0, "node": "node_hwmon_fan_rpm", "node_min": "node_hwmon_fan_min_rpm",
            "node_max": "node_hwmon_fan_max_rpm"},
    "voltage": {"prefix": "in", "scale": 1000.0, "node": "node_hwmon_in_volts", "node_min": "node_hwmon_in_min_volts",
                "node_max": "node_hwmon_in_max_volts"},
}


def parse_description(text):
    """The providers' description format (providers/README.md): the
    sensors, and the fans and voltages by kind."""
    lines = text.split("\n")
    if not lines or lines[0] != "kelvix-sensors 1" or "end" not in lines:
        raise RuntimeError("no complete description: " + text[:200])
    sensors = []
    readings = {kind: [] for kind in READING_KINDS}
    asleep = set()
    for line in lines[1:]:
        parts = line.split("\t")
        if parts[0] == "asleep":
            asleep.add(parts[1])
        if parts[0] in READING_KINDS:
            scale = READING_KINDS[parts[0]]["scale"]
            number = lambda t, scale=scale: None if t == "-" else int(t) / scale
            readings[parts[0]].append({
                "slot": parts[1], "chip": parts[2], "device": parts[3], "channel": parts[4], "label": parts[5],
                "value": int(parts[6]) / scale, "min": number(parts[7]), "max": number(parts[8]),
                "alarm": None if parts[9] == "-" else parts[9] == "1",
            })
        if parts[0] != "sensor":
            continue
        number = lambda t: None if t == "-" else int(t) / 1000.0
        sensors.append({
            "slot": parts[1], "chip": parts[2], "device": parts[3], "channel": parts[4], "label": parts[5],
            "value": int(parts[6]) / 1000.0, "max": number(parts[7]), "crit": number(parts[8]),
            "min": number(parts[9]), "alarm": None if parts[10] == "-" else parts[10] == "1",
        })
    for entry in sensors + readings["fan"] + readings["voltage"]:
        entry["asleep"] = entry["device"] in asleep
    return sensors, readings


def lm_chip_name(chip, device):
    """The name libsensors gives a chip whose device has no subsystem link
    (as in the samples): i2c clients and PCI functions by address, anything
    else as an ISA/platform device numbered after its '.N'."""
    last = device.rsplit("/", 1)[-1]
    if m := re.fullmatch(r"(\d+)-([0-9a-f]{4})", last):
        return f"{chip}-i2c-{int(m[1])}-{int(m[2], 16):02x}"
    if m := re.fullmatch(r"([0-9a-f]{4}):([0-9a-f]{2}):([0-9a-f]{2})\.([0-7])", last):
        address = (int(m[1], 16) << 16) + (int(m[2], 16) << 8) + (int(m[3], 16) << 3) + int(m[4])
        return f"{chip}-pci-{address:04x}"
    m = re.fullmatch(r"[a-z0-9_]+\.(\d+)", last)
    return f"{chip}-isa-{int(m[1]) if m else 0:04x}"


def node_chip_label(device):
    """node_exporter's chip label: the device's parent folder and its own
    name, lower case, other characters as '_'."""
    clean = lambda name: re.sub(r"[^a-z0-9:_]", "_", name.lower()).strip("_")
    parent, name = device.split("/")[-2:] if "/" in device else ("", device)
    return f"{clean(parent)}_{clean(name)}" if clean(parent) else clean(name)


def lm_features(lm, prefix="temp"):
    """(chip name, channel) -> {"label", "input", "max", ...} for every
    temperature (fan, voltage: prefix "fan", "in")."""
    features = {}
    for chip_name, chip in lm.items():
        for feature_name, values in chip.items():
            if not isinstance(values, dict):
                continue
            for key, value in values.items():
                if m := re.fullmatch(rf"({prefix}\d+)_input", key):
                    channel = m[1]
                    entry = {"label": feature_name}
                    for sub, sub_value in values.items():
                        if sub.startswith(channel + "_"):
                            entry[sub[len(channel) + 1:]] = sub_value
                    features[(chip_name, channel)] = entry
    return features


def close(a, b):
    return a is not None and b is not None and abs(a - b) < 0.0005


def node_metrics(sysfs):
    """node_exporter's hwmon series for the tree, from a port of this
    network namespace."""
    port = 9100
    exporter = subprocess.Popen(["prometheus-node-exporter", f"--path.sysfs={sysfs}", "--collector.disable-defaults",
                                 "--collector.hwmon", f"--web.listen-address=127.0.0.1:{port}"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for _ in range(500):  # until it listens; bounded, never a timing check
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as response:
                    text = response.read().decode()
                break
            except OSError:
                if exporter.poll() is not None:
                    raise RuntimeError("node_exporter ended: " + exporter.stderr.read().decode())
                time.sleep(0.02)
        else:
            raise RuntimeError("node_exporter never answered")
    finally:
        exporter.terminate()
        exporter.wait()
    series = {}
    for line in text.splitlines():
        if m := re.fullmatch(r"(node_hwmon_\w+)\{(.*)\} (\S+)", line):
            labels = dict(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m[2]))
            series.setdefault(m[1], []).append((labels, float(m[3])))
    return series


def node_value(series, metric, **labels):
    for found, value in series.get(metric, []):
        if all(found.get(k) == v for k, v in labels.items()):
            return value
    return None


def check_description(sample, sensors, lm, node):
    features = lm_features(lm)
    described = set()
    for s in sensors:
        what = f"{s['chip']} {s['label'] or s['channel']} ({s['device']})"
        key = (lm_chip_name(s["chip"], s["device"]), s["channel"])
        described.add(key)
        feature = features.get(key)
        if feature is None:
            fail(sample, f"{what}: lm-sensors has no {key}")
            continue
        if feature["label"] != (s["label"] or s["channel"]):
            fail(sample, f"{what}: lm-sensors labels it {feature['label']!r}")
        if s["asleep"]:
            # Named and slotted, never read: no value, limit or alarm.
            if s["value"] != 0 or s["max"] is not None or s["crit"] is not None or s["alarm"] is not None:
                fail(sample, f"{what}: asleep, yet described with a reading {s}")
            continue
        if not close(feature.get("input"), s["value"]):
            fail(sample, f"{what}: lm-sensors reads {feature.get('input')}, kelvix {s['value']}")
        for limit in ("max", "crit", "min"):
            if feature.get(limit) is None and s[limit] is None:
                continue
            if not close(feature.get(limit), s[limit]):
                fail(sample, f"{what}: {limit} is {feature.get(limit)} to lm-sensors, {s[limit]} to kelvix")
        alarms = [v for k, v in feature.items() if k == "alarm" or k.endswith("_alarm")]
        if (s["alarm"] is None) != (not alarms) or (alarms and s["alarm"] != any(alarms)):
            fail(sample, f"{what}: alarms {alarms} to lm-sensors, {s['alarm']} to kelvix")

        chip = node_chip_label(s["device"])
        if node_value(node, "node_hwmon_chip_names", chip=chip, chip_name=s["chip"]) is None:
            fail(sample, f"{what}: node_exporter has no chip {chip} named {s['chip']}")
        if not close(node_value(node, "node_hwmon_temp_celsius", chip=chip, sensor=s["channel"]), s["value"]):
            fail(sample, f"{what}: node_exporter's temp_celsius differs")
        if s["label"] and node_value(node, "node_hwmon_sensor_label", chip=chip, sensor=s["channel"],
                                     label=s["label"]) is None:
            fail(sample, f"{what}: node_exporter has no label {s['label']!r}")
        for limit in ("max", "crit"):
            theirs = node_value(node, f"node_hwmon_temp_{limit}_celsius", chip=chip, sensor=s["channel"])
            if (theirs is not None or s[limit] is not None) and not close(theirs, s[limit]):
                fail(sample, f"{what}: node_exporter's {limit} is {theirs}, kelvix's {s[limit]}")
    return described, features


def check_host_reading(sample, reading, features, sleeping):
    """kelvix-host's described sensors and extras are lm-sensors features;
    a sleeping device's slot holds no reading to compare."""
    for sensor in reading["sensors"] + reading.get("extra", []):
        if "chip" not in sensor:
            fail(sample, f"{reading['source']}: {sensor.get('name')} has no description")
            continue
        chip_name = lm_chip_name(sensor["chip"], sensor["device"])
        if chip_name in sleeping:
            continue
        label = sensor["label"]
        matches = [f for (c, channel), f in features.items()
                   if c == chip_name and (f["label"] == label or (not label and f["label"] == channel))
                   and abs(f.get("input", 1e9) - sensor["temperature"]) < 0.01]
        if not matches:
            fail(sample, f"{reading['source']}: {sensor['chip']} {label!r} at {sensor['temperature']} is no "
                         f"lm-sensors feature of {chip_name}")
            continue
        for limit in ("max", "crit"):
            theirs = matches[0].get(limit)
            if (theirs is None) != (sensor[limit] is None) or (theirs is not None and abs(theirs - sensor[limit]) > 0.01):
                fail(sample, f"{reading['source']}: {sensor['chip']} {label!r} {limit} {sensor[limit]} vs {theirs}")


def exposition_labels(text, family):
    """The label sets of a family's samples in a Prometheus text exposition."""
    found = []
    for line in text.splitlines():
        if m := re.fullmatch(re.escape(family) + r"\{(.*)\} (\S+)", line):
            found.append(dict(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m[1])))
    return found


def check_host_outputs(sample, args, env, features, node, sleeping):
    """kelvix-host's --json, /metrics text and --check name the same set of
    temperature sensors as lm-sensors and node_exporter: every one of the
    machine's (what sleeps aside), each once, by the peers' chip and label."""
    peers = {key for key in features if key[0] not in sleeping}
    sleeping_nodes = {node_chip_label(device) for _, device in sleeping.values()}
    node_keys = {(labels["chip"], labels["sensor"]) for labels, _ in node.get("node_hwmon_temp_celsius", [])
                 if labels["chip"] not in sleeping_nodes}
    # lm-sensors names a feature by its label, or by its channel without one.
    peer_names = {(chip, features[(chip, channel)]["label"]) for chip, channel in peers}

    described = set()  # (lm chip, channel) over every source's --json
    node_described = set()
    for interface in ("coretemp", "nvgpu", "speedfan"):
        result = run([args.host, "--interface", interface, "--json"], env, check=False)
        if result.returncode != 0:
            continue
        reading = json.loads(result.stdout.splitlines()[0])
        others = [s for s in reading.get("not_in_reading", []) if s["reason"] != "excluded"]
        for sensor in reading["sensors"] + reading.get("extra", []) + others:
            if "chip" not in sensor or sensor.get("asleep"):
                continue
            channel = sensor.get("channel", "?")
            described.add((lm_chip_name(sensor["chip"], sensor["device"]), channel))
            node_described.add((node_chip_label(sensor["device"]), channel))
    if described != peers:
        fail(sample, f"kelvix-host --json names {sorted(described - peers)} the peers do not, and misses "
                     f"{sorted(peers - described)}")
    if node_described != node_keys:
        fail(sample, f"kelvix-host --json and node_exporter differ: {sorted(node_described ^ node_keys)}")

    metrics = run([args.host, "--format", "openmetrics"], env, check=False).stdout
    named = set()
    for labels in exposition_labels(metrics, "kelvix_temperature_celsius"):
        if "chip" not in labels:
            fail(sample, f"/metrics: {labels.get('sensor')} has no description")
            continue
        label = labels.get("label") or (labels["sensor"].split(" ") + ["?"])[1]
        named.add((lm_chip_name(labels["chip"], labels["device"]), label))
    if named != peer_names:
        fail(sample, f"/metrics names {sorted(named - peer_names)} the peers do not, and misses "
                     f"{sorted(peer_names - named)}")

    check = run([args.host, "--check", "--crit", "1000", "--ignore-alarms"], env, check=False).stdout
    # Fans are judged too, in RPM (no decimal point): the temperatures are the rest.
    perf = re.findall(r"'((?:[^']|'')*)'=-?\d+\.", check.partition("|")[2])
    base = sorted(re.sub(r" \([^)]*\)$", "", name) for name in perf)
    wanted = sorted(f"{chip.split('-')[0]} {label}" for chip, label in peer_names)
    if base != wanted:
        fail(sample, f"--check's performance data names {base}, the peers {wanted}")


def switched_off(chip_name, channel):
    """Whether /sys's channel of that lm-sensors chip reads 0 in its
    _enable file: kelvix leaves it out; lm-sensors 3.6 still shows it."""
    for entry in os.listdir("/sys/class/hwmon"):
        hwmon = os.path.join("/sys/class/hwmon", entry)
        try:
            with open(os.path.join(hwmon, "name")) as name:
                chip = name.read().strip()
            relative = os.path.relpath(os.path.realpath(os.path.join(hwmon, "device")), "/sys/devices")
            if lm_chip_name(chip, relative) != chip_name:
                continue
            with open(os.path.join(hwmon, channel + "_enable")) as enable:
                return enable.read().strip() == "0"
        except OSError:
            continue
    return False


def check_readings(sample, kind, readings, lm, node, sleeping):
    """Each described fan (voltage) is the peers' with the same label,
    value, limits and alarm; each of the peers' is described. Returns the
    peers' features by (chip name, channel)."""
    kind_info = READING_KINDS[kind]
    features = lm_features(lm, kind_info["prefix"])
    described = set()
    for r in readings:
        what = f"{kind} {r['chip']} {r['label'] or r['channel']} ({r['device']})"
        key = (lm_chip_name(r["chip"], r["device"]), r["channel"])
        described.add(key)
        feature = features.get(key)
        if feature is None:
            fail(sample, f"{what}: lm-sensors has no {key}")
            continue
        if feature["label"] != (r["label"] or r["channel"]):
            fail(sample, f"{what}: lm-sensors labels it {feature['label']!r}")
        if (key[0] in sleeping) != r["asleep"]:
            fail(sample, f"{what}: asleep is {r['asleep']} to kelvix")
        if r["asleep"]:
            if r["value"] != 0 or r["alarm"] is not None:
                fail(sample, f"{what}: asleep, yet described with a reading {r}")
            continue
        if not close(feature.get("input"), r["value"]):
            fail(sample, f"{what}: lm-sensors reads {feature.get('input')}, kelvix {r['value']}")
        for limit in ("min", "max"):
            if (feature.get(limit) is not None or r[limit] is not None) and not close(feature.get(limit), r[limit]):
                fail(sample, f"{what}: {limit} is {feature.get(limit)} to lm-sensors, {r[limit]} to kelvix")
        alarms = [v for k, v in feature.items() if k == "alarm" or k.endswith("_alarm") or k == "fault"]
        if (r["alarm"] is None) != (not alarms) or (alarms and r["alarm"] != any(alarms)):
            fail(sample, f"{what}: alarms {alarms} to lm-sensors, {r['alarm']} to kelvix")

        chip = node_chip_label(r["device"])
        if not close(node_value(node, kind_info["node"], chip=chip, sensor=r["channel"]), r["value"]):
            fail(sample, f"{what}: node_exporter's {kind_info['node']} is "
                         f"{node_value(node, kind_info['node'], chip=chip, sensor=r['channel'])}, kelvix's {r['value']}")
        for limit in ("min", "max"):
            theirs = node_value(node, kind_info[f"node_{limit}"], chip=chip, sensor=r["channel"])
            if (theirs is not None or r[limit] is not None) and not close(theirs, r[limit]):
                fail(sample, f"{what}: node_exporter's {limit} is {theirs}, kelvix's {r[limit]}")
        if r["label"] and node_value(node, "node_hwmon_sensor_label", chip=chip, sensor=r["channel"],
                                     label=r["label"]) is None:
            fail(sample, f"{what}: node_exporter has no label {r['label']!r}")
    for key in features:
        if key not in described and not switched_off(*key):
            fail(sample, f"lm-sensors' {kind} {key} is not in kelvix's description")
    sleeping_nodes = {node_chip_label(device) for _, device in sleeping.values()}
    node_described = {(node_chip_label(r["device"]), r["channel"]) for r in readings}
    for labels, _ in node.get(kind_info["node"], []):
        key = (labels["chip"], labels["sensor"])
        if key not in node_described and labels["chip"] not in sleeping_nodes:
            fail(sample, f"node_exporter's {kind} {key} is not in kelvix's description")
    return features


def read_record_tables():
    """SpeedFan's record as its readers see it: the fans' and voltages'
    counts and values (RPM; hundredths of a volt)."""
    with open("/dev/shm/SFSharedMemory_ALM", "rb") as record:
        data = record.read(402)
    version, flags, size, _, _, fan_count, voltage_count = struct.unpack_from("<HHIIHHH", data, 0)
    return {"version": version, "size": size,
            "fan": list(struct.unpack_from("<32i", data, 146))[:fan_count],
            "voltage": list(struct.unpack_from("<32i", data, 274))[:voltage_count]}


def check_record(sample, record, kind, readings, features):
    """The record's table of `kind` holds, slot by slot, the value lm-sensors
    reads for the fan (voltage) described in that slot: RPM as they are,
    volts in hundredths rounded to nearest; 0 for a sleeping device's."""
    slotted = sorted((int(r["slot"]), r) for r in readings if r["slot"].isdigit())
    if len(record[kind]) != len(slotted) or len(slotted) != min(32, len(features)):
        fail(sample, f"the record holds {len(record[kind])} {kind}s, the description slots {len(slotted)}, "
                     f"lm-sensors shows {len(features)}")
    for (slot, r), value in zip(slotted, record[kind]):
        feature = features.get((lm_chip_name(r["chip"], r["device"]), r["channel"]), {})
        theirs = 0 if r["asleep"] else feature.get("input")
        if theirs is None:
            continue  # said by check_readings
        wanted = round(theirs) if kind == "fan" else int(Decimal(str(theirs)) * 100 + Decimal("0.5"))
        if value != wanted:
            fail(sample, f"record {kind} slot {slot} ({r['chip']} {r['channel']}) holds {value}, "
                         f"lm-sensors reads {theirs}")


def check_host_record(sample, reading, record, readings):
    """kelvix-host's fans and voltages are the record's, slot by slot, in
    RPM and volts, named and limited as the description's slot says."""
    for kind, key, scale in (("fan", "fans", 1), ("voltage", "voltages", 100)):
        shown = reading.get(key)
        if shown is None:
            fail(sample, f"kelvix-host --interface speedfan --json has no {key}")
            continue
        described = {int(r["slot"]): r for r in readings[kind] if r["slot"].isdigit()}
        if [e["slot"] for e in shown] != list(range(1, len(record[kind]) + 1)):
            fail(sample, f"kelvix-host shows {kind} slots {[e['slot'] for e in shown]}, the record "
                         f"{len(record[kind])}")
        for entry, value in zip(shown, record[kind]):
            what = f"kelvix-host's {kind} {entry['name']!r}"
            if abs(entry["value"] - value / scale) > 1e-6:
                fail(sample, f"{what}: {entry['value']}, the record {value}")
            r = described.get(entry["slot"])
            if r is None:
                continue
            if (entry["chip"], entry["channel"], entry["device"]) != (r["chip"], r["channel"], r["device"]):
                fail(sample, f"{what}: not the description's {r['chip']} {r['channel']}")
            for limit in ("min", "max"):
                theirs = r[limit]  # parsed in RPM and volts
                if (theirs is None) != (entry[limit] is None) or (theirs is not None and abs(theirs - entry[limit]) > 1e-6):
                    fail(sample, f"{what}: {limit} {entry[limit]}, the description {theirs}")
            if entry["alarm"] != r["alarm"]:
                fail(sample, f"{what}: alarm {entry['alarm']}, the description {r['alarm']}")


def suspended_chips():
    """lm-sensors chip name -> (name, device) of each hwmon device of /sys
    whose parent is runtime-suspended."""
    chips = {}
    for entry in os.listdir("/sys/class/hwmon"):
        hwmon = os.path.join("/sys/class/hwmon", entry)
        device = os.path.realpath(os.path.join(hwmon, "device"))
        try:
            with open(os.path.join(device, "power", "runtime_status")) as status:
                if status.read().strip() in ("active", "unsupported"):
                    continue
            with open(os.path.join(hwmon, "name")) as name:
                chip = name.read().strip()
        except OSError:
            continue
        relative = os.path.relpath(device, "/sys/devices")
        chips[lm_chip_name(chip, relative)] = (chip, relative)
    return chips


def check_sample(sample, root, args, empty_config):
    sysfs = os.path.join(root, "sys")
    subprocess.run(["mount", "--bind", sysfs, "/sys"], check=True)
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("KELVIX_SYSFS_ROOT",)}
        env["KELVIX_PROC_STAT"] = os.path.join(root, "proc", "stat")
        for leftover in ("/dev/shm/SFSharedMemory_ALM", "/dev/shm/SFSharedMemory_ALM.sensors"):
            if os.path.exists(leftover):
                os.unlink(leftover)
        run([args.sfpublish, "--once"], env)
        with open("/dev/shm/SFSharedMemory_ALM.sensors") as description:
            sensors, readings = parse_description(description.read())
        record = read_record_tables()
        if record["version"] != 1 or record["size"] != 402:
            fail(sample, f"the record says version {record['version']}, size {record['size']}")

        lm_env = dict(env, LD_PRELOAD=args.shim)
        lm = json.loads(run(["sensors", "-c", empty_config, "-j"], lm_env).stdout)
        node = node_metrics(sysfs)

        described, features = check_description(sample, sensors, lm, node)
        # Everything the peers read is described; what sleeps (the peers
        # read it, and would wake it) is described asleep, never read.
        sleeping = suspended_chips()
        for kind in READING_KINDS:
            peers = check_readings(sample, kind, readings[kind], lm, node, sleeping)
            check_record(sample, record, kind, readings[kind], peers)
        for key in features:
            if key not in described:
                fail(sample, f"lm-sensors' {key} is not in kelvix's description")
        for s in sensors:
            if (lm_chip_name(s["chip"], s["device"]) in sleeping) != s["asleep"]:
                fail(sample, f"{s['chip']} {s['channel']} ({s['device']}): asleep is {s['asleep']} to kelvix")
        for chip_name, (name, device) in sleeping.items():
            if chip_name not in lm:
                fail(sample, f"the suspended {chip_name} should be in lm-sensors' output")
            if node_value(node, "node_hwmon_chip_names", chip=node_chip_label(device), chip_name=name) is None:
                fail(sample, f"the suspended {chip_name} should be in node_exporter's output")
        if sample == "laptop" and not sleeping:
            fail(sample, "the laptop's GPU should be runtime-suspended")

        for interface in ("coretemp", "nvgpu", "speedfan"):
            result = run([args.host, "--interface", interface, "--json"], env, check=False)
            if result.returncode != 0:
                if interface != "nvgpu":  # not every machine has a GPU
                    fail(sample, f"kelvix-host --interface {interface} exited {result.returncode}: {result.stderr}")
                continue
            reading = json.loads(result.stdout.splitlines()[0])
            if "not_shown" not in reading:
                fail(sample, f"kelvix-host --interface {interface} showed no description")
            check_host_reading(sample, reading, features, sleeping)
            if interface == "speedfan":
                check_host_record(sample, reading, record, readings)
        check_host_outputs(sample, args, env, features, node, sleeping)
        return len(sensors), len(readings["fan"]), len(readings["voltage"])
    finally:
        subprocess.run(["umount", "/sys"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", required=True)
    parser.add_argument("--sfpublish", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("sample", nargs="*")
    args = parser.parse_args()
    for program in ("sensors", "prometheus-node-exporter"):
        if subprocess.run(["sh", "-c", f"command -v {program}"], capture_output=True).returncode != 0:
            print(f"differential: {program} is missing; tools/install-deps.sh installs it", file=sys.stderr)
            return 1
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    samples = args.sample or sorted(os.listdir(args.samples))
    with tempfile.NamedTemporaryFile("w", suffix=".conf") as empty_config:  # no chip statements of Debian's
        for sample in samples:
            sensors, fans, voltages = check_sample(sample, os.path.join(args.samples, sample), args, empty_config.name)
            print(f"differential: {sample}: {sensors} sensors, {fans} fans, {voltages} voltages described")
    for failure in failures:
        print("differential: FAIL " + failure, file=sys.stderr)
    print(f"differential: {len(samples)} machines, {len(failures)} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
