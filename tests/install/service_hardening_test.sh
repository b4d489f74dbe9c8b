#!/usr/bin/env bash
# kelvix-sfpublish.service keeps the sandbox a read-only sensor daemon
# allows: `systemd-analyze security --offline` rates its exposure at 1.0 or
# below (out of 10), and each setting below is in force. The publisher
# reads /sys and writes only /dev/shm, so none of them costs it anything.
#   service_hardening_test.sh UNIT
set -euo pipefail
unit=$1
report=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1) || { echo "$report" >&2; exit 1; }
echo "$report" | tail -n 1
for setting in PrivateDevices= ProtectKernelTunables= ProtectClock= ProtectHostname= RestrictRealtime= \
               ProtectProc= ProcSubset= SystemCallFilter=~@privileged SystemCallFilter=~@resources \
               SystemCallFilter=~@mount SystemCallFilter=~@raw-io User=/DynamicUser= CapabilityBoundingSet=~CAP_SYS_ADMIN; do
  grep -q "✓ $setting" <<<"$report" || { echo "FAIL: $setting is not in force:" >&2; grep -F "$setting" <<<"$report" >&2; exit 1; }
done
# The record and its description stay writable beside PrivateDevices=yes.
grep -qx 'ReadWritePaths=/dev/shm' "$unit" || { echo "FAIL: /dev/shm is not writable in $unit" >&2; exit 1; }
# --threshold counts in tenths.
systemd-analyze security --offline=yes --no-pager --threshold=10 "$unit" >/dev/null 2>&1 ||
  { echo "FAIL: exposure above 1.0" >&2; exit 1; }
echo "service hardening ok"
