#!/usr/bin/env bash
# What `cmake --install` gives a user and a host author, used as they would:
# the layout, the manual pages, the completion, then examples/minimal-host.c
# built outside the source tree against the installed kit, once through
# find_package(kelvix) and once through pkg-config, and run on a sample
# machine through the installed module.
#   installed_kit_test.sh BUILD_DIR SOURCE_DIR MODULE_DIR(relative to the prefix) VERSION [CFLAGS]
# CFLAGS are added to the example's builds: a sanitized module can only be
# loaded by a host built with the same sanitizer.
set -euo pipefail
build=$1 source=$2 module_dir=$3 version=$4 extra_cflags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The module and the providers it loads by name share one folder, and the
# kit names that folder.
for f in "$module_dir/kelvix.so" "$module_dir/libGetCoreTempInfo.so" "$module_dir/libnvsdk.so" \
         bin/kelvix-host bin/kelvix-sfpublish include/kelvix/kelvix.h \
         share/man/man1/kelvix-host.1.gz share/man/man1/kelvix-sfpublish.1.gz share/man/man7/kelvix.7.gz \
         share/bash-completion/completions/kelvix-host share/bash-completion/completions/kelvix-sfpublish \
         lib/systemd/system/kelvix-sfpublish.service share/doc/kelvix/LICENSE \
         share/kelvix/samples/laptop/proc/stat; do
  [[ -e $prefix/$f ]] || fail "missing after install: $f"
done

# Manual pages render without complaint and document every option of --help.
for page in "$prefix"/share/man/man*/*.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done
for program in kelvix-host kelvix-sfpublish; do
  page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/$program.1.gz" 2>/dev/null)
  for option in $("$prefix/bin/$program" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -q -- "$option" <<<"$page" || fail "$program(1) lacks $option"
  done
  # Completion offers the same options, and the interface names as values.
  completions=$(bash -c 'source "$1"; COMP_WORDS=("$2" --); COMP_CWORD=1; _kelvix_complete; echo "${COMPREPLY[*]}"' \
    _ "$prefix/share/bash-completion/completions/$program" "$prefix/bin/$program")
  for option in $("$prefix/bin/$program" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    [[ " $completions " == *" $option "* ]] || fail "completion of $program lacks $option: $completions"
  done
done
values=$(bash -c 'source "$1"; COMP_WORDS=("$2" --interface c); COMP_CWORD=2; _kelvix_complete; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/kelvix-host" "$prefix/bin/kelvix-host")
[[ $values == coretemp ]] || fail "completion of --interface c: '$values'"
# Every source the host knows, as its --help lists them.
sources=$(bash -c 'source "$1"; COMP_WORDS=("$2" --interface ""); COMP_CWORD=2; _kelvix_complete; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/kelvix-host" "$prefix/bin/kelvix-host")
[[ $sources == "speedfan coretemp nvgpu generic" ]] || fail "completion of --interface: '$sources'"
formats=$(bash -c 'source "$1"; COMP_WORDS=("$2" --format ""); COMP_CWORD=2; _kelvix_complete; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/kelvix-host" "$prefix/bin/kelvix-host")
[[ $formats == "table json prometheus openmetrics" ]] || fail "completion of --format: '$formats'"

# One version everywhere: the programs, the module, the kit.
"$prefix/bin/kelvix-host" --version | grep -qx "kelvix-host $version" || fail "kelvix-host --version"
"$prefix/bin/kelvix-host" --version | grep -q "kelvix.so: version_a $version," || fail "module version is not $version"
"$prefix/bin/kelvix-sfpublish" --version | grep -qx "kelvix-sfpublish $version" || fail "kelvix-sfpublish --version"

export KELVIX_SYSFS_ROOT=$prefix/share/kelvix/samples/laptop/sys
export KELVIX_PROC_STAT=$prefix/share/kelvix/samples/laptop/proc/stat
unset LD_LIBRARY_PATH # the installed providers, found beside the installed module

# A host that reads a sample machine through the installed module prints
# its four cores; an unknown interface is recognised as a failure.
check_host() {
  local how=$1 host=$2 out status
  out=$("$host" coretemp) || fail "$how: minimal-host coretemp exited $?"
  grep -q '^coretemp: 4 sensors$' <<<"$out" || fail "$how: no reading: $out"
  grep -qE '^ +4  core 4 ' <<<"$out" || fail "$how: no fourth core: $out"
  set +e
  out=$("$host" nosuchsource 2>&1)
  status=$?
  set -e
  [[ $status == 1 && $out == *"kelvix plugin: invalid interface: nosuchsource"* ]] ||
    fail "$how: unknown interface: status $status: $out"
}

mkdir "$work/cmake-host"
cat >"$work/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(minimal_host C)
find_package(kelvix $version REQUIRED)
add_executable(minimal-host $source/examples/minimal-host.c)
target_link_libraries(minimal-host PRIVATE kelvix::abi)
target_compile_definitions(minimal-host PRIVATE KELVIX_MODULE_PATH="\${KELVIX_MODULE_PATH}")
CMAKE
cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-std=c99 -Wall -Wextra -pedantic -Werror $extra_cflags" >/dev/null || fail "find_package(kelvix)"
cmake --build "$work/cmake-host/build" >/dev/null || fail "building minimal-host with find_package"
check_host find_package "$work/cmake-host/build/minimal-host"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[[ $(pkg-config --modversion kelvix) == "$version" ]] || fail "pkg-config --modversion"
module=$(pkg-config --variable=module kelvix)
[[ $module -ef $prefix/$module_dir/kelvix.so ]] || fail "pkg-config module=$module"
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror $extra_cflags "$source/examples/minimal-host.c" $(pkg-config --cflags --libs kelvix) \
  -DKELVIX_MODULE_PATH="\"$module\"" -o "$work/pc-host" || fail "building minimal-host with pkg-config"
check_host pkg-config "$work/pc-host"
echo "installed kit ok"
