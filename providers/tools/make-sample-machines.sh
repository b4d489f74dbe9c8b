#!/usr/bin/env bash
# Regenerates providers/samples/: five machines laid out the way the kernel
# lays out /sys (hwmon class links, device links, CPU topology, runtime power
# status) plus a /proc/stat snapshot each. The trees are committed; run this
# only to change them, then review the diff.
set -euo pipefail

samples="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/samples"

machine="" # current machine folder, set by begin_machine
hwmon_dir="" # real folder of the hwmon device being filled

begin_machine() {
    machine="$samples/$1"
    rm -rf "$machine"
    mkdir -p "$machine/sys/class/hwmon" "$machine/proc"
}

write() { # write FILE VALUE...: one line, as sysfs prints it
    mkdir -p "$(dirname "$1")"
    printf '%s\n' "$2" >"$1"
}

# hwmon N NAME DEVICE_PATH [glue]
# Registers hwmonN under devices/DEVICE_PATH. Bus devices get the "hwmon/"
# glue folder between them and the class device; class-device parents
# (thermal zones, nvme controllers, power supplies) do not.
hwmon() {
    local number="$1" name="$2" device="$3" glue="${4:-}"
    local device_dir="$machine/sys/devices/$device"
    if [[ "$glue" == glue ]]; then
        hwmon_dir="$device_dir/hwmon/hwmon$number"
    else
        hwmon_dir="$device_dir/hwmon$number"
    fi
    mkdir -p "$hwmon_dir/power"
    write "$hwmon_dir/name" "$name"
    write "$hwmon_dir/power/runtime_status" unsupported
    ln -s "$(realpath --relative-to="$hwmon_dir" "$device_dir")" "$hwmon_dir/device"
    ln -s "$(realpath --relative-to="$machine/sys/class/hwmon" "$hwmon_dir")" \
        "$machine/sys/class/hwmon/hwmon$number"
}

# temp INDEX LABEL MILLIDEGREES [MAX CRIT MIN]: one temperature channel of
# the current hwmon device; an empty LABEL leaves tempN_label out.
temp() {
    local index="$1" label="$2" value="$3" max="${4:-}" crit="${5:-}" min="${6:-}"
    write "$hwmon_dir/temp${index}_input" "$value"
    [[ -n "$label" ]] && write "$hwmon_dir/temp${index}_label" "$label"
    [[ -n "$max" ]] && write "$hwmon_dir/temp${index}_max" "$max"
    [[ -n "$crit" ]] && write "$hwmon_dir/temp${index}_crit" "$crit"
    [[ -n "$min" ]] && write "$hwmon_dir/temp${index}_min" "$min"
    return 0
}

# alarm INDEX KIND VALUE: tempN_KIND_alarm of the current hwmon device.
alarm() { write "$hwmon_dir/temp$1_$2_alarm" "$3"; }

# fan INDEX LABEL RPM [MIN [ALARM]]: one fan channel; an empty LABEL, MIN
# or ALARM leaves that file out.
fan() {
    local index="$1" label="$2" value="$3" min="${4:-}" alarm="${5:-}"
    write "$hwmon_dir/fan${index}_input" "$value"
    [[ -n "$label" ]] && write "$hwmon_dir/fan${index}_label" "$label"
    [[ -n "$min" ]] && write "$hwmon_dir/fan${index}_min" "$min"
    [[ -n "$alarm" ]] && write "$hwmon_dir/fan${index}_alarm" "$alarm"
    return 0
}

# volt INDEX LABEL MILLIVOLTS [MIN MAX [ALARM]]: one voltage channel (inN).
volt() {
    local index="$1" label="$2" value="$3" min="${4:-}" max="${5:-}" alarm="${6:-}"
    write "$hwmon_dir/in${index}_input" "$value"
    [[ -n "$label" ]] && write "$hwmon_dir/in${index}_label" "$label"
    [[ -n "$min" ]] && write "$hwmon_dir/in${index}_min" "$min"
    [[ -n "$max" ]] && write "$hwmon_dir/in${index}_max" "$max"
    [[ -n "$alarm" ]] && write "$hwmon_dir/in${index}_alarm" "$alarm"
    return 0
}

runtime_status() { # runtime_status DEVICE_PATH STATUS
    write "$machine/sys/devices/$1/power/runtime_status" "$2"
    write "$machine/sys/devices/$1/power/control" auto
}

# cpu N PACKAGE CORE: one logical CPU of the topology.
cpu() {
    local dir="$machine/sys/devices/system/cpu/cpu$1"
    write "$dir/topology/physical_package_id" "$2"
    write "$dir/topology/die_id" 0
    write "$dir/topology/core_id" "$3"
    [[ "$1" != 0 ]] && write "$dir/online" 1
    return 0
}

# proc_stat CPUS SEED: a /proc/stat snapshot with plausible counters.
proc_stat() {
    local cpus="$1" n user nice system idle iowait irq softirq
    local -a lines=()
    local t_user=0 t_nice=0 t_system=0 t_idle=0 t_iowait=0 t_irq=0 t_softirq=0
    RANDOM="$2"
    for ((n = 0; n < cpus; n++)); do
        user=$((20000 + RANDOM % 60000)); nice=$((RANDOM % 300))
        system=$((5000 + RANDOM % 15000)); idle=$((200000 + RANDOM % 400000))
        iowait=$((RANDOM % 2000)); irq=0; softirq=$((RANDOM % 900))
        lines+=("cpu$n $user $nice $system $idle $iowait $irq $softirq 0 0 0")
        ((t_user += user, t_nice += nice, t_system += system, t_idle += idle))
        ((t_iowait += iowait, t_softirq += softirq))
    done
    {
        echo "cpu  $t_user $t_nice $t_system $t_idle $t_iowait $t_irq $t_softirq 0 0 0"
        printf '%s\n' "${lines[@]}"
        echo "intr 51234567 9 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0"
        echo "ctxt 98765432"
        echo "btime 1766390400"
        echo "processes 123456"
        echo "procs_running 2"
        echo "procs_blocked 0"
        echo "softirq 7654321 12 2345678 45 345678 56789 0 1234 2345678 0 654321"
    } >"$machine/proc/stat"
}

# ---- a two-socket Intel server: 2 x 20 cores, 80 threads ------------------
# Server parts number their cores with gaps; coretemp names every channel
# after the core's id (tempN with N = id + 2), so the gaps show in the files.
begin_machine intel-server
hwmon 0 power_meter LNXSYSTM:00/LNXSYBUS:00/ACPI000D:00 glue
write "$hwmon_dir/power1_average" 212000000
write "$hwmon_dir/power1_average_interval" 300000
server_cores=(0 1 2 3 4 8 9 10 11 12 16 17 18 19 20 24 25 26 27 28)
for package in 0 1; do
    hwmon $((package + 1)) coretemp "platform/coretemp.$package" glue
    temp 1 "Package id $package" $((48000 + package * 3000)) 86000 96000
    i=0
    for core in "${server_cores[@]}"; do
        temp $((core + 2)) "Core $core" $((40000 + package * 2000 + (core * 7 + i * 3) % 11 * 1000)) 86000 96000
        i=$((i + 1))
    done
done
hwmon 3 i350bb pci0000:3a/0000:3a:00.0/0000:3b:00.0 glue
temp 1 loc1 51000 120000 110000
hwmon 4 nvme pci0000:5d/0000:5d:02.0/0000:5e:00.0/nvme/nvme0
temp 1 Composite 36850 84850 84850
temp 2 "Sensor 1" 36850
temp 3 "Sensor 2" 41850
# The board's hardware monitor (no BMC): a w83795g on the PCH's SMBus, its
# thermal inputs wired as voltage inputs. Seven chassis fans spin, fan8 has
# failed (below its minimum: alarm), fan9 and fan10 have no fan on them.
hwmon 5 w83795g pci0000:00/0000:00:1f.3/i2c-0/0-002f glue
for row in 1:8940 2:9120 3:8820 4:9060 5:8760 6:9000 7:8880 8:0:1; do
    IFS=: read -r index rpm raised <<<"$row"
    fan "$index" "" "$rpm" 3000 "${raised:-0}"
done
fan 9 "" 0 0 0
fan 10 "" 0 0 0
i=0
for row in 1800:1650:1950 1048:960:1140 1512:1384:1648 1024:936:1112 1208:1104:1312 \
    1096:1000:1192 1504:1376:1640 1800:1650:1950 1008:920:1096 1200:1096:1304 \
    1048:960:1144 1200:1096:1304 1784:1632:1944 3312:2976:3632 3296:2976:3632 \
    3312:2976:3632 3072:2704:3632; do
    IFS=: read -r value min max <<<"$row"
    volt "$i" "" "$value" "$min" "$max" 0
    i=$((i + 1))
done
for thread in 0 1; do
    for package in 0 1; do
        for i in "${!server_cores[@]}"; do
            cpu $((thread * 40 + package * 20 + i)) "$package" "${server_cores[$i]}"
        done
    done
done
proc_stat 80 6148

# ---- an AMD Zen 2 desktop (12 cores, two CCDs) with a discrete amdgpu ------
# k10temp: Tctl on temp1, one Tccd per chiplet from temp3 on; no Tdie because
# this model has no Tctl offset.
begin_machine amd-desktop
hwmon 0 nvme pci0000:00/0000:00:01.1/0000:01:00.0/nvme/nvme0
temp 1 Composite 39850 81850 84850
temp 2 "Sensor 1" 39850
temp 3 "Sensor 2" 43850
hwmon 1 k10temp pci0000:00/0000:00:18.3 glue
temp 1 Tctl 61500
temp 3 Tccd1 58750
temp 4 Tccd2 55000
hwmon 2 nct6798 platform/nct6775.656 glue
temp 1 SYSTIN 36000 80000
temp 2 CPUTIN 45500 80000
temp 3 AUXTIN0 32500
temp 4 AUXTIN1 -62000
temp 5 AUXTIN2 26000
temp 6 AUXTIN3 97000
temp 7 "SMBUSMASTER 0" 61500
# Seven fan headers: the CPU fan and two case fans spin, AUXFAN0 has a
# minimum set and has stopped (alarm), the rest have nothing on them.
fan 1 "" 0 0 0
fan 2 "" 1214 300 0
fan 3 "" 0 200 1
fan 4 "" 0 0 0
fan 5 "" 843 0 0
fan 6 "" 652 0 0
fan 7 "" 0 0 0
# in0..in14 as the driver reads them (scaled, no labels); in4 is below the
# minimum the firmware set: alarm.
i=0
for row in 1016:0:1744 1008:0:1744 3392:2976:3632 3328:2976:3632 1016:1100:1744 \
    1032:0:1744 656:0:1744 3392:2976:3632 3264:2976:3632 1824:0:1744 \
    0:0:1744 1048:0:1744 1040:0:1744 936:0:1744 304:0:1744; do
    IFS=: read -r value min max <<<"$row"
    volt "$i" "" "$value" "$min" "$max" $((value < min || value > max ? 1 : 0))
    i=$((i + 1))
done
gpu=pci0000:00/0000:00:03.1/0000:09:00.0/0000:0a:00.0/0000:0b:00.0
hwmon 3 amdgpu "$gpu" glue
temp 1 edge 47000 100000 105000
temp 2 junction 52000 110000 115000
temp 3 mem 56000 100000 105000
# Zero-RPM mode at idle: the fan stands still; it has a range, no alarm.
fan 1 "" 0 0
write "$hwmon_dir/fan1_max" 3300
write "$hwmon_dir/fan1_enable" 1
volt 0 vddgfx 806
runtime_status "$gpu" active
desktop_cores=(0 1 2 4 5 6 8 9 10 12 13 14)
for thread in 0 1; do
    for i in "${!desktop_cores[@]}"; do
        cpu $((thread * 12 + i)) 0 "${desktop_cores[$i]}"
    done
done
proc_stat 24 3900

# ---- a laptop: 4-core Intel, hybrid graphics with the discrete GPU asleep --
begin_machine laptop
hwmon 0 acpitz virtual/thermal/thermal_zone0
temp 1 "" 45000 "" 128000
hwmon 1 BAT0 LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/device:1f/PNP0C09:00/PNP0C0A:00/power_supply/BAT0
write "$hwmon_dir/in0_input" 12415
hwmon 2 thinkpad platform/thinkpad_hwmon glue
temp 1 "" 47000
temp 2 "" 39000
fan 1 "" 2976
hwmon 3 coretemp platform/coretemp.0 glue
temp 1 "Package id 0" 49000 100000 100000
temp 2 "Core 0" 47000 100000 100000
temp 3 "Core 1" 48000 100000 100000
temp 4 "Core 2" 46000 100000 100000
temp 5 "Core 3" 49000 100000 100000
hwmon 4 nvme pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0
temp 1 Composite 33850 81850 84850
hwmon 5 iwlwifi_1 virtual/thermal/thermal_zone7
temp 1 "" 41000
hwmon 6 pch_cannonlake pci0000:00/0000:00:12.0 glue
temp 1 "" 52000
gpu=pci0000:00/0000:00:1c.0/0000:3c:00.0
hwmon 7 nouveau "$gpu" glue
temp 1 "" 42000 95000 105000
volt 0 "GPU core" 862 600 1200
runtime_status "$gpu" suspended
for thread in 0 1; do
    for core in 0 1 2 3; do
        cpu $((thread * 4 + core)) 0 "$core"
    done
done
proc_stat 8 8565

# ---- a single-board computer: the CPU's only sensor is a thermal zone -----
# No CPU hwmon driver: the SoC's thermal zone registers the hwmon device.
begin_machine arm-board
hwmon 0 cpu_thermal virtual/thermal/thermal_zone0
temp 1 "" 51540 "" 110000
# A PWM fan with a tachometer, off below the first trip point: 0 RPM, and
# the driver has no minimum or alarm to say whether that is wrong.
hwmon 1 pwmfan platform/pwm-fan glue
fan 1 "" 0
for core in 0 1 2 3; do
    cpu "$core" 0 "$core"
done
proc_stat 4 2711

# ---- a workstation: two DIMM temperature sensors on one SMBus --------------
# jc42 clients at 0-0018 and 0-001a; the one at the higher address got the
# lower hwmon number, as happens when the driver binds them in that order.
begin_machine workstation
hwmon 0 acpitz virtual/thermal/thermal_zone0
temp 1 "" 27800 "" 119000
hwmon 1 coretemp platform/coretemp.0 glue
temp 1 "Package id 0" 44000 80000 100000
for core in 0 1 2 3; do
    temp $((core + 2)) "Core $core" $((41000 + core * 1000)) 80000 100000
done
smbus=pci0000:00/0000:00:1f.4/i2c-0
write "$machine/sys/devices/$smbus/name" "SMBus I801 adapter at efa0"
mkdir -p "$machine/sys/class/i2c-adapter"
ln -s "../../devices/$smbus" "$machine/sys/class/i2c-adapter/i2c-0"
for dimm in 001a:2:37250 0018:3:35500; do
    IFS=: read -r address number value <<<"$dimm"
    hwmon "$number" jc42 "$smbus/0-$address" glue
    temp 1 "" "$value" 85000 95000 0
    alarm 1 max 0
    alarm 1 crit 0
    alarm 1 min 0
done
for thread in 0 1; do
    for core in 0 1 2 3; do
        cpu $((thread * 4 + core)) 0 "$core"
    done
done
proc_stat 8 1207

echo "sample machines written to $samples"
