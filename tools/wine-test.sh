#!/bin/sh
# Runs the Windows test suite under Wine with one persistent wineserver for
# the whole run, stopped afterwards:
#   tools/wine-test.sh [further ctest arguments, e.g. -j4 or -R name]
# Runs `ctest --preset mingw` after `cmake --build --preset mingw`.
set -eu

root=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
build="${KELVIX_MINGW_BUILD_DIR:-$root/build/mingw}"
prefix="$build/wine"

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$prefix"
wineserver -k >/dev/null 2>&1 || true
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT INT TERM
# Create the prefix and start its services before the first test.
"$root/tools/wine-run.sh" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true

cd "$root"
ctest --preset mingw "$@"
