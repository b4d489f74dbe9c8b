#!/usr/bin/env bash
# The main job: builds kelvix and its command-line host, then shows this
# machine's temperatures (or, where the machine exposes none, a sample
# machine, marked as such). Installs what is missing first (as root).
#   tools/run.sh [kelvix-host options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null
exec "$root/providers/tools/show-temperatures.sh" --build "$root/build/linux" "$@"
