#!/usr/bin/env bash
# systemd accepts kelvix-sfpublish.service as installed: no error and no
# warning from `systemd-analyze verify`, with ExecStart pointed at the
# publisher of this build (verify insists that the program exists).
#   service_unit_test.sh UNIT SFPUBLISH
set -euo pipefail
unit=$1 sfpublish=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -q '^ExecStart=/' "$unit" || { echo "FAIL: no absolute ExecStart in $unit" >&2; exit 1; }
sed "s|^ExecStart=.*|ExecStart=$sfpublish|" "$unit" >"$work/kelvix-sfpublish.service"
# The manual page is checked by the installed-kit test.
if ! report=$(systemd-analyze verify --man=no "$work/kelvix-sfpublish.service" 2>&1) || [[ -n $report ]]; then
  echo "FAIL: systemd-analyze verify: $report" >&2
  exit 1
fi
echo "service unit ok"
