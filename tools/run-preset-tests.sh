#!/bin/sh
# Runs one preset's tests: tools/run-preset-tests.sh PRESET JOBS
# The Windows suite runs under Wine with one wineserver kept for the run.
set -eu
root=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
preset=$1
jobs=$2
cd "$root"
if [ "$preset" = mingw ]; then
    exec tools/wine-test.sh -j "$jobs"
fi
exec ctest --preset "$preset" -j "$jobs"
