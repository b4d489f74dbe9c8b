#!/usr/bin/env bash
# Builds kelvix and runs every test suite: the native build, the same suite
# under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer,
# the Windows build under Wine, and a bounded run of each fuzz target (one
# test per target), then builds the Debian packages and checks them in a
# scratch root ("package": lintian, install, use, remove; one test per
# check), and runs the static checks on the native build ("lint", one test
# per check; after linux). Installs what is missing first (as root).
#   tools/test.sh [PRESET...]      default: linux lint asan tsan mingw fuzz package
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

presets=("$@")
((${#presets[@]})) || presets=(linux lint asan tsan mingw fuzz package)

want_windows=
for p in "${presets[@]}"; do [[ $p == mingw ]] && want_windows=--windows; done
tools/install-deps.sh $want_windows

jobs=$(nproc)
passed=0
failed=0
status=0
for preset in "${presets[@]}"; do
  if [[ $preset == lint ]]; then
    echo "=== lint: static checks of the native build's sources"
    if [[ ! -f build/linux/compile_commands.json ]]; then
      cmake --preset linux >/dev/null
      cmake --build --preset linux -j "$jobs"
    fi
    log=$(mktemp)
    set +e
    tools/lint.sh --jobs "$jobs" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    set -e
    ok=$(grep -c '^lint: [a-z-]* ok$' "$log" || true)
    bad=$(grep -c '^lint: [a-z-]* FAILED$' "$log" || true)
    ((rc == 0 || bad > 0)) || bad=1
    passed=$((passed + ok))
    failed=$((failed + bad))
    rm -f "$log"
    ((rc == 0)) || status=1
    continue
  fi
  if [[ $preset == package ]]; then
    echo "=== package: build the Debian packages, check them in a scratch root"
    revision=$(git rev-parse --verify --short=7 HEAD 2>/dev/null || echo 0000000)
    log=$(mktemp)
    set +e
    { tools/package.sh --revision "$revision" >/dev/null && tools/check-packages.sh --revision "$revision"; } 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    set -e
    ok=$(grep -c '^package: [a-z-]* ok$' "$log" || true)
    bad=$(grep -c '^package: [a-z-]* FAILED$' "$log" || true)
    ((rc == 0 || bad > 0)) || bad=1
    passed=$((passed + ok))
    failed=$((failed + bad))
    rm -f "$log"
    ((rc == 0)) || status=1
    continue
  fi
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >"build-$preset.configure.log" 2>&1 || { cat "build-$preset.configure.log"; exit 1; }
  rm -f "build-$preset.configure.log"
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  log=$(mktemp)
  runner=(tools/run-preset-tests.sh "$preset" "$jobs")
  [[ $preset == fuzz ]] && runner=(tools/fuzz.sh --no-build --seconds 10)
  set +e
  "${runner[@]}" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  if [[ $preset == fuzz ]]; then
    # One test per target: passed when its run found no crash.
    ok=$(grep -cE '^fuzz: [a-z_]+ .* crashes=0$' "$log" || true)
    bad=$(grep -E '^fuzz: [a-z_]+ ' "$log" | grep -cvE ' crashes=0$' || true)
    ((rc == 0 || bad > 0)) || bad=1
    passed=$((passed + ok))
    failed=$((failed + bad))
  fi
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  rm -f "$log"
  ((rc == 0)) || status=1
done

echo "kelvix: $passed passed, $failed failed"
exit $status
