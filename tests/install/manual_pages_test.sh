#!/usr/bin/env bash
# The manual pages say what the programs do: kelvix-host(1) names every
# metric family and JSON field that the real kelvix-host writes for the
# sample machines (the workstation published by the real kelvix-sfpublish
# into a private /dev/shm, so the speedfan source and its alarms are in),
# every path its HTTP PATHS section lists is served by a real
# `kelvix-host --serve`, and the program pages have EXAMPLES, FILES and
# ENVIRONMENT sections.
#   manual_pages_test.sh MAN_DIR KELVIX_HOST KELVIX_SFPUBLISH SAMPLES
set -euo pipefail
man_dir=$1 host=$2 sfpublish=$3 samples=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
render() { LC_ALL=C.UTF-8 MANWIDTH=250 man -l "$man_dir/$1" 2>/dev/null; }

for page in kelvix-host.1 kelvix-sfpublish.1; do
  text=$(render "$page")
  for section in EXAMPLES FILES ENVIRONMENT; do
    grep -qx "$section" <<<"$text" || fail "$page has no $section section"
  done
done
grep -qx FILES <<<"$(render kelvix-sensors.7)" || fail "kelvix-sensors.7 has no FILES section"
page=$(render kelvix-host.1)

# What kelvix-host writes, on every sample machine and with the publisher's.
written=$("$here/../../tools/with-private-shm.sh" sh -c '
  samples=$1 host=$2
  KELVIX_SYSFS_ROOT=$samples/workstation/sys "$3" --once >/dev/null || exit 1
  for machine in "$samples"/*/; do
    export KELVIX_SYSFS_ROOT=$machine/sys KELVIX_PROC_STAT=$machine/proc/stat
    timeout 60 "$host" --format openmetrics 2>/dev/null
    timeout 60 "$host" --json 2>/dev/null
    for source in coretemp nvgpu speedfan; do timeout 60 "$host" --json --interface "$source" 2>/dev/null; done
  done
  exit 0' sh "$samples" "$host" "$sfpublish")
families=$(sed -n 's/^# TYPE \(kelvix_[a-z_]*\) .*/\1/p' <<<"$written" | sort -u)
fields=$(grep '^{' <<<"$written" | jq -r '[paths | .[] | strings] | .[]' | sort -u)
[[ $(wc -l <<<"$families") -ge 8 && $(wc -l <<<"$fields") -ge 15 ]] || fail "too little output: $families $fields"
for name in $families $fields; do
  grep -qw -- "$name" <<<"$page" || fail "kelvix-host(1) does not name $name"
done

# Each documented path is served; one that is not documented is not.
paths=$(sed -n '/^HTTP PATHS$/,/^[A-Z]/p' <<<"$page" | grep -oE '^ {7}/[a-z.]*' | tr -d ' ')
[[ -n $paths ]] || fail "kelvix-host(1) lists no HTTP path"
log=$(mktemp)
export KELVIX_SYSFS_ROOT=$samples/laptop/sys KELVIX_PROC_STAT=$samples/laptop/proc/stat
"$here/../../tools/with-private-shm.sh" "$host" --serve 127.0.0.1:0 --interval 0.2 --interface coretemp 2>"$log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$log"' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$log")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || fail "kelvix-host --serve did not start: $(cat "$log")"
status() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 --retry 20 --retry-all-errors --retry-delay 0 "http://127.0.0.1:$port$1"; }
for path in $paths; do
  code=$(status "$path")
  [[ $code == 200 || ($path == /metrics && $code == 503) ]] || fail "$path answers $code"
done
[[ $(status /not-documented) == 404 ]] || fail "an undocumented path is served"
echo "manual pages ok: $(wc -l <<<"$families") families, $(wc -l <<<"$fields") JSON fields, paths $(echo $paths)"
