#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing
# (NAME or NAME:ARCH). `deps.sh --arch ARCH` first adds a foreign
# architecture to dpkg, for the multiarch packages of a cross build.
# `deps.sh --build-dep [-a ARCH] [-P PROFILES]` installs what the build
# needs, from its one list, debian/control (apt-get build-dep), when
# dpkg-checkbuilddeps finds something missing; `--build-dep --missing ...`
# only prints what is missing, one a line.
# Uses sudo when not run as root. Safe to run again: present packages are
# left alone, and apt is only touched when something is missing.
set -euo pipefail

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

if [ "${1:-}" = --arch ]; then
  arch=${2:?usage: deps.sh --arch ARCH}
  if [ "$arch" != "$(dpkg --print-architecture)" ] &&
    ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "deps: adding architecture $arch"
    "${sudo[@]}" dpkg --add-architecture "$arch"
    "${sudo[@]}" apt-get update -qq
  fi
  exit 0
fi

top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --build-dep ]; then
  shift
  only_list=0
  options=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --missing) only_list=1 ;;
      -a | -P) options+=("$1" "${2:?deps.sh --build-dep: $1 needs a value}"); shift ;;
      *) echo "deps: --build-dep takes [--missing] [-a ARCH] [-P PROFILES], not '$1'" >&2; exit 2 ;;
    esac
    shift
  done
  # dpkg-checkbuilddeps is dpkg-dev's; before it is there everything is missing.
  unmet=""
  if command -v dpkg-checkbuilddeps >/dev/null; then
    unmet=$(cd "$top" && dpkg-checkbuilddeps "${options[@]}" 2>&1 >/dev/null |
      sed -n 's/.*Unmet build dependencies: //p') || true
    satisfied=$(cd "$top" && dpkg-checkbuilddeps "${options[@]}" >/dev/null 2>&1 && echo yes || true)
  else
    unmet="dpkg-dev (then what debian/control names)"
    satisfied=""
  fi
  if [ "$only_list" -eq 1 ]; then
    [ -n "$satisfied" ] || printf '%s\n' "${unmet:-(what debian/control names)}"
    exit 0
  fi
  [ -z "$satisfied" ] || exit 0
  echo "deps: installing the build dependencies of debian/control${options[*]:+ (${options[*]})}: $unmet"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  command -v dpkg-checkbuilddeps >/dev/null ||
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
  (cd "$top" && "${sudo[@]}" apt-get build-dep -y -qq "${options[@]}" ./ >/dev/null)
  exit 0
fi

missing=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ ${#sudo[@]} -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
