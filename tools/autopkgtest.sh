#!/usr/bin/env bash
# The installed-package tests of debian/tests on the packages of a
# tools/package.sh run, by autopkgtest's null runner: on this machine, which
# they change (the packages are installed, then removed by the last test):
#   tools/autopkgtest.sh PACKAGES_DIR
# Run it on a machine made for it (CI's, a fresh Debian 12). Exit 0 all
# pass, 1 one fails, 77 when it cannot run here (not root, no autopkgtest,
# the packages installed already) and says why.
set -euo pipefail
dir=${1:?usage: autopkgtest.sh PACKAGES_DIR}
changes=("$dir"/*.changes)
[ -f "${changes[0]}" ] || { echo "autopkgtest: no .changes in $dir" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "autopkgtest: needs root (it installs and removes the packages); skipped"
  exit 77
fi
command -v autopkgtest >/dev/null || { echo "autopkgtest: not found (Debian package autopkgtest); skipped"; exit 77; }
if dpkg-query -W -f='${Status}\n' vakotrovik-fileindex-event-handler 2>/dev/null | grep -q installed; then
  echo "autopkgtest: the packages are installed on this machine already; the tests would remove them; skipped"
  exit 77
fi
status=0
autopkgtest "${changes[0]}" -- null || status=$?
# 0 all passed, 2 some skipped: only a failure fails.
case $status in
  0 | 2) echo "autopkgtest: passed (exit status $status)" ;;
  *) echo "autopkgtest: failed (exit status $status)"; exit 1 ;;
esac
