#!/bin/sh
# SPDX-License-Identifier: MIT
# The licence line: tools/add_spdx first on a small checkout of its own (what it reports
# missing, where it puts the line, that it leaves data alone and refuses files of no known
# kind), then over this tree, where no tracked source or script may lack it.
#
# usage: check_spdx.sh SOURCE_DIR
set -u
source=$1
tool=$source/tools/add_spdx
if ! command -v git >/dev/null; then
  echo "skipped: git not found (Debian package git)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

fixture=$work/fixture
mkdir -p "$fixture/sub"
git -C "$fixture" init -q
printf 'int main() { return 0; }\n' >"$fixture/sub/main.cpp"
printf '#!/bin/sh\necho hello\n' >"$fixture/hello.sh"
chmod +x "$fixture/hello.sh"
printf '#!/usr/bin/env python3\nprint("run")\n' >"$fixture/run"
printf 'add_executable(main sub/main.cpp)\n' >"$fixture/CMakeLists.txt"
printf '.TH X 1\n' >"$fixture/x.1"
printf -- '--- !tapi-tbd\ntbd-version: 4\n' >"$fixture/stub.tbd"
printf '// SPDX-License-Identifier: MIT\n#pragma once\n' >"$fixture/sub/done.h"
printf '# Notes\n' >"$fixture/notes.md"
printf 'what\n' >"$fixture/odd.weird"
git -C "$fixture" add -A

report=$("$tool" -C "$fixture" --check)
code=$?
expected="no licence line: CMakeLists.txt
no licence line: hello.sh
no licence line: run
no licence line: stub.tbd
no licence line: sub/main.cpp
no licence line: x.1
neither a known kind of source nor data (tools/add_spdx): odd.weird"
if [ $code -ne 1 ] || [ "$report" != "$expected" ]; then
  printf 'add_spdx --check on the fixture: exit %s\n%s\nexpected exit 1 and:\n%s\n' \
    "$code" "$report" "$expected"
  fail=1
fi

git -C "$fixture" rm -q --cached odd.weird
"$tool" -C "$fixture" >/dev/null || { echo "add_spdx failed on the fixture"; fail=1; }
first_lines() { head -n "$2" "$fixture/$1" | tr '\n' '|'; }
for case in "sub/main.cpp 2 // SPDX-License-Identifier: MIT|int main() { return 0; }|" \
  "hello.sh 2 #!/bin/sh|# SPDX-License-Identifier: MIT|" \
  "run 2 #!/usr/bin/env python3|# SPDX-License-Identifier: MIT|" \
  "CMakeLists.txt 1 # SPDX-License-Identifier: MIT|" \
  "x.1 2 .\\\" SPDX-License-Identifier: MIT|.TH X 1|" \
  "stub.tbd 3 --- !tapi-tbd|# SPDX-License-Identifier: MIT|tbd-version: 4|" \
  "sub/done.h 2 // SPDX-License-Identifier: MIT|#pragma once|" \
  "notes.md 1 # Notes|"; do
  file=${case%% *} rest=${case#* }
  count=${rest%% *} want=${rest#* }
  got=$(first_lines "$file" "$count")
  if [ "$got" != "$want" ]; then
    echo "$file begins: '$got', expected '$want'"
    fail=1
  fi
done
if ! "$tool" -C "$fixture" --check >/dev/null; then
  echo "add_spdx --check still reports files after adding the lines"
  fail=1
fi
[ -x "$fixture/hello.sh" ] || { echo "hello.sh lost its execute permission"; fail=1; }

[ $fail -eq 0 ] || exit 1
if ! git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: $source is not a git checkout, only the fixture was checked"
  exit 77
fi
"$tool" -C "$source" --check || exit 1
echo "licence lines ok"
