#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build tree into a temporary prefix with `cmake --install` and checks the
# result: exactly the expected files, the copied ones byte for byte, no bare `start` among the
# programs, the manual page compressed and naming the version, the installed tovo-start
# running a program and passing on its exit code, and a C program built against the installed
# header loading the installed library and asking it for the process id.
#
# usage: check_install.sh BUILD_DIR SOURCE_DIR C_COMPILER C_FLAGS LINKER VERSION
#                         START_EXE(ON|OFF) MACHO_LIBRARY(ON|OFF)
#                         BINDIR MODULEDIR INCLUDEDIR MANDIR DATADIR
# START_EXE and MACHO_LIBRARY say which cross-built images the tree builds.
# C_FLAGS are the build's own, and LINKER the compiler driver that links the caller: a
# sanitized library needs the sanitizers' run time, C++ parts included, in the caller.
set -u
build=$1 source=$2 cc=$3 cflags=$4 linker=$5 version=$6 start_exe=$7 macho=$8
shift 8
bindir=$1 moduledir=$2 includedir=$3 mandir=$4 datadir=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail=0

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "cmake --install failed"
  exit 1
fi

# Each installed file, and the file of the source or build tree it is a copy of ("-" for
# those made at build time: stripped, configured or compressed).
expected="$bindir/tovo-start -
$moduledir/libarm64ecruk.so -
$includedir/tovo/host_calls.h $source/include/tovo/host_calls.h
$mandir/man1/tovo-start.1.gz -
$datadir/doc/tovo-start/copyright $source/cmake/debian/copyright
$datadir/doc/tovo-start/changelog.gz -"
[ "$start_exe" = ON ] && expected="$expected
$datadir/tovo/aarch64-windows/start.exe $build/pe/start.exe"
[ "$macho" = ON ] && expected="$expected
$datadir/tovo/arm64-macos/libarm64ecruk.so $build/macos/libarm64ecruk.so"
if [ "$start_exe" = ON ] || [ "$macho" = ON ]; then
  expected="$expected
$datadir/doc/tovo-images/copyright $source/cmake/debian/copyright
$datadir/doc/tovo-images/changelog.gz -"
fi

listed=$(echo "$expected" | awk '{print $1}' | sort)
found=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
if [ "$found" != "$listed" ]; then
  printf 'installed files differ from the expected ones\nexpected:\n%s\nfound:\n%s\n' \
    "$listed" "$found"
  fail=1
fi
echo "$expected" | while read -r installed original; do
  [ "$original" = "-" ] && continue
  if ! cmp -s "$prefix/$installed" "$original"; then
    echo "$installed is not a copy of $original"
    exit 1
  fi
done || fail=1

# The page's footer names the project's version.
footer=$(gzip -dc "$prefix/$mandir/man1/tovo-start.1.gz" | sed -n 's/^\.TH .*"Tovo \([^"]*\)".*/\1/p')
if [ "$footer" != "$version" ]; then
  echo "the installed page's footer names version '$footer', the project '$version'"
  fail=1
fi

start=$prefix/$bindir/tovo-start
if [ ! -x "$start" ]; then
  echo "$bindir/tovo-start is not executable"
  exit 1
fi
# Run from elsewhere than the build tree, with a plain PATH, as a user would.
cd "$work" || exit 1
PATH=/usr/bin:/bin "$start" /wait sh -c 'exit 7'
code=$?
if [ $code -ne 7 ]; then
  echo "installed tovo-start /wait sh -c 'exit 7' exited with $code"
  fail=1
fi
usage=$(PATH=/usr/bin:/bin "$start" '/?')
code=$?
case $usage in
  *"Usage:"*"/wait"*) ;;
  *) echo "installed tovo-start '/?' printed: $usage"; fail=1 ;;
esac
if [ $code -ne 1 ]; then
  echo "installed tovo-start '/?' exited with $code"
  fail=1
fi

# A C caller of the installed header, as the dispatcher's side would build one.
probe=$work/installed_library_probe
# shellcheck disable=SC2086 # the flags are words
if ! "$cc" $cflags -std=c11 -Wall -Wextra -Werror -I "$prefix/$includedir" -c \
  -o "$probe.o" "$source/tests/packaging/installed_library_probe.c" ||
  ! "$linker" $cflags -o "$probe" "$probe.o" -ldl; then
  echo "installed_library_probe.c does not build against the installed header"
  exit 1
fi
"$probe" "$prefix/$moduledir/libarm64ecruk.so" || fail=1

[ $fail -eq 0 ] && echo "install ok"
exit $fail
