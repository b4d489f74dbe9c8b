#!/usr/bin/env bash
# Checks the Debian packages that tools/package.sh built, the way a user
# meets them: lintian reports no error; installed with dpkg into a scratch
# root (dpkg --root, so this machine's own package database is never
# touched) they list their files, kelvix-host reads a sample machine through
# the installed module, the example host builds against the installed kit
# and runs; the publisher's service is installed disabled, an administrator's
# `systemctl enable` survives an upgrade and a removal and goes on purge,
# and the maintainer scripts stop, restart and forget the service when
# dpkg calls them; removed, they leave nothing behind in the root.
# Prints one line "package: CHECK ok" or "package: CHECK FAILED" per check.
#   tools/check-packages.sh [--revision HEX7]   the revision the module must show
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
revision=
[[ ${1:-} == --revision ]] && revision=$2
version=$(sed -n 's/^#define KELVIX_VERSION_STRING "\([0-9.]*\)".*/\1/p' include/kelvix/kelvix.h)
debs=(build/package/packages/*_"$version"_*.deb)
packages=(kelvix kelvix-tools kelvix-dev kelvix-samples)
status=0
check() { # NAME COMMAND...: runs a check, prints its line
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    echo "package: $name ok"
  else
    echo "package: $name FAILED"
    sed 's/^/  /' <<<"$out"
    status=1
  fi
}

((${#debs[@]} == ${#packages[@]})) || { echo "package: expected ${#packages[@]} packages, found: ${debs[*]}" >&2; exit 1; }

check lintian lintian --fail-on error --suppress-tags-from-file /dev/null "${debs[@]}"
# Each package says what it is in its own synopsis, before a long description.
own_synopses() {
  local deb synopses=
  for deb in "${debs[@]}"; do
    [[ $(dpkg-deb -f "$deb" Description | wc -l) -ge 3 ]] || { echo "$deb: no long description"; return 1; }
    synopses+=$(dpkg-deb -f "$deb" Description | head -n 1)$'\n'
  done
  [[ $(sort -u <<<"$synopses" | grep -c .) -eq ${#debs[@]} ]] || { echo "shared synopses:"; echo "$synopses"; return 1; }
}
check own-synopses own_synopses
# The libraries kelvix-host loads at run time, which no scan of its links finds.
tools_depends() {
  local depends lib
  depends=$(dpkg-deb -f build/package/packages/kelvix-tools_"$version"_*.deb Depends)
  for lib in libssl3 libyaml-0-2 zlib1g libcrypt1; do
    grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || { echo "kelvix-tools does not depend on $lib: $depends"; return 1; }
  done
}
check tools-depends tools_depends

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
target=$scratch/root
mkdir -p "$target"/var/lib/dpkg/{info,updates,triggers,alternatives} "$scratch/bin"
touch "$target"/var/lib/dpkg/{status,available}
# systemd's own folders, there on any Debian machine: deb-systemd-helper
# removes what it made below them and leaves them.
systemd_dirs=(etc/systemd etc/systemd/system var/lib/systemd)
for d in "${systemd_dirs[@]}"; do mkdir -p "$target/$d"; done
# The module's package refreshes the linker cache after install and
# removal. With no shell inside the scratch root its scripts run outside it
# (DPKG_ROOT names the root), and ldconfig, which would refresh this
# machine's cache, is a stand-in that only says it ran.
printf '#!/bin/sh\necho "ldconfig: $DPKG_ROOT"\n' >"$scratch/bin/ldconfig"
chmod +x "$scratch/bin/ldconfig"
dpkg_in_root() { PATH=$scratch/bin:$PATH dpkg --root="$target" --force-script-chrootless --force-depends "$@"; }

check install dpkg_in_root -i "${debs[@]}"
# The module's folder: the multiarch library folder.
moduledir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kelvix
listed() {
  local list
  list=$(dpkg --root="$target" -L "${packages[@]}") || return 1
  for f in /usr/bin/kelvix-host /usr/bin/kelvix-sfpublish "$moduledir/kelvix.so" "$moduledir/libGetCoreTempInfo.so" \
           /lib/systemd/system/kelvix-sfpublish.service /etc/default/kelvix-sfpublish \
           /usr/share/man/man1/kelvix-host.1.gz /usr/share/man/man7/kelvix.7.gz \
           /usr/include/kelvix/kelvix.h /usr/share/kelvix/samples/laptop/proc/stat \
           /usr/share/kelvix/prometheus/kelvix-alerts.yml /usr/share/man/man7/kelvix-sensors.7.gz \
           /usr/share/doc/kelvix/README.md /usr/share/doc/kelvix-tools/README.md /usr/share/doc/kelvix-tools/kelvix-host.md \
           /usr/share/doc/kelvix-dev/host-guide.md \
           /usr/share/doc/kelvix-samples/README.md; do
    grep -qx -- "$f" <<<"$list" || { echo "dpkg -L lists no $f"; return 1; }
  done
  grep -q '/pkgconfig/kelvix.pc$' <<<"$list" && grep -q '/cmake/kelvix/kelvixConfig.cmake$' <<<"$list"
}
check list listed

# The service's options file: an administrator's conffile, which the unit
# reads (optionally) and passes to the publisher.
service_options() {
  local unit=$target/lib/systemd/system/kelvix-sfpublish.service tools_deb
  tools_deb=$(printf '%s\n' "${debs[@]}" | grep '/kelvix-tools_')
  dpkg-deb -I "$tools_deb" conffiles | grep -qx /etc/default/kelvix-sfpublish || { echo "no conffile"; return 1; }
  grep -qx 'EnvironmentFile=-/etc/default/kelvix-sfpublish' "$unit" || { echo "the unit reads no options file"; return 1; }
  grep -qx 'ExecStart=/usr/bin/kelvix-sfpublish $KELVIX_SFPUBLISH_OPTIONS' "$unit" || { grep ExecStart "$unit"; return 1; }
  grep -qx 'KELVIX_SFPUBLISH_OPTIONS=""' "$target/etc/default/kelvix-sfpublish"
}
check service-options service_options

# The links `systemctl enable kelvix-sfpublish` makes, and deb-systemd-helper's
# record of them, which purge reads to remove them.
unit=kelvix-sfpublish.service
wants_link=/etc/systemd/system/multi-user.target.wants/$unit
dsh_state=$target/var/lib/systemd/deb-systemd-helper-enabled
tools_deb=$(printf '%s\n' "${debs[@]}" | grep '/kelvix-tools_')
enabled() { [[ $(readlink "$target$wants_link") == /lib/systemd/system/$unit ]]; }

installed_disabled() {
  ! [[ -e $target$wants_link || -L $target$wants_link ]] || { echo "installed enabled: $wants_link"; return 1; }
  grep -qx "$wants_link" "$dsh_state/$unit.dsh-also" || { echo "no record of $wants_link for purge"; return 1; }
}
check service-installed-disabled installed_disabled

samples=$target/usr/share/kelvix/samples/laptop
use_host() {
  local out
  out=$(KELVIX_SYSFS_ROOT=$samples/sys KELVIX_PROC_STAT=$samples/proc/stat "$target/usr/bin/kelvix-host" --interface coretemp) || return 1
  grep -q '^coretemp: 4 sensors' <<<"$out" || { echo "$out"; return 1; }
  out=$("$target/usr/bin/kelvix-host" --version) || return 1
  grep -q "plugin $target$moduledir/kelvix.so: version_a $version," <<<"$out" || { echo "$out"; return 1; }
  if [[ -n $revision ]]; then grep -q "revision $revision\$" <<<"$out" || { echo "$out"; return 1; }; fi
  "$target/usr/bin/kelvix-sfpublish" --version | grep -qx "kelvix-sfpublish $version"
}
check use-kelvix-host use_host

build_example() {
  local pc module
  pc=$(dirname "$(dpkg --root="$target" -L kelvix-dev | grep '/kelvix.pc$')")
  module=$(PKG_CONFIG_PATH=$target$pc pkg-config --variable=module kelvix) || return 1
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -pedantic -Werror "$target/usr/share/doc/kelvix-dev/examples/minimal-host.c" \
    $(PKG_CONFIG_PATH=$target$pc pkg-config --cflags --libs kelvix) -DKELVIX_MODULE_PATH="\"$module\"" \
    -o "$scratch/minimal-host" || return 1
  KELVIX_SYSFS_ROOT=$samples/sys KELVIX_PROC_STAT=$samples/proc/stat "$scratch/minimal-host" coretemp | grep -q '^coretemp: 4 sensors'
}
check build-example-against-package build_example

# The scripts as dpkg calls them on a machine that runs systemd (a private
# /run with /run/systemd/system), with systemctl, deb-systemd-invoke and
# deb-systemd-helper as stand-ins that write down their arguments.
maintainer_scripts() {
  local control=$scratch/control stubs=$scratch/stubs log=$scratch/calls
  dpkg-deb -e "$tools_deb" "$control" && mkdir -p "$stubs" || return 1
  for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$log" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
  done
  # STEP EXPECTED SCRIPT ARG...: the calls of one script run, one a line.
  step() {
    local name=$1 expected=$2 got
    shift 2
    : >"$log"
    unshare --mount --propagation private -- sh -c 'mount -t tmpfs kelvix-run /run && mkdir -p /run/systemd/system &&
      PATH=$0:$PATH exec "$@"' "$stubs" "$@" || { echo "$name: $* failed"; return 1; }
    got=$(grep -v -e ' debian-installed ' -e ' was-enabled ' -e ' update-state ' -e ' enable ' "$log")
    [[ $got == "$expected" ]] || { printf '%s: expected\n%s\ngot\n%s\n' "$name" "$expected" "$got"; return 1; }
  }
  step install "systemctl --system daemon-reload" "$control/postinst" configure "" || return 1
  step upgrade "systemctl --system daemon-reload
deb-systemd-invoke try-restart $unit" "$control/postinst" configure 0.0.1 || return 1
  step upgrade-in-a-root "" env DPKG_ROOT=/somewhere "$control/postinst" configure 0.0.1 || return 1
  step prerm-upgrade "" "$control/prerm" upgrade 99.0 || return 1
  step prerm-remove "deb-systemd-invoke stop $unit" "$control/prerm" remove || return 1
  step postrm-remove "systemctl --system daemon-reload" "$control/postrm" remove || return 1
  step postrm-purge "deb-systemd-helper purge $unit" "$control/postrm" purge || return 1
  : >"$log"
  # Enabling on an upgrade, once enabled: postinst asks for it.
  PATH=$stubs:$PATH "$control/postinst" configure 0.0.1 && grep -qx "deb-systemd-helper update-state $unit" "$log"
}
check maintainer-scripts maintainer_scripts

# An administrator enables the service; an upgrade (the same package again)
# keeps it enabled, and so does a removal without purge, as for Debian's
# own units; purge removes the link and deb-systemd-helper's records.
enable_and_upgrade() {
  systemctl --root="$target" enable "$unit" >/dev/null 2>&1 || { echo "systemctl --root enable failed"; return 1; }
  enabled || { echo "no link $wants_link"; return 1; }
  dpkg_in_root -i "$tools_deb" >/dev/null 2>&1 || { echo "upgrade failed"; return 1; }
  enabled || { echo "the upgrade dropped $wants_link"; return 1; }
  [[ -e $dsh_state${wants_link#/etc/systemd/system} ]] || { echo "deb-systemd-helper recorded no link"; return 1; }
}
check service-enable-survives-upgrade enable_and_upgrade
remove_keeps_enablement() {
  dpkg_in_root -r kelvix-tools >/dev/null 2>&1 || { echo "removal failed"; return 1; }
  [[ ! -e $target/lib/systemd/system/$unit ]] || { echo "the unit is still there"; return 1; }
  [[ -L $target$wants_link && -e $dsh_state/$unit.dsh-also ]] || { echo "removal forgot the enablement"; return 1; }
}
check remove-keeps-enablement remove_keeps_enablement

check remove dpkg_in_root --purge "${packages[@]}"
purge_drops_links() {
  [[ ! -e $target$wants_link && ! -L $target$wants_link ]] || { echo "purge left $wants_link"; return 1; }
  [[ ! -e $dsh_state ]] || { echo "purge left:"; find "$dsh_state"; return 1; }
}
check purge-drops-service-links purge_drops_links
left_behind() {
  local left
  local keep=(-not -path ./var -not -path ./var/lib -not -path ./var/lib/dpkg -not -path './var/lib/dpkg/*' -not -path ./etc)
  for d in "${systemd_dirs[@]}"; do keep+=(-not -path "./$d"); done
  left=$(cd "$target" && find . -mindepth 1 "${keep[@]}")
  [[ -z $left ]] || { echo "left behind:"; echo "$left"; return 1; }
  ! dpkg --root="$target" -l "${packages[@]}" 2>/dev/null | grep -q '^[a-z][a-z] '
}
check nothing-left-behind left_behind
exit $status
