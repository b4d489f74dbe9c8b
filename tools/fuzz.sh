#!/usr/bin/env bash
# Builds the preset "fuzz" and runs each libFuzzer target, all targets at
# once, in two steps: a replay of every input of its corpus in fuzz/corpus/
# exactly once (-runs=0: the same inputs in every run, so a fault the
# corpus once caught is caught again), then an exploration for a bounded
# time from a scratch copy of that corpus (the repository is left as it is).
# Prints one line per target:
#   fuzz: NAME replayed=N runs=N seconds=N corpus=N crashes=N
# (replayed: corpus inputs run in the replay; runs, seconds: the
# exploration's; corpus: inputs after it).
# and exits non-zero when any target crashed or could not run. The inputs
# that crashed stay in build/fuzz/artifacts/NAME/; replay one with
#   build/fuzz/bin/NAME_fuzzer build/fuzz/artifacts/NAME/crash-...
#   tools/fuzz.sh [--seconds N] [--no-build] [NAME...]
#       default: 10 seconds; every target (the list below)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=10
build=1
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    --no-build) build=; shift ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --seconds takes a positive whole number" >&2; exit 2; }
all_targets=(speedfan_record coretemp_record gpu_result hwmon_value proc_stat cpu_packages
             host_command_line publish_options published_record http_request)
((${#targets[@]})) || targets=("${all_targets[@]}")

# The longest input worth trying: a SpeedFan record and a little more, the
# Core Temp record past its Fahrenheit byte, gettemp's n and its 64 values;
# an attribute of a page and a byte; two /proc/stat snapshots of a few
# dozen CPUs; a few machines' devices and topology; command lines; sensor
# lists past 32 temperatures; a request head past its 8 KiB.
declare -A max_len=([speedfan_record]=512 [coretemp_record]=4096 [gpu_result]=260
                    [hwmon_value]=4097 [proc_stat]=8192 [cpu_packages]=2048
                    [host_command_line]=512 [publish_options]=256 [published_record]=2048
                    [http_request]=9000)
for t in "${targets[@]}"; do
  [[ -n ${max_len[$t]:-} ]] || { echo "fuzz.sh: no fuzz target $t" >&2; exit 2; }
done

if [[ -n $build ]]; then
  tools/install-deps.sh
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local t=$1 corpus="$scratch/$1/corpus" artifacts="build/fuzz/artifacts/$1"
  mkdir -p "$corpus"
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  cp -R "fuzz/corpus/$t/." "$corpus/"
  local start rc=0
  # A parser takes microseconds per input: one that takes 2 seconds is
  # spinning over an absurd count, and counts as a crash.
  "build/fuzz/bin/${t}_fuzzer" -runs=0 -timeout=2 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" >"$scratch/$t.replay.log" 2>&1 || rc=$?
  start=$SECONDS
  if ((rc == 0)); then
    local dictionary=()
    [[ -f fuzz/$t.dict ]] && dictionary=(-dict="fuzz/$t.dict")
    "build/fuzz/bin/${t}_fuzzer" "${dictionary[@]}" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
      -timeout=2 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
      >"$scratch/$t.log" 2>&1 || rc=$?
  else
    cp "$scratch/$t.replay.log" "$scratch/$t.log"
  fi
  echo "$rc $((SECONDS - start))" >"$scratch/$t.status"
}

for t in "${targets[@]}"; do run_target "$t" & done
wait

status=0
for t in "${targets[@]}"; do
  read -r rc took <"$scratch/$t.status"
  log="$scratch/$t.log"
  replayed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t.replay.log" | tail -n 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(find "$scratch/$t/corpus" -type f | wc -l)
  crashes=$(find "build/fuzz/artifacts/$t" -type f | wc -l)
  if ((rc != 0)); then
    ((crashes > 0)) || crashes=1
    status=1
    echo "--- $t failed (exit $rc); the end of its log:"
    tail -n 40 "$log"
  fi
  echo "fuzz: $t replayed=${replayed:-0} runs=${runs:-0} seconds=$took corpus=$corpus crashes=$crashes"
done
exit $status
