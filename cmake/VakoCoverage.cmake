# The coverage of the suite as CTest tests on either side of it: the counters
# cleared (label coverage-reset) and the report judged (label
# coverage-report), each a test step of the coverage workflow of its own.
if(NOT VAKO_BUILD_TESTS)
  message(FATAL_ERROR "VAKO_COVERAGE measures the tests: it needs VAKO_BUILD_TESTS")
endif()
find_program(VAKO_GCOVR gcovr REQUIRED)
# The gcov of the compiler's own version reads its data.
string(REGEX MATCH "^[0-9]+" _vako_gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
find_program(VAKO_GCOV NAMES gcov-${_vako_gcc_major} gcov REQUIRED)
add_test(NAME coverage_reset
  COMMAND "${PROJECT_SOURCE_DIR}/tools/coverage.sh" reset "${CMAKE_BINARY_DIR}")
set_tests_properties(coverage_reset PROPERTIES LABELS coverage-reset)
add_test(NAME coverage_report
  COMMAND "${PROJECT_SOURCE_DIR}/tools/coverage.sh" report "${CMAKE_BINARY_DIR}")
set_tests_properties(coverage_report PROPERTIES LABELS coverage-report
  ENVIRONMENT "GCOV=${VAKO_GCOV}")

# Where a vfork runs as a plain fork (an emulator, valgrind), the launcher
# learns of a failed exec through a pipe of its own instead of from
# posix_spawn. Its suite is run that way here too, under valgrind's core
# with no tool, so that the way cross builds take is measured and judged
# natively.
find_program(VAKO_VALGRIND valgrind REQUIRED)
add_test(NAME vlibc_exec_test.plain_fork
  COMMAND "${VAKO_VALGRIND}" --tool=none -q --error-exitcode=1 $<TARGET_FILE:vlibc_exec_test>)
