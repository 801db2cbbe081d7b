# The static checks of the tree as CTest tests, label "lint": formatting
# drift, clang-tidy over this build's compile commands, cppcheck.
enable_testing()
foreach(check format tidy cppcheck)
  add_test(NAME lint.${check}
    COMMAND "${PROJECT_SOURCE_DIR}/tools/lint.sh" ${check} "${CMAKE_BINARY_DIR}")
  set_tests_properties(lint.${check} PROPERTIES LABELS lint)
endforeach()
