#!/bin/sh
# Makes `apt-get source libsdl1.2` work on Debian 12: the build compiles the
# little of SDL 1.2 the module uses from Debian's source package, for Linux
# and for Windows alike. Adds a deb-src entry when there is none, and
# dpkg-dev (dpkg-source), then unpacks the source once into build/sdl-source,
# which every build tree of the checkout reads. Safe to run again; quiet when
# nothing is missing. Without root it says what to do and fails.
set -eu

root=$(cd "$(dirname -- "$0")/.." && pwd)
unpack() {
    [ -f "$root/build/sdl-source/configure" ] && return 0
    echo "install-sdl-source: unpacking the SDL 1.2 source into build/sdl-source"
    cmake -DDESTINATION="$root/build/sdl-source" -DWORK="$root/build/sdl-download" \
        -P "$root/cmake/sdl-source-fetch.cmake"
}

deb_src_file=/etc/apt/sources.list.d/kelvix-deb-src.sources
missing=$("$(dirname -- "$0")/missing-packages.sh" dpkg-dev make)
has_deb_src=0
grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ && has_deb_src=1
# The sources index, which apt-get source reads, may still be missing.
has_source_index=0
apt-get source --print-uris -qq libsdl1.2 >/dev/null 2>&1 && has_source_index=1

if [ -z "$missing" ] && [ "$has_source_index" -eq 1 ]; then
    unpack
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-sdl-source: as root run:" >&2
    [ "$has_deb_src" -eq 1 ] || echo "  a deb-src entry for bookworm (see $deb_src_file in $0)" >&2
    echo "  apt-get update" >&2
    [ -z "$missing" ] || echo "  apt-get install$missing" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$has_deb_src" -eq 0 ]; then
    cat >"$deb_src_file" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
echo "install-sdl-source: installing${missing:- the SDL 1.2 sources index}"
apt-get update -qq
if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
unpack
