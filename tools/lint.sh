#!/usr/bin/env bash
# Runs the tree's static checks on the native build's compile commands
# (build/linux, which `cmake --preset linux` writes): clang-format's check
# that every C and C++ file of the repository is in the dialect of
# .clang-format, and clang-tidy with the checks of .clang-tidy on every
# source of the project. Prints one line per check, "lint: NAME ok" or
# "lint: NAME FAILED", and exits non-zero when one failed.
#   tools/lint.sh [--jobs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
[[ ${1:-} == --jobs ]] && jobs=${2:?--jobs needs a number}
database=build/linux/compile_commands.json
[[ -f $database ]] || { echo "lint.sh: no $database; run cmake --preset linux first" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The commands are gcc's: clang does not know the flag only the loadable
# module needs, and warns on the host callbacks' printf-style formats, which
# come from the plugin by design (gcc's -Wformat=2 does not for va_list).
python3 - "$database" "$scratch/compile_commands.json" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    if "command" in e:
        e["command"] = e["command"].replace(" -fno-gnu-unique", "")
    if "arguments" in e:
        e["arguments"] = [a for a in e["arguments"] if a != "-fno-gnu-unique"]
json.dump(entries, open(sys.argv[2], "w"))
PY

status=0
if git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror >"$scratch/format.log" 2>&1; then
  echo "lint: clang-format ok"
else
  head -n 40 "$scratch/format.log"
  echo "lint: clang-format FAILED (clang-format -i FILE puts a file right)"
  status=1
fi

log="$scratch/tidy.log"
if run-clang-tidy -p "$scratch" -j "$jobs" -quiet -extra-arg=-Wno-format-nonliteral \
    "$root/(plugin|service|sources|mod|platform|contracts|host|providers|tests|bench)/" >"$log" 2>&1 &&
    ! grep -qE '(warning|error): ' "$log"; then
  echo "lint: clang-tidy ok"
else
  grep -E -A3 '(warning|error): ' "$log" | head -n 80 || tail -n 40 "$log"
  echo "lint: clang-tidy FAILED"
  status=1
fi
exit $status
