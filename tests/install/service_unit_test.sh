#!/usr/bin/env bash
# systemd accepts kelvix-sfpublish.service as installed: no error and no
# warning from `systemd-analyze verify`, with ExecStart pointed at the
# publisher of this build (verify insists that the program exists). The
# unit takes its options from the optional EnvironmentFile, and the
# shipped file's value and each of its examples are options the publisher
# takes (split at whitespace, unexpanded, as systemd splits them).
#   service_unit_test.sh UNIT SFPUBLISH DEFAULTS
set -euo pipefail
unit=$1 sfpublish=$2 defaults=$3
samples=$(cd "$(dirname "$0")/../../providers/samples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -q '^ExecStart=/[^ ]* \$KELVIX_SFPUBLISH_OPTIONS$' "$unit" || { echo "FAIL: ExecStart takes no \$KELVIX_SFPUBLISH_OPTIONS in $unit" >&2; exit 1; }
grep -q '^EnvironmentFile=-/.*/default/kelvix-sfpublish$' "$unit" || { echo "FAIL: no optional EnvironmentFile in $unit" >&2; exit 1; }
sed "s|^ExecStart=[^ ]*|ExecStart=$sfpublish|" "$unit" >"$work/kelvix-sfpublish.service"
# The manual page is checked by the installed-kit test.
if ! report=$(systemd-analyze verify --man=no "$work/kelvix-sfpublish.service" 2>&1) || [[ -n $report ]]; then
  echo "FAIL: systemd-analyze verify: $report" >&2
  exit 1
fi

set -f # systemd expands no wildcard
# SAMPLE, then the file's text: the publisher lists that machine with the
# options the file gives.
options_work() {
  local sample=$1 text=$2 KELVIX_SFPUBLISH_OPTIONS=unset
  eval "$text"
  [[ $KELVIX_SFPUBLISH_OPTIONS != unset ]] || { echo "FAIL: no KELVIX_SFPUBLISH_OPTIONS in: $text" >&2; return 1; }
  # shellcheck disable=SC2086 # split as systemd splits it
  KELVIX_SYSFS_ROOT=$samples/$sample/sys "$sfpublish" --list $KELVIX_SFPUBLISH_OPTIONS >/dev/null ||
    { echo "FAIL: the publisher refuses '$KELVIX_SFPUBLISH_OPTIONS' on $sample" >&2; return 1; }
}
options_work laptop "$(cat "$defaults")"
examples=0
while read -r example; do
  options_work amd-desktop "${example#\#}" 2>/dev/null || options_work laptop "${example#\#}"
  examples=$((examples + 1))
done < <(grep '^#KELVIX_SFPUBLISH_OPTIONS=' "$defaults")
((examples > 0)) || { echo "FAIL: no example in $defaults" >&2; exit 1; }
echo "service unit ok"
