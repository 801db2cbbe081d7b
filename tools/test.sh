#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, one CMake
# workflow preset per stage (CMakePresets.json; each also runs by itself as
# `cmake --workflow --preset NAME`):
#   release    the optimised, hardened build and its whole suite
#   asan       the suite under AddressSanitizer + UndefinedBehaviorSanitizer (clang)
#   fuzz       each fuzz target for FUZZ_SECONDS (default 30), in the asan build
#   tsan       the suite under ThreadSanitizer, but for the release-only checks
#   memcheck   the tests labelled memcheck, under valgrind, with every program
#              they start traced
#   lint       clang-format drift, clang-tidy, cppcheck
#   arm64      cross build for aarch64, the whole suite under qemu-user
#   armhf      cross build for 32-bit arm, the whole suite under qemu-user
#   compilers  the release suite with GCC 11 and the oldest and newest clang
# With stage names as arguments only those run. Builds land in build/<preset>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
stages=("$@")
[ ${#stages[@]} -eq 0 ] &&
  stages=(release asan fuzz tsan memcheck lint arm64 armhf compilers)

export CTEST_PARALLEL_LEVEL=${JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)}

native=(cmake ninja-build g++ libjsoncpp-dev googletest libgtest-dev libgmock-dev
  binutils file python3)
# What the whole suite's checks use: ABI, hardening, package, the log daemon.
checks=(abigail-tools devscripts blhc dpkg-dev rsyslog util-linux lintian help2man file)
deps() {  # deps STAGE: the Debian packages the stage needs
  case "$1" in
    release | memcheck)
      echo "${native[@]}" "${checks[@]}" libbenchmark-dev nlohmann-json3-dev valgrind
      ;;
    asan | fuzz) echo "${native[@]}" "${checks[@]}" clang libclang-rt-14-dev ;;
    tsan) echo "${native[@]}" ;;
    lint) echo "${native[@]}" clang clang-tidy clang-format cppcheck ;;
    arm64) echo "${native[@]}" "${checks[@]}" g++-aarch64-linux-gnu qemu-user-static mount \
      libjsoncpp-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 ;;
    armhf) echo "${native[@]}" "${checks[@]}" g++-arm-linux-gnueabihf qemu-user-static mount \
      libjsoncpp-dev:armhf libgtest-dev:armhf libgmock-dev:armhf ;;
    compilers) echo "${native[@]}" "${checks[@]}" g++-11 clang-13 clang-22 libclang-rt-22-dev ;;
  esac
}

workflow() {  # workflow PRESET
  local start=$SECONDS
  printf '\n==== %s ====\n' "$1"
  cmake --workflow --preset "$1"
  printf '==== %s: %d s\n' "$1" $((SECONDS - start))
}

# An ARM test program must be able to start another ARM program (the
# notifier, the host), so the emulator is registered with the kernel for the
# stage and unregistered after, whatever happens.
cross() {  # cross PRESET
  local arch=$1
  "$top/tools/binfmt.sh" register
  trap '"$top/tools/binfmt.sh" unregister' EXIT
  workflow "$arch"
  "$top/tools/binfmt.sh" unregister
  trap - EXIT
}

for s in "${stages[@]}"; do
  case "$s" in
    release | asan | fuzz | tsan | memcheck | lint | arm64 | armhf | compilers) ;;
    *)
      echo "test.sh: unknown stage '$s' (release asan fuzz tsan memcheck lint arm64 armhf compilers)" >&2
      exit 2
      ;;
  esac
done

for s in "${stages[@]}"; do
  case "$s" in arm64 | armhf) "$top/tools/deps.sh" --arch "${s}" ;; esac
  # shellcheck disable=SC2046 # one package a word
  "$top/tools/deps.sh" $(deps "$s")
done

for s in "${stages[@]}"; do
  case "$s" in
    arm64 | armhf) cross "$s" ;;
    compilers) for c in gcc11 clang13 clang22; do workflow "$c"; done ;;
    *) workflow "$s" ;;
  esac
done
printf '\nall stages passed: %s\n' "${stages[*]}"
