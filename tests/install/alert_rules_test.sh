#!/usr/bin/env bash
# The shipped alerting rules load (promtool check rules), fire and stay
# quiet as their test file says (promtool test rules), and name only
# metric families that the real kelvix-host writes: kelvix-sfpublish
# publishes the workstation sample machine (whose memory sensors have alarm
# flags) and the amd-desktop one (fans and voltages with limits and alarms)
# into a private /dev/shm, and kelvix-host --format openmetrics reads every
# source there.
#   alert_rules_test.sh RULES_DIR KELVIX_HOST KELVIX_SFPUBLISH SAMPLES
set -euo pipefail
rules_dir=$1 host=$2 sfpublish=$3 samples=$4
rules=$rules_dir/kelvix-alerts.yml

promtool check rules "$rules"
# promtool finds rule_files beside the test file.
(cd "$rules_dir" && promtool test rules kelvix-alerts.test.yml)

written=$(for sample in "$samples/workstation" "$samples/amd-desktop"; do
  "$(dirname "$0")/../../tools/with-private-shm.sh" sh -c '
    KELVIX_SYSFS_ROOT=$1/sys "$2" --once >/dev/null &&
    KELVIX_SYSFS_ROOT=$1/sys KELVIX_PROC_STAT=$1/proc/stat timeout 60 "$3" --format openmetrics 2>/dev/null
  ' sh "$sample" "$sfpublish" "$host" | sed -n 's/^# TYPE \([a-z_]*\) .*/\1/p'
done | sort -u)
used=$(grep -v '^ *#' "$rules" | grep -o 'kelvix_[a-z_]*' | sort -u)
[[ -n $used ]] || { echo "FAIL: the rules name no kelvix metric" >&2; exit 1; }
missing=$(comm -23 <(echo "$used") <(echo "$written"))
if [[ -n $missing ]]; then
  echo "FAIL: the rules use metrics kelvix-host does not write: $missing" >&2
  echo "kelvix-host wrote: $written" >&2
  exit 1
fi
echo "alert rules ok: $(wc -w <<<"$used") metric families, all written by kelvix-host"
