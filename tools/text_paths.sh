# shellcheck shell=bash
# Sourced: which installed or packaged text files name a path they must not.
# texts_naming ROOT PATH...: counts in `texts` the text files below ROOT
# (gzip-compressed ones read uncompressed; ELF files and ROOT/usr/lib/debug
# left out) and lists in `leaks`, each after a space and relative to ROOT,
# those that hold any of the PATHs.
texts_naming() {
  local root=$1 file path
  shift
  local patterns=() reader=()
  for path in "$@"; do patterns+=(-e "$path"); done
  texts=0
  leaks=""
  while IFS= read -r -d '' file; do
    case $(head -c 4 "$file" | od -An -c | tr -d ' ') in
      177ELF) continue ;;
      037213*) reader=(gzip -dc) ;;
      *) reader=(cat) ;;
    esac
    texts=$((texts + 1))
    if "${reader[@]}" "$file" | grep -qF "${patterns[@]}"; then leaks+=" ${file#"$root"/}"; fi
  done < <(find "$root" -type f ! -path "$root/usr/lib/debug/*" -print0)
}
