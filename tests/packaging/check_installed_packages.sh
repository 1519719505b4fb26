#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the built packages with dpkg, checks them as a plain user would use them, and
# removes them again: `man` finds the page, every example of its EXAMPLES section runs as
# written (the document opener's only where xdg-open is installed), and a C program compiled
# with `pkg-config --cflags arm64ecruk` loads the module that `pkg-config --variable=module`
# names. After the purge none of their files is left. Needs root, and a machine where no tovo
# package is installed yet.
#
# usage: check_installed_packages.sh DEB_DIR SOURCE_DIR
set -u
debs=$1 source=$2
user=nobody
packages="tovo-start tovo-start-dbgsym tovo-dev tovo-images"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the packages needs root"
  exit 77
fi
for package in $packages; do
  if dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q installed; then
    echo "$package is installed already; not touching it"
    exit 1
  fi
done
work=$(mktemp -d)
chmod 755 "$work"
home=$work/home
mkdir "$home" && chown "$user:nogroup" "$home"
trap 'dpkg --purge $packages >/dev/null 2>&1; rm -rf "$work"' EXIT
fail=0

if ! dpkg -i "$debs"/tovo-*.deb >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log"
  echo "dpkg -i failed"
  exit 1
fi
as_user() { (cd "$home" && setpriv --reuid="$user" --regid=nogroup --clear-groups \
  env -i HOME="$home" PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "$@"); }

page=$(as_user man -w tovo-start)
if [ "$page" != /usr/share/man/man1/tovo-start.1.gz ]; then
  echo "man -w tovo-start: '$page'"
  fail=1
fi
# The examples, one command a line, and the exit code each is said to give.
as_user sh -c 'MANWIDTH=200 man tovo-start' | sed -n '/^EXAMPLES/,/^[A-Z]/p' |
  sed -n 's/^ *\(\(TOVODEBUG=[^ ]* \)\{0,1\}tovo-start .*\)$/\1/p' >"$work/examples"
if [ "$(grep -c . "$work/examples")" -lt 5 ]; then
  printf 'too few examples read off the page:\n%s\n' "$(cat "$work/examples")"
  fail=1
fi
while read -r example; do
  case $example in
    *"exit 3"*) expected=3 ;;
    *) expected=0 ;;
  esac
  case $example in
    *copyright*) command -v xdg-open >/dev/null || { echo "not run (no xdg-open): $example"; continue; } ;;
  esac
  as_user sh -c "$example" >"$work/example.out" 2>&1 </dev/null
  code=$?
  if [ $code -ne $expected ]; then
    echo "example exited with $code, expected $expected: $example"
    cat "$work/example.out"
    fail=1
  fi
done <"$work/examples"

# A caller of the module built as a user of tovo-dev builds one.
cp "$source/tests/packaging/installed_library_probe.c" "$home/probe.c"
chmod 644 "$home/probe.c"
# shellcheck disable=SC2016 # expanded by the user's shell
if ! as_user sh -c 'cc $(pkg-config --cflags arm64ecruk) -std=c11 -Wall -Wextra -Werror \
    -o probe probe.c -ldl && ./probe "$(pkg-config --variable=module arm64ecruk)"'; then
  echo "a caller built with pkg-config's flags does not load the installed module"
  fail=1
fi

# shellcheck disable=SC2086 # the names are words
files=$(dpkg -L $packages | sort -u)
# shellcheck disable=SC2086 # the names are words
if ! dpkg --purge $packages >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log"
  echo "dpkg --purge failed"
  fail=1
fi
left=$(echo "$files" | while read -r file; do
  [ -f "$file" ] || [ -L "$file" ] && echo "$file"
done)
if [ -n "$left" ]; then
  printf 'left after the purge:\n%s\n' "$left"
  fail=1
fi

[ $fail -eq 0 ] && echo "installed packages ok: $(grep -c . "$work/examples") examples run"
exit $fail
