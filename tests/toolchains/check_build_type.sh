#!/bin/sh
# SPDX-License-Identifier: MIT
# Configures the tree without a build type: a single-config generator must compile optimised
# with debug information (RelWithDebInfo), read off the compile commands; a multi-config
# generator must leave the type to the build. The cross builds and the tests are switched
# off, which this check does not need.
#
# usage: check_build_type.sh SOURCE_DIR
set -u
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

if ! cmake -S "$source" -B "$work/single" -G Ninja -DBUILD_TESTING=OFF -DTOVO_WITH_CROSS=OFF \
     >"$work/single.log" 2>&1; then
  cat "$work/single.log"
  echo "configure without a build type failed"
  exit 1
fi
command=$(grep '"command".*launcher/main\.cpp' "$work/single/compile_commands.json")
case $command in
  *" -O2 "*) ;;
  *) echo "no build type named, main.cpp compiled without -O2: $command"; fail=1 ;;
esac
case $command in
  *" -g "*) ;;
  *) echo "no build type named, main.cpp compiled without -g: $command"; fail=1 ;;
esac

if ! cmake -S "$source" -B "$work/multi" -G "Ninja Multi-Config" -DBUILD_TESTING=OFF \
     -DTOVO_WITH_CROSS=OFF >"$work/multi.log" 2>&1; then
  cat "$work/multi.log"
  echo "configure with a multi-config generator failed"
  exit 1
fi
if grep -q '^CMAKE_BUILD_TYPE:STRING=.' "$work/multi/CMakeCache.txt"; then
  echo "a multi-config generator was given a build type:"
  grep '^CMAKE_BUILD_TYPE' "$work/multi/CMakeCache.txt"
  fail=1
fi
exit $fail
