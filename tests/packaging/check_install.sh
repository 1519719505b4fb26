#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build tree into a temporary prefix with `cmake --install`, under a umask that
# would leave other users out, and checks the result: exactly the expected files, the copied
# ones byte for byte, every mode as the install sets it (directories and programs 0755, the
# rest 0644), no bare `start` among the programs, the manual page naming the version, the
# installed tovo-start running a program and passing on its exit code, a C program built with
# the pkg-config file's flags loading the module the file names, and `--strip`.
#
# usage: check_install.sh BUILD_DIR SOURCE_DIR C_COMPILER C_FLAGS LINKER VERSION
#                         START_EXE(ON|OFF) MACHO_LIBRARY(ON|OFF)
#                         BINDIR MODULEDIR PKGCONFIGDIR INCLUDEDIR MANDIR DATADIR
# START_EXE and MACHO_LIBRARY say which cross-built images the tree builds.
# C_FLAGS are the build's own, and LINKER the compiler driver that links the caller: a
# sanitized library needs the sanitizers' run time, C++ parts included, in the caller.
set -u
build=$1 source=$2 cc=$3 cflags=$4 linker=$5 version=$6 start_exe=$7 macho=$8
shift 8
bindir=$1 moduledir=$2 pkgconfigdir=$3 includedir=$4 mandir=$5 datadir=$6
if ! command -v pkg-config >/dev/null; then
  echo "skipped: pkg-config not found (Debian package pkg-config)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail=0

if ! (umask 077 && cmake --install "$build" --prefix "$prefix") >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "cmake --install failed"
  exit 1
fi

# Each installed file, its mode, and the file of the source or build tree it is a copy of
# ("-" for those made at build or install time).
expected="$bindir/tovo-start 755 -
$moduledir/libarm64ecruk.so 644 -
$pkgconfigdir/arm64ecruk.pc 644 -
$includedir/tovo/host_calls.h 644 $source/include/tovo/host_calls.h
$mandir/man1/tovo-start.1 644 $build/installed/tovo-start.1"
[ "$start_exe" = ON ] && expected="$expected
$datadir/tovo/aarch64-windows/start.exe 644 $build/pe/start.exe"
[ "$macho" = ON ] && expected="$expected
$datadir/tovo/arm64-macos/libarm64ecruk.so 644 $build/macos/libarm64ecruk.so"

listed=$(echo "$expected" | awk '{print $1}' | sort)
found=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
if [ "$found" != "$listed" ]; then
  printf 'installed files differ from the expected ones\nexpected:\n%s\nfound:\n%s\n' \
    "$listed" "$found"
  fail=1
fi
echo "$expected" | while read -r installed mode original; do
  actual=$(stat -c %a "$prefix/$installed")
  if [ "$actual" != "$mode" ]; then
    echo "$installed has mode $actual, expected $mode"
    exit 1
  fi
  [ "$original" = "-" ] && continue
  if ! cmp -s "$prefix/$installed" "$original"; then
    echo "$installed is not a copy of $original"
    exit 1
  fi
done || fail=1
odd_directories=$(find "$prefix" -type d ! -perm 755)
if [ -n "$odd_directories" ]; then
  printf 'directories without mode 0755 (the umask was 077):\n%s\n' "$odd_directories"
  fail=1
fi

# The page's footer names the project's version.
footer=$(sed -n 's/^\.TH .*"Tovo \([^"]*\)".*/\1/p' "$prefix/$mandir/man1/tovo-start.1")
if [ "$footer" != "$version" ]; then
  echo "the installed page's footer names version '$footer', the project '$version'"
  fail=1
fi

start=$prefix/$bindir/tovo-start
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

# The pkg-config file names this prefix, given at install time, not the configure's.
pc() { PKG_CONFIG_PATH=$prefix/$pkgconfigdir pkg-config "$@" arm64ecruk; }
for variable in includedir:$includedir moduledir:$moduledir \
  module:$moduledir/libarm64ecruk.so; do
  value=$(pc --variable="${variable%%:*}")
  if [ "$value" != "$prefix/${variable#*:}" ]; then
    echo "arm64ecruk.pc: ${variable%%:*} is '$value', expected '$prefix/${variable#*:}'"
    fail=1
  fi
done
if [ "$(pc --modversion)" != "$version" ]; then
  echo "arm64ecruk.pc: version $(pc --modversion), expected $version"
  fail=1
fi

# A C caller of the installed header, as the dispatcher's side would build one, with the
# flags pkg-config gives and the module at the path it names.
probe=$work/installed_library_probe
# shellcheck disable=SC2086,SC2046 # the flags are words
if ! "$cc" $cflags $(pc --cflags) -std=c11 -Wall -Wextra -Werror -c \
  -o "$probe.o" "$source/tests/packaging/installed_library_probe.c" ||
  ! "$linker" $cflags -o "$probe" "$probe.o" -ldl; then
  echo "installed_library_probe.c does not build against the installed header"
  exit 1
fi
"$probe" "$(pc --variable=module)" || fail=1

# --strip leaves the program and the module without their symbol tables.
if ! cmake --install "$build" --prefix "$work/stripped" --strip >"$work/strip.log" 2>&1; then
  cat "$work/strip.log"
  echo "cmake --install --strip failed"
  exit 1
fi
for file in "$bindir/tovo-start" "$moduledir/libarm64ecruk.so"; do
  if readelf -S "$work/stripped/$file" | grep -q '\.symtab'; then
    echo "cmake --install --strip left the symbol table in $file"
    fail=1
  fi
  if ! readelf -S "$prefix/$file" | grep -q '\.symtab'; then
    echo "cmake --install stripped $file"
    fail=1
  fi
done

[ $fail -eq 0 ] && echo "install ok"
exit $fail
