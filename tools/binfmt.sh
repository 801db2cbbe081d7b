#!/usr/bin/env bash
# Lets the kernel run arm64 and armhf programs through the static qemu, so a
# cross build's tests can start other target programs (the host, the
# notifier, the plug-in's crash path), and undoes exactly that afterwards:
#   tools/binfmt.sh register     mount binfmt_misc if needed, register what is missing
#   tools/binfmt.sh unregister   remove what register added, unmount if it mounted
#   tools/binfmt.sh status       print the state of the two entries
# register records what it did in VAKO_BINFMT_STATE (default
# /run/vako-binfmt.state); unregister reads it, so entries that were there
# before (someone else's) are left alone. Needs root and qemu-user-static.
set -euo pipefail
dir=/proc/sys/fs/binfmt_misc
state=${VAKO_BINFMT_STATE:-/run/vako-binfmt.state}
arches="aarch64 arm"

die() {
  echo "binfmt: $*" >&2
  exit 1
}
mounted() { [ -e "$dir/register" ]; }

register() {
  [ ! -e "$state" ] || die "$state exists: unregister first (or remove it if stale)"
  local did=()
  if ! mounted; then
    mount -t binfmt_misc binfmt_misc "$dir" || die "cannot mount binfmt_misc on $dir"
    did+=(mount)
  fi
  local arch conf line flags
  for arch in $arches; do
    if [ -e "$dir/qemu-$arch" ]; then
      grep -qx enabled "$dir/qemu-$arch" || die "qemu-$arch is registered but disabled"
      if grep -q '^flags: .*O' "$dir/qemu-$arch"; then
        echo "binfmt: warning: qemu-$arch is registered with flag O: a program started with" \
          "standard input closed will read its own file there" >&2
      fi
      echo "binfmt: qemu-$arch was registered already: $(sed -n 's/^interpreter //p' "$dir/qemu-$arch")"
      continue
    fi
    conf=/usr/lib/binfmt.d/qemu-$arch.conf
    [ -f "$conf" ] || die "$conf missing (install qemu-user-static)"
    # Debian's line with its flags but O: with O the kernel opens the
    # program for qemu into the lowest free descriptor and qemu keeps it
    # open, so a program started with its standard input closed reads its
    # own file there. F opens the interpreter now, so it also serves in
    # other mount namespaces; P keeps argv[0] as the caller gave it.
    line=$(grep -v '^[#;]' "$conf" | grep . | head -n 1)
    flags=${line##*:}
    line=${line%:*}:${flags//O/}
    printf '%s' "$line" >"$dir/register" || die "the kernel refused $conf"
    did+=("qemu-$arch")
    echo "binfmt: registered qemu-$arch ($(sed -n 's/^interpreter //p' "$dir/qemu-$arch"))"
  done
  printf '%s\n' "${did[@]}" >"$state"
}

unregister() {
  [ -e "$state" ] || die "$state missing: nothing registered by this script"
  local what
  # Entries first, the mount last.
  while read -r what; do
    case $what in
      qemu-*) if [ -e "$dir/$what" ]; then echo -1 >"$dir/$what"; echo "binfmt: removed $what"; fi ;;
    esac
  done <"$state"
  if grep -qx mount "$state"; then
    umount "$dir"
    echo "binfmt: unmounted $dir"
  fi
  rm -f "$state"
}

status() {
  if ! mounted; then
    echo "binfmt_misc not mounted"
    return
  fi
  local arch
  for arch in $arches; do
    if [ -e "$dir/qemu-$arch" ]; then
      echo "qemu-$arch: $(head -n 1 "$dir/qemu-$arch"), $(sed -n 's/^interpreter //p' "$dir/qemu-$arch")"
    else
      echo "qemu-$arch: not registered"
    fi
  done
}

case ${1:-} in
  register) register ;;
  unregister) unregister ;;
  status) status ;;
  *) echo "usage: binfmt.sh register|unregister|status" >&2; exit 2 ;;
esac
