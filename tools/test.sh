#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, stage by stage;
# each stage runs CMake workflow presets (CMakePresets.json), which also run
# by themselves as `cmake --workflow --preset NAME`.
#   tools/test.sh [STAGE...]     the stages named, or all of them
#   tools/test.sh --plan [STAGE...]  say what would change and how long, then stop
#   tools/test.sh --list         the stages, one a line, each with its presets
#   tools/test.sh --help         the stages with what each does
# Before it starts it says what it will change on the machine (architectures
# added to dpkg, packages installed with apt, qemu registered with the
# kernel's binfmt_misc for a cross stage) and about how long it takes.
# JOBS (default: the number of cores) is the number of compile jobs and of
# clang-tidy processes; the test presets run 4 tests at a time. Builds land
# in build/<preset>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# The stages, the one list of them and of their packages:
#   name | workflow presets | foreign architecture (cross) | minutes on 2 cores | packages | what
# The minutes are those of the stage in a run of all of them on 2 cores,
# with the packages installed (memcheck reuses release's build, fuzz asan's):
# release measured (101 s, taskset to 2 cores, JOBS=2), lint (228 s, its
# build from scratch), memcheck (79 s, on release's build), coverage (44 s)
# and package (255 s in a fresh Debian 12) likewise, the others from their
# CPU time. A first run adds apt's downloads.
stage_table='
release   | release               | -     | 2  | +build-dep +bench valgrind                      | the optimised, hardened build (g++) and its whole CTest suite
asan      | asan                  | -     | 2  | +build-dep clang libclang-rt-14-dev             | the suite under AddressSanitizer + UndefinedBehaviorSanitizer (clang)
fuzz      | fuzz                  | -     | 1  | +build-dep clang libclang-rt-14-dev             | each fuzz target for FUZZ_SECONDS (30), in the asan build
tsan      | tsan                  | -     | 2  | +build-dep                                      | the suite under ThreadSanitizer
memcheck  | memcheck              | -     | 2  | +build-dep +bench valgrind                      | the tests labelled valgrind: memcheck runs in the release build
lint      | lint                  | -     | 4  | +build-dep +bench clang clang-tidy clang-format cppcheck | the build with clang-tidy and cppcheck on every compile, then clang-format drift
arm64     | arm64                 | arm64 | 3  | +build-dep:arm64 +cross:aarch64-linux-gnu:arm64 | cross build for aarch64, the whole suite under qemu-user
armhf     | armhf                 | armhf | 3  | +build-dep:armhf +cross:arm-linux-gnueabihf:armhf | cross build for 32-bit arm, the whole suite under qemu-user
compilers | gcc11 clang13 clang22 | -     | 4  | +build-dep g++-11 clang-13 clang-22 libclang-rt-22-dev | the suite with the oldest GCC (on Unix Makefiles) and the oldest and newest clang Debian 12 offers
coverage  | coverage              | -     | 1  | +build-dep gcovr valgrind                       | line and branch coverage of the suite (g++ --coverage), judged per area; HTML in build/coverage/coverage-report/index.html
package   | package               | -     | 5  | +build-dep lintian autopkgtest diffoscope-minimal | the Debian packages from a git archive export (umask 002): lintian, Depends, hardening, two varied builds byte for byte, autopkgtest
'
# +build-dep[:ARCH] stands for what debian/control says the build and its
# suite need (apt-get build-dep ./, for ARCH in a cross stage): the one list
# of them. A stage names only what it adds: +bench and +cross for the
# groups below, emulators, other compilers, sanitizer runtimes, packaging
# tools.
# The benchmarks' own libraries (the package build builds no benchmark).
bench=(libbenchmark-dev nlohmann-json3-dev)

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
# stage_field STAGE N: field N (1-6) of the stage's row; fails for no such stage.
stage_field() {
  local name presets arch minutes packages what
  while IFS='|' read -r name presets arch minutes packages what; do
    [ "$(trim "$name")" = "$1" ] || continue
    local fields=("$name" "$presets" "$arch" "$minutes" "$packages" "$what")
    trim "${fields[$(($2 - 1))]}"
    return 0
  done <<<"$stage_table"
  return 1
}
all_stages() { sed -n 's/^\([a-z0-9]*\) *|.*/\1/p' <<<"$stage_table"; }
deps() {  # deps STAGE: the Debian packages the stage needs
  local word
  for word in $(stage_field "$1" 5); do
    case "$word" in
      +build-dep*) ;;  # build_deps
      +bench) printf '%s\n' "${bench[@]}" ;;
      +cross:*:*)  # +cross:TRIPLE:ARCH: the cross compiler, the target's libraries, qemu
        local triple=${word#+cross:} arch=${word##*:}
        triple=${triple%:*}
        printf '%s\n' "g++-$triple" qemu-user-static mount
        ;;
      *) printf '%s\n' "$word" ;;
    esac
  done
}

build_deps() {  # build_deps STAGE: the deps.sh --build-dep options of the stage, if any
  local word
  for word in $(stage_field "$1" 5); do
    case "$word" in
      +build-dep) echo "-" ;;
      +build-dep:*) echo "-a ${word#+build-dep:}" ;;
    esac
  done
}

usage() {
  echo "usage: tools/test.sh [--plan] [STAGE...] | --list | --help"
  echo "stages (minutes on 2 cores, once the packages are installed):"
  local s
  for s in $(all_stages); do
    printf '  %-10s %3s  %s\n' "$s" "$(stage_field "$s" 4)" "$(stage_field "$s" 6)"
  done
}

plan_only=0
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  --list)  # STAGE PRESET...
    for s in $(all_stages); do echo "$s $(stage_field "$s" 2)"; done
    exit 0
    ;;
  --plan) plan_only=1; shift ;;
esac
stages=("$@")
[ ${#stages[@]} -eq 0 ] && mapfile -t stages < <(all_stages)
for s in "${stages[@]}"; do
  if ! stage_field "$s" 1 >/dev/null; then
    echo "test.sh: unknown stage '$s' ($(all_stages | tr '\n' ' '))" >&2
    exit 2
  fi
done

jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

# What this run changes on the machine, said before it changes anything.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
build_dep_sets=()
new_arches=()
cross_stages=()
minutes=0
for s in "${stages[@]}"; do
  minutes=$((minutes + $(stage_field "$s" 4)))
  arch=$(stage_field "$s" 3)
  if [ "$arch" != - ]; then
    cross_stages+=("$s")
    if ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
      [[ " ${new_arches[*]} " != *" $arch "* ]]; then
      new_arches+=("$arch")
    fi
  fi
  for pkg in $(deps "$s"); do
    if ! installed "$pkg" && [[ " ${missing[*]} " != *" $pkg "* ]]; then missing+=("$pkg"); fi
  done
  options=$(build_deps "$s")
  if [ -n "$options" ] && [[ " ${build_dep_sets[*]} " != *" $options "* ]]; then
    build_dep_sets+=("$options")
    # shellcheck disable=SC2046 # the options are words
    unmet=$("$top/tools/deps.sh" --build-dep --missing $([ "$options" = - ] || echo "$options"))
    label=build-dep
    [ "$options" = - ] || label="build-dep $options"
    [ -z "$unmet" ] || missing+=("[$label:] $unmet")
  fi
done
echo "test.sh: stages: ${stages[*]}; about $minutes minutes on 2 cores" \
  "($(nproc) cores here, JOBS=$jobs)"
if [ ${#new_arches[@]} -ne 0 ]; then
  echo "test.sh: will add the architectures ${new_arches[*]} to dpkg (dpkg --add-architecture;" \
    "kept afterwards) and update apt's lists"
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "test.sh: will install with apt (kept afterwards; about 10 more minutes):" \
    "${missing[*]}"
fi
if [ ${#cross_stages[@]} -ne 0 ]; then
  echo "test.sh: will register qemu-aarch64 and qemu-arm with the kernel's binfmt_misc for" \
    "the stages ${cross_stages[*]} (tools/binfmt.sh; for every process of the machine while" \
    "they run), and remove what it registered after each"
fi
packaging=0
if [[ " ${stages[*]} " == *" package "* ]]; then
  packaging=1
  echo "test.sh: the package stage, as root, installs the packages it built (autopkgtest's null" \
    "runner, with the tests' own needs) and removes them again"
fi
if [ ${#new_arches[@]} -eq 0 ] && [ ${#missing[@]} -eq 0 ] && [ ${#cross_stages[@]} -eq 0 ] &&
  [ "$packaging" -eq 0 ]; then
  echo "test.sh: changes nothing outside build/"
fi
[ "$plan_only" -eq 0 ] || exit 0

for arch in "${new_arches[@]}"; do "$top/tools/deps.sh" --arch "$arch"; done
for options in "${build_dep_sets[@]}"; do
  # shellcheck disable=SC2046 # the options are words
  "$top/tools/deps.sh" --build-dep $([ "$options" = - ] || echo "$options")
done
named=()
for pkg in "${missing[@]}"; do [[ $pkg == "["* ]] || named+=("$pkg"); done
if [ ${#named[@]} -ne 0 ]; then "$top/tools/deps.sh" "${named[@]}"; fi

# The table and CMakePresets.json name the same workflows: every preset of a
# stage exists, and every workflow preset belongs to a stage.
mapfile -t workflows < <(cmake --workflow --list-presets | sed -n 's/^ *"\([^"]*\)".*/\1/p')
staged=()
for s in $(all_stages); do
  for p in $(stage_field "$s" 2); do
    staged+=("$p")
    if [[ " ${workflows[*]} " != *" $p "* ]]; then
      echo "test.sh: stage $s names the workflow preset $p, which CMakePresets.json lacks" >&2
      exit 2
    fi
  done
done
for p in "${workflows[@]}"; do
  if [[ " ${staged[*]} " != *" $p "* ]]; then
    echo "test.sh: the workflow preset $p belongs to no stage of tools/test.sh" >&2
    exit 2
  fi
done

# After each workflow, passed or failed, every test it skipped with the
# reason it printed, from the JUnit file its test presets write.
workflow() {  # workflow PRESET
  local start=$SECONDS since status=0
  since=$(date +%s)
  printf '\n==== %s ====\n' "$1"
  cmake --workflow --preset "$1" || status=$?
  python3 "$top/tools/skipped_tests.py" "$1" "$since" || status=1
  printf '==== %s: %d s\n' "$1" $((SECONDS - start))
  return "$status"
}

# An ARM test program must be able to start another ARM program (the
# notifier, the host), so the emulator is registered with the kernel for the
# stage and unregistered after, whatever happens.
cross() {  # cross STAGE
  "$top/tools/binfmt.sh" register
  trap '"$top/tools/binfmt.sh" unregister' EXIT
  local p
  for p in $(stage_field "$1" 2); do workflow "$p"; done
  "$top/tools/binfmt.sh" unregister
  trap - EXIT
}

for s in "${stages[@]}"; do
  start=$SECONDS
  if [ "$(stage_field "$s" 3)" != - ]; then
    cross "$s"
  else
    for p in $(stage_field "$s" 2); do workflow "$p"; done
  fi
  printf '==== stage %s: %d s\n' "$s" $((SECONDS - start))
done
printf '\nall stages passed: %s\n' "${stages[*]}"
