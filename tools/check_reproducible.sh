#!/usr/bin/env bash
# The packages rebuilt with everything varied that a build must not depend
# on, compared byte for byte with a first build:
#   tools/check_reproducible.sh FIRST_DIR OUT_DIR
# FIRST_DIR holds the .changes of tools/package.sh (root, umask 022, UTC,
# C.UTF-8); OUT_DIR gets the second build, tools/package.sh --vary: user
# nobody, another host name, time zone UTC+14, locale C, umask 002, a
# deeper build path, and minutes later. Every .deb, the -dbgsym packages
# too, must be identical; diffoscope shows what differs in those that are
# not. Exit 0 identical, 1 not (or the build failed), 77 as tools/package.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ] || [ ! -d "$1" ]; then
  echo "usage: check_reproducible.sh FIRST_DIR OUT_DIR" >&2
  exit 2
fi
first=$(cd "$1" && pwd)
changes=("$first"/*.changes)
[ -f "${changes[0]}" ] || { echo "check_reproducible: no .changes in $first" >&2; exit 1; }
arch=$(sed -n 's/^Architecture: //p' "${changes[0]}" | tr ' ' '\n' | grep -vx -e source -e all | head -n 1)

status=0
"$top/tools/package.sh" --no-install --vary -a "$arch" --out "$2" >"$first/../varied.log" 2>&1 || status=$?
if ! ls "$2"/*.deb >/dev/null 2>&1; then
  # 77: the build could not start here (its dependencies, not root).
  if [ "$status" -eq 77 ]; then tail -n 1 "$first/../varied.log"; exit 77; fi
  tail -n 40 "$first/../varied.log"
  echo "check_reproducible: the varied build made no packages (exit status $status)"
  exit 1
fi
# Its own checks judge what the first build's did; here only the bytes count.
[ "$status" -eq 0 ] || echo "check_reproducible: note: the varied build's checks exited $status ($first/../varied.log)"
second=$(cd "$2" && pwd)

differ=0
count=0
for deb in "$first"/*.deb; do
  name=${deb##*/}
  count=$((count + 1))
  if [ ! -f "$second/$name" ]; then
    echo "FAIL  $name: not made by the varied build"
    differ=$((differ + 1))
  elif cmp -s "$deb" "$second/$name"; then
    echo "ok    $(sha256sum "$deb" | cut -c1-64)  $name"
  else
    echo "FAIL  $name differs:"
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$deb" "$second/$name" 2>&1 | head -n 60 | sed 's/^/        /' || true
    fi
    differ=$((differ + 1))
  fi
done
extra=$(comm -13 <(cd "$first" && ls -- *.deb) <(cd "$second" && ls -- *.deb))
[ -z "$extra" ] || { echo "FAIL  only in the varied build: $extra"; differ=$((differ + 1)); }
if [ "$differ" -ne 0 ] || [ "$count" -eq 0 ]; then
  echo "check_reproducible: $differ of $count packages differ"
  exit 1
fi
echo "check_reproducible: all $count packages identical"
