#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   release   the optimised, hardened build and its whole test suite
#   asan      the suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
#             and each fuzz target for FUZZ_SECONDS (default 30)
#   tsan      the concurrency tests under ThreadSanitizer
#   valgrind  the support layer's tests and the host's event streams under memcheck
#   lint      clang-format drift, clang-tidy and cppcheck
# With stage names as arguments only those run. VAKO_WERROR=ON (the CI
# default) turns compiler warnings into errors.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$top/build-test}
werror=${VAKO_WERROR:-ON}
jobs=${JOBS:-$(nproc)}
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(release asan tsan valgrind lint)

"$top/tools/deps.sh" cmake ninja-build g++ clang libclang-rt-14-dev libjsoncpp-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev \
  valgrind abigail-tools clang-tidy clang-format cppcheck binutils file

configure() {  # configure DIR [cmake args...]
  local dir=$1
  shift
  cmake -S "$top" -B "$dir" -G Ninja -DVAKO_WERROR="$werror" "$@" >/dev/null
}

stage() { printf '\n==== %s ====\n' "$*"; }

run_release() {
  stage "release build and tests"
  configure "$out/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAKO_BUILD_BENCH=ON
  cmake --build "$out/release" -j "$jobs"
  (cd "$out/release" && ctest -j "$jobs" --output-on-failure --timeout 300)
}

run_asan() {
  stage "AddressSanitizer + UndefinedBehaviorSanitizer build, tests and fuzzing"
  CC=clang CXX=clang++ configure "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVAKO_SANITIZE=address,undefined -DVAKO_BUILD_FUZZ=ON
  cmake --build "$out/asan" -j "$jobs"
  (cd "$out/asan" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -j "$jobs" --output-on-failure --timeout 600 -LE no-sanitizer)
  if [ -x "$top/fuzz/run_fuzzers.sh" ]; then
    "$top/fuzz/run_fuzzers.sh" "$out/asan" "${FUZZ_SECONDS:-30}"
  fi
}

run_tsan() {
  stage "ThreadSanitizer: the concurrency tests"
  configure "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAKO_SANITIZE=thread
  cmake --build "$out/tsan" -j "$jobs" --target handler_test status_mgr_test vlibc_exec_test \
    notifier_test fileindex_event_handler vakokronotify
  (cd "$out/tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest -j "$jobs" --output-on-failure --timeout 600 -R 'Concurren')
}

run_valgrind() {
  stage "valgrind memcheck"
  [ -d "$out/release" ] || run_release
  "$top/tools/valgrind.sh" "$out/release"
}

run_lint() {
  stage "clang-format, clang-tidy, cppcheck"
  # clang-tidy reads the compile commands of a clang configuration.
  CC=clang CXX=clang++ configure "$out/lint" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVAKO_BUILD_BENCH=ON -DVAKO_BUILD_FUZZ=ON
  "$top/tools/lint.sh" "$out/lint"
}

for s in "${stages[@]}"; do
  case "$s" in
    release | asan | tsan | valgrind | lint) "run_$s" ;;
    *) echo "test.sh: unknown stage '$s' (release asan tsan valgrind lint)" >&2; exit 2 ;;
  esac
done
printf '\nall stages passed: %s\n' "${stages[*]}"
