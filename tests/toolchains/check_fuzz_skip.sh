#!/bin/sh
# SPDX-License-Identifier: MIT
# Configures the tree with GCC and the fuzz targets asked for: libFuzzer is clang's alone, so
# the configure must succeed and say that the targets are skipped, and fuzz_targets must
# build and say so too (77: skipped where GCC is not installed).
#
# usage: check_fuzz_skip.sh SOURCE_DIR
set -u
source=$1
if ! command -v g++ >/dev/null || ! command -v gcc >/dev/null; then
  echo "skipped: no gcc/g++"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER=gcc \
     -DCMAKE_CXX_COMPILER=g++ -DTOVO_FUZZ=ON >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "configure with GCC and TOVO_FUZZ=ON failed"
  exit 1
fi
skipped="fuzz targets skipped: libFuzzer needs clang"
if ! grep -q "$skipped" "$work/configure.log"; then
  cat "$work/configure.log"
  echo "configure did not say the fuzz targets are skipped"
  exit 1
fi
if ! cmake --build "$work/build" --target fuzz_targets >"$work/build.log" 2>&1 ||
   ! grep -q "$skipped" "$work/build.log"; then
  cat "$work/build.log"
  echo "fuzz_targets did not build with the skip message"
  exit 1
fi
echo "fuzz targets skipped under GCC, with the message"
