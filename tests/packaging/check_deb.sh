#!/bin/sh
# Makes the Debian package of the build tree with CPack and checks it: the files `dpkg -c`
# lists, start's mode, the control fields with the dependencies dpkg-shlibdeps computed, and
# the packaged start running a program once unpacked.
#
# usage: check_deb.sh BUILD_DIR PACKAGE_NAME BINDIR LIBDIR INCLUDEDIR MANDIR DATADIR
set -u
build=$1 name=$2 bindir=$3 libdir=$4 includedir=$5 mandir=$6 datadir=$7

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
deb=$(find "$work" -maxdepth 1 -name '*.deb')
if [ "$(echo "$deb" | grep -c .)" -ne 1 ]; then
  cat "$work/cpack.log"
  echo "expected one .deb, found: $deb"
  exit 1
fi

listing=$(dpkg -c "$deb")
files=$(echo "$listing" | awk '$1 !~ /^d/ {print $6}' | sort)
# The package installs under /usr.
expected=$(printf './usr/%s\n' "$bindir/start" "$libdir/libarm64ecruk.so" \
  "$includedir/host_calls.h" "$mandir/man1/start.1" "$datadir/tovo/aarch64-windows/start.exe" \
  "$datadir/tovo/arm64-macos/libarm64ecruk.so" | sort)
if [ "$files" != "$expected" ]; then
  printf 'dpkg -c lists other files\nexpected:\n%s\nlisted:\n%s\n' "$expected" "$files"
  fail=1
fi
mode=$(echo "$listing" | awk -v start="./usr/$bindir/start" '$6 == start {print $1}')
if [ "$mode" != "-rwxr-xr-x" ]; then
  echo "usr/$bindir/start has mode $mode"
  fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || { echo "Package: $(field Package)"; fail=1; }
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  { echo "Architecture: $(field Architecture)"; fail=1; }
# start and the library need the C library; dpkg-shlibdeps names its package with a version.
case "$(field Depends)" in
  *"libc6 (>= "*) ;;
  *) echo "Depends: $(field Depends) (expected libc6 with a version from dpkg-shlibdeps)"; fail=1 ;;
esac

dpkg-deb -x "$deb" "$work/root"
cd "$work" || exit 1
PATH=/usr/bin:/bin "$work/root/usr/$bindir/start" /wait sh -c 'exit 5'
code=$?
if [ $code -ne 5 ]; then
  echo "packaged start /wait sh -c 'exit 5' exited with $code"
  fail=1
fi

[ $fail -eq 0 ] && echo "package ok: $(basename "$deb"), Depends: $(field Depends)"
exit $fail
