#!/usr/bin/env bash
# Builds the Debian packages into build/package/packages/ (kelvix,
# kelvix-tools, kelvix-dev, kelvix-samples) and, with --windows, the zip of
# kelvix.dll into build/mingw/, with the DLL's debug file beside it.
# Installs what is missing first (as root).
#   tools/package.sh [--revision HEX7] [--windows]
# --revision stamps the module with that revision (for builds outside git;
# in a checkout the commit is stamped anyway).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

revision= windows=
while (($#)); do
  case $1 in
    --revision) revision=${2:?--revision needs seven hex digits}; shift 2 ;;
    --windows) windows=--windows; shift ;;
    -h|--help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

tools/install-deps.sh $windows
jobs=$(nproc)
rm -rf build/package/packages
cmake --preset package -DKELVIX_REVISION="$revision" >/dev/null
cmake --build --preset package -j "$jobs"
cpack --preset package >/dev/null
ls build/package/packages/*.deb

if [[ -n $windows ]]; then
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw -j "$jobs" --target windows-zip
  ls build/mingw/kelvix-*-win32.zip build/mingw/kelvix.dll.debug
fi
