#!/bin/sh
# SPDX-License-Identifier: MIT
# A dynamically linked start needs the C library alone: its only NEEDED entry is libc.so.6,
# and neither its symbol table nor, stripped as the package installs it, its dynamic symbols
# hold any piece of a C++ run time (the C++ library, its exception support, operator new and
# delete, the unwinder) or of libgcc's helpers.
#
# usage: check_c_library_only.sh NM READELF STRIP PROGRAM...
set -u
nm=$1 readelf=$2 strip=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Mangled names in std, the C++ ABI's calls (but the C library's own __cxa_atexit and
# __cxa_finalize), the personality routines and the unwinder, operator new and delete, the
# versions the C++ library and libgcc_s give their symbols, libgcc's arithmetic helpers.
run_time='_ZN?K?St|__cxa_[a-eg-z]|__gxx_|__gcc_personality|_Unwind_|_Zn[wa]|_Zd[la]|GLIBCXX|CXXABI|@GCC_|^__(u?(div|mod)[sdt]i3|popcount|clz|ctz|ffs|cpu_model|cpu_indicator)'
fail=0
for program in "$@"; do
  needed=$("$readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [ "$needed" != "libc.so.6" ]; then
    echo "$program: needs [$(echo "$needed" | tr "\n" " ")], not the C library alone"
    fail=1
  fi
  "$strip" --strip-all -o "$work/stripped" "$program"
  found=$({ "$nm" "$program"; "$nm" -D "$work/stripped"; } | awk '{print $NF}' | grep -E "$run_time")
  if [ -n "$found" ]; then
    echo "$program: C++ run time or libgcc symbols:"
    echo "$found" | sort -u | head -20
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "the C library alone: $*"
exit $fail
