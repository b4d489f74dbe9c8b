#!/usr/bin/env bash
# Installs what building and testing kelvix on Linux needs (Debian 12).
# As root it installs the missing packages; otherwise it names them.
# Safe to run again: installed packages are left alone.
#   tools/install-deps.sh [--windows]   also the Windows cross build and Wine
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  nlohmann-json3-dev
  python3
  help2man man-db systemd systemd-container
  lintian dpkg-dev fakeroot file
  clang libclang-rt-dev clang-tidy clang-format
  libcpp-httplib-dev zlib1g-dev
  libssl-dev openssl libyaml-dev libcrypt-dev
  prometheus python3-prometheus-client chromium curl jq
  lm-sensors prometheus-node-exporter iproute2
  libsensors-dev
)

read -r -a missing <<<"$("$here/missing-packages.sh" "${packages[@]}")"

if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "install-deps: missing packages; as root run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# SDL 1.2 is built from Debian's source package, unpacked once per checkout.
"$here/install-sdl-source.sh"

if [[ "${1:-}" == "--windows" && -x "$here/install-windows-deps.sh" ]]; then
  "$here/install-windows-deps.sh"
fi
