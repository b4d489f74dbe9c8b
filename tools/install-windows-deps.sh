#!/bin/sh
# Installs what the Windows cross build and its Wine test run need on Debian
# 12: the i686 mingw-w64 compilers, 32-bit Wine and GoogleTest's sources
# (SDL 1.2's sources come through tools/install-sdl-source.sh). Safe to run
# again; quiet when nothing is missing. Without root it names what is missing
# and fails.
set -eu
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)

packages="g++-mingw-w64-i686 wine wine32:i386 googletest cmake ninja-build dpkg-dev make"

# shellcheck disable=SC2086
missing=$("$here/missing-packages.sh" $packages)
has_i386=0
dpkg --print-foreign-architectures | grep -qx i386 && has_i386=1

if [ -n "$missing" ] || [ "$has_i386" -eq 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-windows-deps: as root run:" >&2
        [ "$has_i386" -eq 1 ] || echo "  dpkg --add-architecture i386" >&2
        echo "  apt-get update" >&2
        [ -z "$missing" ] || echo "  apt-get install$missing" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    [ "$has_i386" -eq 1 ] || dpkg --add-architecture i386
    echo "install-windows-deps: installing$missing"
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
"$here/install-sdl-source.sh"
