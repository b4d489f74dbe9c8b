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
# Tests run more at once than there are CPUs: most of their time goes in
# waiting on child processes, sockets and timers, and those that need the
# CPUs say so (RUN_SERIAL, PROCESSORS). A few more, not twice as many, on a
# large machine.
test_jobs=$((jobs * 2 < jobs + 4 ? jobs * 2 : jobs + 4))
revision=$(git rev-parse --verify --short=7 HEAD 2>/dev/null || echo 0000000)
passed=0
failed=0
status=0

# Each stage is its work (configure and build; for lint, the checks
# themselves; for package, building the packages) and then its tests. While
# one stage's tests run, mostly waiting, the next stage's work runs beside
# them at the lowest priority (the tests keep the CPUs they ask for), its
# output kept in a log that is shown when that stage's turn comes.
work() {
  case $1 in
    lint)
      if [[ ! -f build/linux/compile_commands.json ]]; then
        cmake --preset linux >/dev/null && cmake --build --preset linux -j "$jobs" || return 1
      fi
      tools/lint.sh --jobs "$jobs" ;;
    package) tools/package.sh --revision "$revision" >/dev/null ;;
    *)
      cmake --preset "$1" >"build-$1.configure.log" 2>&1 || { cat "build-$1.configure.log"; return 1; }
      rm -f "build-$1.configure.log"
      cmake --build --preset "$1" -j "$jobs" ;;
  esac
}
ahead_stage=
ahead_pid=
ahead_log=
# In a session of its own, so that an interrupted run stops it whole. The
# scheduler weighs a session's group as one (autogroups) whatever its
# processes' nice value: the group gets the lowest priority too.
start_ahead() {
  ahead_stage=$1
  ahead_log=$(mktemp)
  setsid nice -n 19 bash -c "{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true
    $(declare -f work); jobs=$jobs revision=$revision; set -euo pipefail; work $1" \
    >"$ahead_log" 2>&1 </dev/null &
  ahead_pid=$!
}
trap '[[ -z $ahead_stage ]] || kill -- -"$ahead_pid" 2>/dev/null || true' EXIT
# The stage's work, done ahead or now; its output into $2 as well.
do_work() {
  local rc=0
  if [[ $ahead_stage == "$1" ]]; then
    wait "$ahead_pid" || rc=$?
    cat "$ahead_log"
    cat "$ahead_log" >>"$2"
    rm -f "$ahead_log"
    ahead_stage=
    return $rc
  fi
  work "$1" 2>&1 | tee -a "$2"
  return "${PIPESTATUS[0]}"
}
# Counts "PREFIX: NAME ok" / "PREFIX: NAME FAILED" lines of $2; a failed
# run without such a line counts as one failure.
count_checks() {
  local prefix=$1 log=$2 rc=$3 ok bad
  ok=$(grep -c "^$prefix: [a-z-]* ok\$" "$log" || true)
  bad=$(grep -c "^$prefix: [a-z-]* FAILED\$" "$log" || true)
  ((rc == 0 || bad > 0)) || bad=1
  passed=$((passed + ok))
  failed=$((failed + bad))
}

for ((i = 0; i < ${#presets[@]}; i++)); do
  preset=${presets[i]}
  next=${presets[i + 1]:-}
  log=$(mktemp)
  case $preset in
    lint) echo "=== lint: static checks of the native build's sources" ;;
    package) echo "=== package: build the Debian packages, check them in a scratch root" ;;
    *) echo "=== $preset: configure and build" ;;
  esac
  set +e
  do_work "$preset" "$log"
  rc=$?
  set -e
  if [[ $preset == lint ]]; then
    count_checks lint "$log" "$rc"
    ((rc == 0)) || status=1
    rm -f "$log"
    continue
  fi
  if ((rc != 0)); then
    [[ $preset == package ]] || exit 1
    echo "package: build FAILED"
    failed=$((failed + 1))
    status=1
    rm -f "$log"
    continue
  fi
  # Lint reads the native build: it may go ahead only once that is built.
  [[ -n $next ]] && start_ahead "$next"
  if [[ $preset == package ]]; then
    set +e
    tools/check-packages.sh --revision "$revision" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    set -e
    count_checks package "$log" "$rc"
    ((rc == 0)) || status=1
    rm -f "$log"
    continue
  fi
  echo "=== $preset: test"
  : >"$log"
  runner=(tools/run-preset-tests.sh "$preset" "$test_jobs")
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
