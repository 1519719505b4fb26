#!/bin/sh
# SPDX-License-Identifier: MIT
# Configures a small project with a cross toolchain file while the environment holds compile
# and link flags for the host (as dpkg-buildflags exports them, plus a marker): the cross
# target must get clang-14 and none of those flags.
#
# usage: check_host_flags.sh TOOLCHAIN_FILE PROBE_SOURCE_DIR
set -u
toolchain=$1 probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

marker=-DTOVO_HOST_FLAG_MARKER
if ! CC=gcc CXX=g++ CFLAGS="-fstack-protector-strong $marker" \
     CXXFLAGS="-fstack-protector-strong $marker" LDFLAGS="-Wl,-z,relro $marker" \
     cmake -S "$probe" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
       >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "configure with $toolchain failed"
  exit 1
fi
flags=$(cat "$work/build/flags.txt")
fail=0
case $flags in
  *"$marker"* | *stack-protector* | *relro*)
    echo "the host's flags reached the cross target:"
    echo "$flags"
    fail=1 ;;
esac
case $flags in
  compiler=*/clang++-14*) ;;
  *) echo "cross compiler: $(echo "$flags" | head -1)"; fail=1 ;;
esac
[ $fail -eq 0 ] && echo "host flags kept out: $(basename "$toolchain")"
exit $fail
