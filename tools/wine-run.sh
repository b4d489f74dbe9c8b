#!/bin/sh
# Runs one Windows program under Wine, in the given prefix:
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# The cross build uses it as its emulator, so ctest runs every test through
# it. The first call creates the prefix. A persistent wineserver keeps the
# prefix's services running between programs, so each one starts in a
# fraction of a second: wine-test.sh keeps one for a whole run; without it,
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
ready="$prefix/.kelvix-prefix-ready"
# One caller at a time sets up the server and the prefix. The prefix's own
# processes (services, explorer) are started here with no output, so they
# never hold a test's output pipe open (ctest would wait for them), nor the
# lock (which would then never be released).
(
    flock 9
    started=0
    wineserver -p60 </dev/null >/dev/null 2>&1 9>&- && started=1
    if [ ! -f "$ready" ]; then
        wineboot -i </dev/null >/dev/null 2>&1 9>&-
        : >"$ready"
    elif [ "$started" -eq 1 ]; then
        wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$prefix.lock"

exec wine "$@"
