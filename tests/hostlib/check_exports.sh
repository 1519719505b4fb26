#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the native libarm64ecruk: the table is its only defined dynamic symbol, it is in
# read-only-after-relocation data, and the library needs no C++ run time and has no
# initialisers or finalisers. With "sanitized" as the second argument it allows what the
# address sanitizer adds to a library built with it: a redzone after each global and one
# constructor and destructor per object file, which register and unregister the globals.
set -u
lib=$1
sanitized=${2:-}
fail=0

# awk's own hex reading differs between implementations; this one reads plain hex digits.
hex_awk='function hex(text,   i, v) {
  v = 0
  for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
  return v
}'

defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
if [ "$defined" != "__tovo_unix_call_funcs" ]; then
  echo "defined dynamic symbols: $defined"
  fail=1
fi

size=$(nm -D -S --defined-only "$lib" | awk '$4 == "__tovo_unix_call_funcs" {print $2}')
if [ -z "$sanitized" ]; then
  if [ "$size" != "0000000000000058" ]; then
    echo "table size: $size (expected 11 pointers)"
    fail=1
  fi
else
  # The symbol's size takes in the redzone; the pointers are the words the loader relocates
  # from the table's start on, and the redzone after them holds none.
  start=$(nm -D --defined-only "$lib" | awk '$3 == "__tovo_unix_call_funcs" {print $1}')
  pointers=$(readelf -r -W "$lib" | awk -v start=$((0x$start)) -v size=$((0x${size:-0})) "$hex_awk"'
    $3 == "R_X86_64_RELATIVE" || $3 == "R_AARCH64_RELATIVE" {
      offset = hex($1)
      if (offset >= start && offset < start + size) {
        if (offset != start + 8 * count) gap = 1
        count++
      }
    }
    END { print (gap ? "gap" : count + 0) }')
  if [ "$pointers" != "11" ] || [ $((0x${size:-0})) -lt 88 ]; then
    echo "table size: $size, relocated pointers: $pointers (expected 11 from its start)"
    fail=1
  fi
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

if [ -z "$sanitized" ]; then
  if readelf -d "$lib" | grep -E '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)'; then
    echo "has initialisers or finalisers"
    fail=1
  fi
else
  if readelf -d "$lib" | grep -E '\((INIT|FINI|PREINIT_ARRAY)\)'; then
    echo "has initialisers or finalisers"
    fail=1
  fi
  # Every entry of the two arrays must be the sanitizer's own constructor or destructor.
  for array in .init_array .fini_array; do
    entries=$(readelf -S -W "$lib" | awk -v name=$array '
      { for (i = 1; i < NF; i++) if ($i == name) { print $(i + 2), $(i + 4); exit } }')
    [ -z "$entries" ] && continue
    # The two words, offset and size, become $1 and $2.
    # shellcheck disable=SC2086
    set -- $entries
    first=$((0x$1))
    last=$((0x$1 + 0x$2))
    targets=$(readelf -r -W "$lib" | awk -v first=$first -v last=$last "$hex_awk"'
      { offset = hex($1) }
      offset >= first && offset < last { print $NF }')
    count=$(echo "$targets" | grep -c .)
    if [ "$count" -ne $((0x$2 / 8)) ]; then
      echo "$array: $count relocated entries of $((0x$2 / 8))"
      fail=1
    fi
    for target in $targets; do
      name=$(nm "$lib" | awk -v want=$((0x$target)) "$hex_awk"'
        hex($1) == want && ($2 == "t" || $2 == "T") { print $3 }')
      case $name in
        *asan.module_ctor*|*asan.module_dtor*) ;;
        *) echo "$array entry at 0x$target: ${name:-unnamed} is not the sanitizer's"; fail=1 ;;
      esac
    done
  done
fi

weak=$(nm -D "$lib" | awk '$1 == "w" && $2 == "thread_set_x86_64_compat"')
if [ -z "$weak" ]; then
  echo "thread_set_x86_64_compat is not a weak reference"
  fail=1
fi

[ $fail -eq 0 ] && echo "exports ok"
exit $fail
