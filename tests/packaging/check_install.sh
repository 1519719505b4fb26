#!/bin/sh
# Installs the build tree into a temporary prefix with `cmake --install` and checks the
# result: exactly the expected files, the copied ones byte for byte, the installed start
# running a program and passing on its exit code, and the installed library answering
# through its table.
#
# usage: check_install.sh BUILD_DIR SOURCE_DIR LIBRARY_PROBE BINDIR LIBDIR INCLUDEDIR MANDIR DATADIR
set -u
build=$1 source=$2 probe=$3 bindir=$4 libdir=$5 includedir=$6 mandir=$7 datadir=$8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail=0

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "cmake --install failed"
  exit 1
fi

# Each installed file, and the file of the source or build tree it is a copy of ("-" for the
# two built natively, which install may rewrite).
expected="$bindir/start -
$libdir/libarm64ecruk.so -
$includedir/host_calls.h $source/hostlib/host_calls.h
$mandir/man1/start.1 $source/launcher/start.1
$datadir/tovo/aarch64-windows/start.exe $build/pe/start.exe
$datadir/tovo/arm64-macos/libarm64ecruk.so $build/macos/libarm64ecruk.so"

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

start=$prefix/$bindir/start
if [ ! -x "$start" ]; then
  echo "$bindir/start is not executable"
  exit 1
fi
# Run from elsewhere than the build tree, with a plain PATH, as a user would.
cd "$work" || exit 1
PATH=/usr/bin:/bin "$start" /wait sh -c 'exit 7'
code=$?
if [ $code -ne 7 ]; then
  echo "installed start /wait sh -c 'exit 7' exited with $code"
  fail=1
fi
usage=$(PATH=/usr/bin:/bin "$start" '/?')
code=$?
case $usage in
  *"Usage:"*"/wait"*) ;;
  *) echo "installed start /? printed: $usage"; fail=1 ;;
esac
if [ $code -ne 1 ]; then
  echo "installed start /? exited with $code"
  fail=1
fi

"$probe" "$prefix/$libdir/libarm64ecruk.so" || fail=1

[ $fail -eq 0 ] && echo "install ok"
exit $fail
