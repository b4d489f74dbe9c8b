#!/usr/bin/env bash
# kelvix-sfpublish.service, hardened as shipped, runs under a real systemd:
# this machine's own system boots read-only in a container
# (systemd-nspawn --volatile=yes, without network), the unit pointed at the
# publisher of this build and at a sample machine. The service becomes
# ready (Type=notify), writes the record and its description into the
# container's /dev/shm, readable by every account, which kelvix-host reads;
# a reload re-reads the sensors, and a stop removes both files and ends
# with success. Needs root and systemd-nspawn (systemd-container).
#   service_under_systemd_test.sh UNIT BIN_DIR SAMPLES
set -euo pipefail
unit=$1 bin_dir=$2 samples=$3
work=$(mktemp -d)
machine=kelvix-test-$$
nspawn=
fail() { echo "FAIL: $*" >&2; [[ -f $work/boot.log ]] && tail -n 20 "$work/boot.log" >&2; exit 1; }
finish() {
  if [[ -n $nspawn ]] && kill -0 "$nspawn" 2>/dev/null; then
    [[ -n ${leader:-} ]] && nsenter -t "$leader" -a systemctl poweroff >/dev/null 2>&1
    for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$nspawn" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

# The build and the samples are seen in the container at paths of its own:
# the system it boots mounts a fresh /tmp, and the unit's PrivateTmp another,
# over a build tree that lives under /tmp.
inside=/opt/kelvix-under-test
build_dir=$(cd "$(dirname "$bin_dir")" && pwd)
bin_dir=$inside/build/$(basename "$bin_dir")
sed -e "s|^ExecStart=[^ ]*|ExecStart=$bin_dir/kelvix-sfpublish|" \
    -e "/^\[Service\]/a Environment=KELVIX_SYSFS_ROOT=$inside/samples/workstation" "$unit" >"$work/kelvix-sfpublish.service"

systemd-nspawn -q -D / --volatile=yes --register=no --keep-unit --private-network --machine="$machine" \
  --bind-ro="$build_dir:$inside/build" --bind-ro="$samples:$inside/samples" \
  --bind-ro="$work/kelvix-sfpublish.service:/etc/systemd/system/kelvix-sfpublish.service" \
  --boot systemd.firstboot=off </dev/null >"$work/boot.log" 2>&1 &
nspawn=$!
leader=
for _ in $(seq 300); do
  leader=$(pgrep -P "$nspawn" -x systemd | head -n 1 || true)
  [[ -n $leader ]] && break
  kill -0 "$nspawn" 2>/dev/null || fail "systemd-nspawn ended"
  sleep 0.2
done
[[ -n $leader ]] || fail "no systemd in the container"
in_container() { timeout 60 nsenter -t "$leader" -a "$@"; }
# Booted, whatever other units of this machine failed (degraded).
for _ in $(seq 300); do
  state=$(in_container systemctl is-system-running 2>/dev/null || true)
  [[ $state == running || $state == degraded ]] && break
  sleep 0.2
done
[[ $state == running || $state == degraded ]] || fail "the container did not boot: $state"

in_container systemctl start kelvix-sfpublish.service || fail "start: $(in_container systemctl status kelvix-sfpublish --no-pager 2>&1)"
status=$(in_container systemctl show -P StatusText kelvix-sfpublish.service)
[[ $status == "publishing "*" temperatures"*" to /SFSharedMemory_ALM" ]] || fail "not ready: '$status'"
for f in SFSharedMemory_ALM SFSharedMemory_ALM.sensors; do
  mode=$(in_container stat -c '%a %u' "/dev/shm/$f") || fail "no /dev/shm/$f"
  [[ $mode == "644 "* && $mode != "644 0" ]] || fail "/dev/shm/$f: mode and owner $mode"
done
in_container env KELVIX_SYSFS_ROOT="$inside/samples/workstation" "$bin_dir/kelvix-host" --interface speedfan 2>&1 |
  grep -q '^speedfan: 8 sensors' || fail "kelvix-host reads no record"

in_container systemctl reload kelvix-sfpublish.service || fail "reload"
in_container journalctl -u kelvix-sfpublish --no-pager | grep -q 're-read the sensors' || fail "the reload re-read nothing"

in_container systemctl stop kelvix-sfpublish.service
[[ $(in_container systemctl show -P Result kelvix-sfpublish.service) == success ]] || fail "stop: $(in_container systemctl status kelvix-sfpublish --no-pager 2>&1)"
[[ -z $(in_container ls -A /dev/shm) ]] || fail "left in /dev/shm: $(in_container ls -A /dev/shm)"
echo "service under systemd ok: $status"
