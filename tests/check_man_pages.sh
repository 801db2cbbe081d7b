#!/usr/bin/env bash
# The man pages of the stand-in programs as man shows them: groff warns of
# nothing on either page, and each has the sections a reader looks for.
#   tests/check_man_pages.sh BUILD_DIR
# Exit 77 (a skip) when the build made no man pages or man is missing.
set -euo pipefail
build=${1:?usage: check_man_pages.sh BUILD_DIR}
# shellcheck source=/dev/null
. "$build/vako-target.sh"
if [ -n "$vako_no_man_pages" ]; then
  echo "SKIP: this build has no man pages: $vako_no_man_pages"
  exit 77
fi
if ! command -v man >/dev/null; then
  echo "SKIP: man is not installed (Debian package man-db)"
  exit 77
fi

failed=0
checked=0
for program in fileindex-host vakokronotify; do
  page=$build/man/$program.1.gz
  if [ ! -f "$page" ]; then
    echo "FAIL $page: missing"
    failed=1
    continue
  fi
  checked=$((checked + 1))
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
    echo "FAIL $page: man cannot show it: $warnings"
    failed=1
    continue
  }
  if [ -n "$warnings" ]; then
    printf 'FAIL %s: man --warnings:\n%s\n' "$page" "$warnings"
    failed=1
  fi
  sections=(NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO")
  # The notifier's help lists its options in its description.
  [ "$program" = fileindex-host ] && sections+=(OPTIONS DIAGNOSTICS EXAMPLES)
  for section in "${sections[@]}"; do
    if ! zcat "$page" | grep -Eq "^\.SH \"?$section\"?\$"; then
      echo "FAIL $page: no section $section"
      failed=1
    fi
  done
done
[ "$checked" -gt 0 ] || failed=1
[ "$failed" -eq 0 ] && echo "checked the man pages of fileindex-host and vakokronotify"
exit "$failed"
