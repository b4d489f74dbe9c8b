#!/usr/bin/env bash
# The fleet test's fleet left running (as root): one kelvix-host --serve per
# sample machine, each in a network namespace of its own, scraped each second
# by a real Prometheus and given a new gzip connection each second. Prints
# each target's resident memory at the start and the end and whether any
# scrape failed; everything is torn down at the end, also on Ctrl-C.
#   tools/fleet-soak.sh [--build DIR] [--minutes N (default 60)] [--live-pages N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/linux"
if [[ "${1:-}" == --build ]]; then
    build="${2:?--build needs a folder}"
    shift 2
fi
for program in kelvix-host kelvix-sfpublish; do
    if [[ ! -x "$build/bin/$program" ]]; then
        echo "fleet-soak: no $build/bin/$program; build first (cmake --preset linux && cmake --build build/linux)" >&2
        exit 3
    fi
done
exec python3 "$root/host/tests/fleet/fleet_soak.py" --host "$build/bin/kelvix-host" \
    --sfpublish "$build/bin/kelvix-sfpublish" --samples "$root/providers/samples" "$@"
