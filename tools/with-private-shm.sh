#!/bin/sh
# Runs a command in a mount namespace of its own whose /dev/shm is a fresh,
# empty tmpfs, so that tests of the machine-wide record "/SFSharedMemory_ALM"
# never meet another run (or a real publisher) on this machine.
#   tools/with-private-shm.sh COMMAND [ARG...]
# As root this needs nothing more; other users need unprivileged user
# namespaces (the command then runs as root of its own namespace).
set -eu
if [ "$(id -u)" -eq 0 ]; then
  namespace="--mount"
else
  namespace="--user --map-root-user --mount"
fi
# shellcheck disable=SC2086 # $namespace is a list of options
exec unshare $namespace --propagation private -- sh -c '
  mount -t tmpfs -o mode=1777,size=16m kelvix-private-shm /dev/shm || exit 125
  exec "$@"' with-private-shm "$@"
