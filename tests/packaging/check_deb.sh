#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the Debian packages that dpkg-buildpackage made from debian/: that all four are there
# (tovo-start with its -dbgsym package, tovo-dev, tovo-images) at the version of both the
# changelog and the CMake project, the files each holds and their modes and owners, the
# control fields, the packaged program and module linked against the C library alone and
# hardened (stack protector, RELRO, BIND_NOW, PIE), the packaged tovo-start running a program
# once unpacked, and lintian --pedantic -I printing nothing at all on the source package and
# the binaries.
#
# usage: check_deb.sh OUT_DIR SOURCE_DIR
# OUT_DIR holds what dpkg-buildpackage wrote next to the source tree SOURCE_DIR: the .debs and
# the .changes (with the .dsc when the source package was built too).
set -u
out=$1 source=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
project=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
if [ "$version" != "$project" ]; then
  echo "debian/changelog is at version $version, the CMake project at $project"
  fail=1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Each package: its architecture, section, and the files it holds besides directories.
doc=usr/share/doc
start_files="usr/bin/tovo-start
usr/lib/$triplet/tovo/libarm64ecruk.so
usr/share/man/man1/tovo-start.1.gz
$doc/tovo-start/changelog.gz
$doc/tovo-start/copyright"
dev_files="usr/include/tovo/host_calls.h
usr/lib/$triplet/pkgconfig/arm64ecruk.pc
$doc/tovo-dev/changelog.gz
$doc/tovo-dev/copyright"
images_files="usr/share/tovo/aarch64-windows/start.exe
usr/share/tovo/arm64-macos/libarm64ecruk.so
$doc/tovo-images/changelog.gz
$doc/tovo-images/copyright"

deb_of() { echo "$out/${1}_${version}_$2.deb"; }
field() { dpkg-deb -f "$1" "$2"; }
check_field() {  # DEB FIELD EXPECTED
  value=$(field "$1" "$2")
  if [ "$value" != "$3" ]; then
    echo "$(basename "$1"): $2: '$value', expected '$3'"
    fail=1
  fi
}

for package in tovo-start:$arch:otherosfs tovo-dev:$arch:devel tovo-images:all:otherosfs \
  tovo-start-dbgsym:$arch:debug; do
  name=${package%%:*} rest=${package#*:}
  architecture=${rest%%:*} section=${rest#*:}
  deb=$(deb_of "$name" "$architecture")
  if [ ! -f "$deb" ]; then
    echo "no $(basename "$deb") in $out: $(cd "$out" && ls)"
    exit 1
  fi
  check_field "$deb" Architecture "$architecture"
  check_field "$deb" Section "$section"
  listing=$(dpkg-deb -c "$deb")
  # Owners are root's, directories 0755, programs 0755, everything else 0644.
  odd=$(echo "$listing" | awk '
    $2 != "root/root" { print; next }
    $1 ~ /^d/ { if ($1 != "drwxr-xr-x") print; next }
    $1 ~ /^l/ { next }
    $6 == "./usr/bin/tovo-start" { if ($1 != "-rwxr-xr-x") print; next }
    $1 != "-rw-r--r--" { print }')
  if [ -n "$odd" ]; then
    printf '%s: entries with another owner or mode:\n%s\n' "$(basename "$deb")" "$odd"
    fail=1
  fi
  listed=$(echo "$listing" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
  case $name in
    tovo-start) expected=$start_files ;;
    tovo-dev) expected=$dev_files ;;
    tovo-images) expected=$images_files ;;
    *) # two files of debug information, found by build ID, and the documentation's link
      expected=$(echo "$listed" | grep -E '^usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$')
      [ "$(echo "$expected" | grep -c .)" -eq 2 ] || expected="two .debug files"
      expected="$expected
$doc/tovo-start-dbgsym" ;;
  esac
  expected=$(echo "$expected" | sort)
  if [ "$listed" != "$expected" ]; then
    printf '%s holds other files\nexpected:\n%s\nlisted:\n%s\n' "$(basename "$deb")" \
      "$expected" "$listed"
    fail=1
  fi
done

start_deb=$(deb_of tovo-start "$arch")
check_field "$start_deb" Recommends xdg-utils
case "$(field "$start_deb" Depends)" in
  "libc6 (>= "*")") ;;
  *) echo "tovo-start: Depends: $(field "$start_deb" Depends) (expected libc6 alone, with a version)"
     fail=1 ;;
esac
check_field "$(deb_of tovo-dev "$arch")" Depends "tovo-start (= $version)"

# The program and the module as packaged: the C library is all they need, and both are
# hardened.
dpkg-deb -x "$start_deb" "$work/root"
for file in usr/bin/tovo-start "usr/lib/$triplet/tovo/libarm64ecruk.so"; do
  path=$work/root/$file
  needed=$(readelf -d "$path" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  if [ "$needed" != "libc.so.6 " ]; then
    echo "$file needs $needed(expected libc.so.6 alone)"
    fail=1
  fi
  if ! nm -D "$path" | grep -q ' U __stack_chk_fail@'; then
    echo "$file calls no __stack_chk_fail: built without the stack protector"
    fail=1
  fi
  readelf -lW "$path" | grep -q GNU_RELRO || { echo "$file has no RELRO segment"; fail=1; }
  readelf -d "$path" | grep -q '(FLAGS).*BIND_NOW' || { echo "$file is not BIND_NOW"; fail=1; }
done
readelf -d "$work/root/usr/bin/tovo-start" | grep -q '(FLAGS_1).*PIE' || {
  echo "usr/bin/tovo-start is not a position-independent executable"
  fail=1
}
(cd "$work" && PATH=/usr/bin:/bin "$work/root/usr/bin/tovo-start" /wait sh -c 'exit 5')
code=$?
if [ $code -ne 5 ]; then
  echo "packaged tovo-start /wait sh -c 'exit 5' exited with $code"
  fail=1
fi

# lintian over the .changes: the source package when it was built, and every binary.
changes=$(find "$out" -maxdepth 1 -name "tovo_${version}_*.changes" | head -n 1)
if [ -z "$changes" ]; then
  echo "no tovo_${version}_*.changes in $out"
  exit 1
fi
# Run as root it says that it would rather not be, on its standard error alone.
lintian --pedantic -I "$changes" >"$work/lintian.log" 2>"$work/lintian.err"
code=$?
if [ $code -ne 0 ] || [ -s "$work/lintian.log" ]; then
  cat "$work/lintian.log"
  grep -v 'running with root privileges' "$work/lintian.err"
  echo "lintian --pedantic -I $(basename "$changes"): exit $code, or tags printed"
  fail=1
fi

[ $fail -eq 0 ] && echo "packages ok: $(cd "$out" && find . -maxdepth 1 -name '*.deb' | sort | tr '\n' ' ')"
exit $fail
