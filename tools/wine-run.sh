#!/bin/sh
# Runs one Windows program under Wine, in the given prefix:
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# The cross build uses it as its emulator, so ctest runs every test through
# it. The first call creates the prefix. A persistent wineserver keeps the
# prefix's services running between programs, so each one starts in a
# fraction of a second: wine-test.sh starts one for a whole run; without it,
# the one started here stops by itself after a minute without programs.
# No display is used: without one a message box fails at once instead of
# waiting for a click that never comes.
set -eu

prefix=$1
shift

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts when the prefix is created.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$prefix"
# Fails quietly when a server for this prefix is already running.
wineserver -p60 >/dev/null 2>&1 || true

ready="$prefix/.kelvix-prefix-ready"
if [ ! -f "$ready" ]; then
    # Parallel tests create the prefix once.
    (
        flock 9
        if [ ! -f "$ready" ]; then
            wineboot -i >/dev/null 2>&1
            : >"$ready"
        fi
    ) 9>"$prefix/.kelvix-prefix-lock"
fi

exec wine "$@"
