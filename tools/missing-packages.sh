#!/bin/sh
# Prints those of the Debian packages named that are not installed, each
# after a space (" a b"; nothing when all are), for the install scripts:
#   missing=$(tools/missing-packages.sh PACKAGE...)
set -eu
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || printf ' %s' "$p"
done
