#!/bin/sh
# Checks the native libarm64ecruk: the table is its only defined dynamic symbol, it is in
# read-only-after-relocation data, and the library needs no C++ run time and has no
# initialisers or finalisers.
set -u
lib=$1
fail=0

defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
if [ "$defined" != "__tovo_unix_call_funcs" ]; then
  echo "defined dynamic symbols: $defined"
  fail=1
fi

size=$(nm -D -S --defined-only "$lib" | awk '$4 == "__tovo_unix_call_funcs" {print $2}')
if [ "$size" != "0000000000000058" ]; then
  echo "table size: $size (expected 11 pointers)"
  fail=1
fi

# The table lies in .data.rel.ro, which the loader makes read-only after relocation.
section=$(objdump -T "$lib" | awk '$NF == "__tovo_unix_call_funcs" {print $4}')
if [ "$section" != ".data.rel.ro" ]; then
  echo "table in section: $section"
  fail=1
fi
if ! readelf -W -l "$lib" | grep -q GNU_RELRO; then
  echo "no RELRO segment"
  fail=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib_name in $needed; do
  case $lib_name in
    libc.so.*) ;;
    *) echo "needs $lib_name"; fail=1 ;;
  esac
done

if readelf -d "$lib" | grep -E '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)'; then
  echo "has initialisers or finalisers"
  fail=1
fi

weak=$(nm -D "$lib" | awk '$1 == "w" && $2 == "thread_set_x86_64_compat"')
if [ -z "$weak" ]; then
  echo "thread_set_x86_64_compat is not a weak reference"
  fail=1
fi

[ $fail -eq 0 ] && echo "exports ok"
exit $fail
