// Rows of table tests: each row has a name, which gtest prints in place of
// the row's bytes and which names the case.
//
//   struct Case : testenv::NamedRow<Case> { int input; };
//   INSTANTIATE_TEST_SUITE_P(Inputs, CaseTest,
//                            ::testing::Values(Case{"Zero", 0}, Case{"One", 1}),
//                            testenv::RowName());
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace testenv {

template <typename Row>
struct NamedRow {
  // Implicit, so that a row is written {"Name", fields...} like any aggregate.
  NamedRow(const char* rowName) : name(rowName) {}  // NOLINT(google-explicit-constructor)

  const char* name;

  // Found by argument-dependent lookup for Row, and an exact match, so gtest
  // prefers it to its byte dump.
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

// Names each case after its row, for INSTANTIATE_TEST_SUITE_P.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

}  // namespace testenv
