# The static checks of the tree as CTest tests, label "lint": formatting
# drift, and proof that clang-tidy and cppcheck, which the build runs on every
# compile (CMAKE_CXX_CLANG_TIDY, CMAKE_CXX_CPPCHECK: the lint preset), read
# every source file of the tree.
enable_testing()
foreach(check format tidy cppcheck)
  add_test(NAME lint.${check}
    COMMAND "${PROJECT_SOURCE_DIR}/tools/lint.sh" ${check} "${CMAKE_BINARY_DIR}")
  set_tests_properties(lint.${check} PROPERTIES LABELS lint)
endforeach()
