#!/bin/sh
# Installs what the Windows cross build and its Wine test run need on Debian
# 12: the i686 mingw-w64 compilers, 32-bit Wine, GoogleTest's sources, and
# the deb-src entries that `apt-get source libsdl1.2` needs (SDL 1.2 is built
# for i686 inside the build tree). Safe to run again; quiet when nothing is
# missing. Without root it names what is missing and fails.
set -eu

packages="g++-mingw-w64-i686 wine wine32:i386 googletest cmake ninja-build dpkg-dev make"
deb_src_file=/etc/apt/sources.list.d/kelvix-deb-src.sources

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
has_i386=0
dpkg --print-foreign-architectures | grep -qx i386 && has_i386=1
has_deb_src=0
grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ && has_deb_src=1
# The sources index, which apt-get source reads, may still be missing.
has_source_index=0
apt-get source --print-uris -qq libsdl1.2 >/dev/null 2>&1 && has_source_index=1

if [ -z "$missing" ] && [ "$has_i386" -eq 1 ] && [ "$has_source_index" -eq 1 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-windows-deps: as root run:" >&2
    [ "$has_i386" -eq 1 ] || echo "  dpkg --add-architecture i386" >&2
    [ "$has_deb_src" -eq 1 ] || echo "  a deb-src entry for bookworm (see $deb_src_file in $0)" >&2
    echo "  apt-get update" >&2
    [ -z "$missing" ] || echo "  apt-get install$missing" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
[ "$has_i386" -eq 1 ] || dpkg --add-architecture i386
if [ "$has_deb_src" -eq 0 ]; then
    cat >"$deb_src_file" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
echo "install-windows-deps: installing${missing:- the SDL 1.2 sources index}"
apt-get update -qq
if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
