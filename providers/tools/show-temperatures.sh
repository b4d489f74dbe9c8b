#!/usr/bin/env bash
# Shows what kelvix reads on this machine, through kelvix-host, for each
# interface. On a machine whose kernel exposes no temperature sensors (most
# virtual machines and containers) it says so and shows a sample machine
# instead, marked as such on every section.
#
# usage: show-temperatures.sh [--build DIR] [--sample NAME] [kelvix-host options] [INTERFACE...]
#   --build DIR         build tree holding bin/kelvix-host (default: build/linux)
#   --sample NAME       show a sample machine even if this one has sensors
#                       (intel-server, amd-desktop, laptop; default laptop)
#   INTERFACE, or --interface NAME
#                       coretemp, nvgpu, speedfan, generic (default: the first three)
#   --json, --fahrenheit, --plugin PATH, --count N, --watch SECONDS,
#   --timeout SECONDS, --format F, --check, --warn RANGE, --crit RANGE
#                       passed on to kelvix-host
# Banners go to standard error, so standard output holds only what
# kelvix-host prints (tools/run.sh --json | jq -e . works).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repository="$(cd "$here/../.." && pwd)"
samples="$repository/providers/samples"
build="$repository/build/linux"
sample=""
host_flags=()
interfaces=()

while (($#)); do
    case "$1" in
    --build) build="${2:?--build needs a folder}"; shift 2 ;;
    --sample) sample="${2:?--sample needs a name}"; shift 2 ;;
    --interface) interfaces+=("${2:?--interface needs a name}"); shift 2 ;;
    --json | --fahrenheit | --check) host_flags+=("$1"); shift ;;
    --plugin | --count | --watch | --timeout | --format | --warn | --crit) host_flags+=("$1" "${2:?$1 needs a value}"); shift 2 ;;
    -h | --help) sed -n '2,18s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "show-temperatures: unknown option $1" >&2; exit 2 ;;
    *) interfaces+=("$1"); shift ;;
    esac
done
((${#interfaces[@]})) || interfaces=(coretemp nvgpu speedfan)

host="$build/bin/kelvix-host"
publisher="$build/bin/kelvix-sfpublish"
if [[ ! -x "$host" ]]; then
    echo "show-temperatures: no kelvix-host at $host; build first (cmake --preset linux && cmake --build --preset linux)" >&2
    exit 3
fi

machine_has_sensors() {
    local input
    for input in "${KELVIX_SYSFS_ROOT:-/sys}"/class/hwmon/hwmon*/temp*_input; do
        [[ -r "$input" ]] && return 0
    done
    return 1
}

label="this machine"
if [[ -z "$sample" ]] && ! machine_has_sensors; then
    echo "This machine exposes no temperature sensors: ${KELVIX_SYSFS_ROOT:-/sys}/class/hwmon has none" \
        "(usual in virtual machines and containers)." >&2
    sample=laptop
fi
if [[ -n "$sample" ]]; then
    if [[ ! -d "$samples/$sample/sys" ]]; then
        echo "show-temperatures: no sample machine '$sample' in $samples" >&2
        exit 2
    fi
    label="SAMPLE machine '$sample' (recorded data, not this computer)"
    echo "Showing the $label." >&2
    export KELVIX_SYSFS_ROOT="$samples/$sample/sys"
    export KELVIX_PROC_STAT="$samples/$sample/proc/stat"
fi

publisher_pid=""
stop_publisher() {
    if [[ -n "$publisher_pid" ]]; then
        kill -TERM "$publisher_pid" 2>/dev/null
        wait "$publisher_pid" 2>/dev/null
        publisher_pid=""
    fi
}
trap stop_publisher EXIT

status=0
for interface in "${interfaces[@]}"; do
    echo >&2
    echo "== $interface: $label ==" >&2
    if [[ "$interface" == speedfan && -x "$publisher" ]]; then
        # Publishes the same machine in SpeedFan's shared memory for as long
        # as the host reads it; a publisher that already runs is used as is
        # (ours then exits at once, refused).
        publisher_log="$(mktemp)"
        "$publisher" --interval 1 >"$publisher_log" 2>&1 &
        publisher_pid=$!
        for _ in $(seq 100); do
            [[ -s "$publisher_log" ]] && break
            sleep 0.05
        done
        rm -f "$publisher_log"
    fi
    "$host" --interface "$interface" "${host_flags[@]}"
    result=$?
    stop_publisher
    # An unreadable source is an answer worth showing; a host that cannot
    # run at all is a failure of the demo.
    ((result >= 2 && result > status)) && status=$result
done
exit "$status"
