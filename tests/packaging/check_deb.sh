#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the Debian packages of the build tree with CPack and checks them: the files `dpkg -c`
# lists in each (no bare `start` among the programs), the control fields with the
# dependencies dpkg-shlibdeps computed, the packaged tovo-start running a program once
# unpacked, and lintian --pedantic over every package, which must report no error and no
# warning.
#
# usage: check_deb.sh BUILD_DIR NATIVE_PACKAGE IMAGES_PACKAGE START_EXE(ON|OFF)
#                     MACHO_LIBRARY(ON|OFF) BINDIR MODULEDIR INCLUDEDIR MANDIR DATADIR
# START_EXE and MACHO_LIBRARY say which cross-built images the tree builds; the images'
# package is made when there is one.
set -u
build=$1 native=$2 images_package=$3 start_exe=$4 macho=$5
shift 5
bindir=$1 moduledir=$2 includedir=$3 mandir=$4 datadir=$5

# CPack reads the dependencies off the ELF files with dpkg-shlibdeps, which finds them with
# file; without them no package can be made here (77: skipped).
for tool in dpkg-shlibdeps:dpkg-dev file:file dpkg-deb:dpkg; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "skipped: ${tool%%:*} not found (Debian package ${tool#*:})"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "cpack -G DEB failed"
  exit 1
fi
arch=$(dpkg --print-architecture)
packages="$native:$arch"
if [ "$start_exe" = ON ] || [ "$macho" = ON ]; then
  packages="$packages $images_package:all"
fi
made=$(cd "$work" && find . -maxdepth 1 -name '*.deb' | sed 's|^\./||' | sort)
wanted=$(for p in $packages; do echo "${p%%:*}_*_${p#*:}.deb"; done)
count=$(echo "$made" | grep -c .)
if [ "$count" -ne "$(echo "$wanted" | grep -c .)" ]; then
  cat "$work/cpack.log"
  printf 'expected packages:\n%s\nmade:\n%s\n' "$wanted" "$made"
  exit 1
fi

# The files each package holds, under /usr.
native_files="$bindir/tovo-start
$moduledir/libarm64ecruk.so
$includedir/tovo/host_calls.h
$mandir/man1/tovo-start.1.gz
$datadir/doc/$native/copyright
$datadir/doc/$native/changelog.gz"
images_files="$datadir/doc/$images_package/copyright
$datadir/doc/$images_package/changelog.gz"
[ "$start_exe" = ON ] && images_files="$images_files
$datadir/tovo/aarch64-windows/start.exe"
[ "$macho" = ON ] && images_files="$images_files
$datadir/tovo/arm64-macos/libarm64ecruk.so"

field() { dpkg-deb -f "$1" "$2"; }
check_field() {  # DEB FIELD EXPECTED
  value=$(field "$1" "$2")
  if [ "$value" != "$3" ]; then
    echo "$(basename "$1"): $2: '$value', expected '$3'"
    fail=1
  fi
}
for p in $packages; do
  name=${p%%:*} architecture=${p#*:}
  deb=$(find "$work" -maxdepth 1 -name "${name}_*_$architecture.deb")
  if [ -z "$deb" ]; then
    echo "no package ${name}_*_$architecture.deb among: $made"
    fail=1
    continue
  fi
  if [ "$name" = "$native" ]; then files=$native_files; else files=$images_files; fi
  listing=$(dpkg -c "$deb")
  listed=$(echo "$listing" | awk '$1 !~ /^d/ {print $6}' | sort)
  expected=$(echo "$files" | sed 's|^|./usr/|' | sort)
  if [ "$listed" != "$expected" ]; then
    printf '%s lists other files\nexpected:\n%s\nlisted:\n%s\n' "$(basename "$deb")" \
      "$expected" "$listed"
    fail=1
  fi
  check_field "$deb" Package "$name"
  check_field "$deb" Architecture "$architecture"
  check_field "$deb" Section otherosfs
done

native_deb=$(find "$work" -maxdepth 1 -name "${native}_*_$arch.deb")
mode=$(dpkg -c "$native_deb" | awk -v start="./usr/$bindir/tovo-start" '$6 == start {print $1}')
if [ "$mode" != "-rwxr-xr-x" ]; then
  echo "usr/$bindir/tovo-start has mode $mode"
  fail=1
fi
# tovo-start and the library need the C library; dpkg-shlibdeps names its package with a
# version.
case "$(field "$native_deb" Depends)" in
  *"libc6 (>= "*) ;;
  *) echo "Depends: $(field "$native_deb" Depends) (expected libc6 with a version from dpkg-shlibdeps)"
     fail=1 ;;
esac

dpkg-deb -x "$native_deb" "$work/root"
(cd "$work" && PATH=/usr/bin:/bin "$work/root/usr/$bindir/tovo-start" /wait sh -c 'exit 5')
code=$?
if [ $code -ne 5 ]; then
  echo "packaged tovo-start /wait sh -c 'exit 5' exited with $code"
  fail=1
fi

# lintian last: without it the checks above still count, and the test reports it skipped.
if ! command -v lintian >/dev/null; then
  [ $fail -eq 0 ] && echo "skipped: lintian not found (Debian package lintian)" && exit 77
  exit $fail
fi
for deb in "$work"/*.deb; do
  # Run as root it says that it would rather not be, on its standard error alone.
  lintian --pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>"$work/lintian.err"
  code=$?
  cat "$work/lintian.log"
  if [ $code -ne 0 ] || grep -q '^[EW]: ' "$work/lintian.log"; then
    grep -v 'running with root privileges' "$work/lintian.err"
    echo "lintian --pedantic: $(basename "$deb") has errors or warnings (exit $code)"
    fail=1
  fi
done

[ $fail -eq 0 ] && echo "packages ok: $(echo "$made" | tr '\n' ' ')($native Depends: $(field "$native_deb" Depends))"
exit $fail
