#!/usr/bin/env bash
# Shows temperatures with the built host: tools/show-temperatures.sh BUILD_DIR [kelvix-host options]
set -euo pipefail
build=$1
shift
if [[ -x "$build/bin/kelvix-host" ]]; then
  exec "$build/bin/kelvix-host" "$@"
fi
# No command-line host in this build: load the module and show the handshake.
exec env LD_LIBRARY_PATH="$build/tests/fakes" "$build/tests/kelvix_load_probe" "$build/lib/kelvix/kelvix.so"
