#!/bin/sh
# Installs what the Windows cross build and its Wine test run need on Debian 12:
# the i686 mingw-w64 compilers, 32-bit Wine, and the source package of SDL 1.2
# (built for i686 inside the build tree). Safe to run again; quiet on success.
# Without root it only prints what it would install.
set -eu

packages="g++-mingw-w64-i686 wine wine32:i386 googletest cmake ninja-build dpkg-dev make xz-utils"
deb_src_file=/etc/apt/sources.list.d/kelvix-deb-src.sources

if [ "$(id -u)" -ne 0 ]; then
    echo "Run as root, or install these yourself:" >&2
    echo "  dpkg --add-architecture i386" >&2
    echo "  deb-src entries for bookworm (see $deb_src_file in this script)" >&2
    echo "  apt-get install $packages" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
need_update=0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
fi

# deb-src for bookworm, unless some source list already provides it.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat >"$deb_src_file" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    need_update=1
fi

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
[ -n "$missing" ] && need_update=1

# apt-get source needs the sources index even when every package is present.
if [ "$need_update" -eq 0 ] && ! apt-get source --print-uris -qq libsdl1.2 >/dev/null 2>&1; then
    need_update=1
fi

if [ "$need_update" -eq 1 ]; then
    apt-get update -qq
fi
if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
