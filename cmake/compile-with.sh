#!/bin/sh
# The compiler and linker launcher of the targets that cmake/thread-model.cmake
# builds with another compiler driver than the rest of the build:
#   compile-with.sh DRIVER DEFAULT-DRIVER COMMAND [ARGUMENTS...]
# CMake puts the command it would run after the launcher. When that command is
# the default driver, DRIVER runs in its place with the same arguments; any
# other command (a step a generator adds around the link) runs as it is.
set -eu
driver=$1
default=$2
shift 2
if [ "$1" = "$default" ]; then
    shift
    exec "$driver" "$@"
fi
exec "$@"
