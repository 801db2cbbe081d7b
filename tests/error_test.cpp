// vakotrovik::Error as another module of the product uses it: through the
// plug-in library that exports it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "testenv/named_row.h"

namespace {

using vakotrovik::Error;

// `reason` goes into the constructor; `composed` is the text expected from the base class's
// what().
struct Row : testenv::NamedRow<Row> {
  std::string reason;
  std::string composed;
};

class ErrorTextTest : public ::testing::TestWithParam<Row> {};

TEST_P(ErrorTextTest, ComposesTheBaseTextAndKeepsTheReason) {
  const Row& row = GetParam();
  const Error error(Error::INVALID_PARAMETER, row.reason);
  EXPECT_EQ(error.GetCode(), 120);
  EXPECT_EQ(error.GetReason(), row.reason) << "stored byte for byte";
  // The qualified call bypasses the override and reaches the composed text held by
  // std::runtime_error; a plain what() gives only the reason.
  EXPECT_EQ(std::string(error.std::runtime_error::what()), row.composed.c_str());
  // what() is the reason, also through the base classes.
  const std::exception& asException = error;
  EXPECT_STREQ(asException.what(), row.reason.c_str());
  // Compares addresses, not text. The pointer is therefore good only while the Error and its
  // reason live.
  EXPECT_EQ(asException.what(), error.GetReason().c_str()) << "points into the reason";
}

// An empty reason drops the whole ", reason=[...]" part. Brackets and line breaks are not escaped,
// so "a]b" comes out as "[a]b]".
INSTANTIATE_TEST_SUITE_P(
    Reasons, ErrorTextTest,
    ::testing::Values(Row{"Empty", "", "VakoTrovik error, code=120"},
                      Row{"Plain", "abc", "VakoTrovik error, code=120, reason=[abc]"},
                      Row{"Bracket", "a]b", "VakoTrovik error, code=120, reason=[a]b]"},
                      Row{"LineBreak", "a\nb", "VakoTrovik error, code=120, reason=[a\nb]"},
                      Row{"Data", "Missing property: path, data={}",
                          "VakoTrovik error, code=120, reason=[Missing property: path, data={}]"}),
    testenv::RowName());

// The constructor without a reason must match the "Empty" row above, and what() must still be a
// string rather than null.
TEST(ErrorTest, WithoutReasonIsLikeAnEmptyReason) {
  const Error error(Error::INVALID_PARAMETER);
  EXPECT_EQ(std::string(error.std::runtime_error::what()), "VakoTrovik error, code=120");
  ASSERT_NE(error.what(), nullptr);
  EXPECT_STREQ(error.what(), "");
  EXPECT_TRUE(error.GetReason().empty());
}

TEST(ErrorTest, OtherCodesArePrintedAsSignedDecimals) {
  // The temporary Error lives until the end of the full statement, so the pointer from what() is
  // still valid during the comparison.
  EXPECT_STREQ(Error(static_cast<Error::ErrorCode>(-7)).std::runtime_error::what(),
               "VakoTrovik error, code=-7");
  EXPECT_STREQ(Error(static_cast<Error::ErrorCode>(0x7fffffff), "x").std::runtime_error::what(),
               "VakoTrovik error, code=2147483647, reason=[x]");
}

TEST(ErrorTest, ReasonWithNulIsStoredWhole) {
  // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
  // would end after "a".
  const std::string reason("a\0b", 3);
  const Error error(Error::INVALID_PARAMETER, reason);
  EXPECT_EQ(error.GetReason(), reason);
  EXPECT_STREQ(error.what(), "a") << "a C reader stops at the NUL";
  // The composed text holds it too; runtime_error keeps the whole string,
  // but its what() is a C string as well.
  EXPECT_STREQ(error.std::runtime_error::what(), "VakoTrovik error, code=120, reason=[a");
}

TEST(ErrorTest, CopyCarriesEverythingAndOwnsItsReason) {
  const Error original(Error::INVALID_PARAMETER, "Not an object, data=1");
  const Error copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.GetCode(), original.GetCode());
  EXPECT_STREQ(copy.what(), original.what());
  EXPECT_STREQ(copy.std::runtime_error::what(), original.std::runtime_error::what());
  // Two `const char*` values are compared as addresses here, while EXPECT_STREQ above compared the
  // characters: the texts are equal but the buffers are separate.
  EXPECT_NE(copy.what(), original.what()) << "the copy's what() points into its own reason";
}

// Moving takes the reason over without copying it, and cannot throw; the
// destructor the class must declare would otherwise leave only the copy.
static_assert(std::is_nothrow_move_constructible<Error>::value, "Error moves");
// Assignment is a separate operation from construction and needs its own check. Falling back to a
// copy would make the trait false, since copying a std::string may throw.
static_assert(std::is_nothrow_move_assignable<Error>::value, "Error moves");

TEST(ErrorTest, MoveCarriesEverything) {
  Error original(Error::INVALID_PARAMETER, "Not an object, data=1");
  // Saved as a std::string before the move, because a pointer into `original` might not outlast
  // it. `original` is not read again afterwards.
  const std::string composed = original.std::runtime_error::what();
  const Error moved(std::move(original));
  EXPECT_EQ(moved.GetCode(), Error::INVALID_PARAMETER);
  EXPECT_STREQ(moved.what(), "Not an object, data=1");
  EXPECT_EQ(moved.std::runtime_error::what(), composed);
}

// Catching by reference keeps the thrown object whole, so what() still reaches the override and
// dynamic_cast finds the Error. Catching by value would slice it down to std::runtime_error, and
// what() would give the composed text instead of "r".
TEST(ErrorTest, IsCaughtAsItsBases) {
  try {
    throw Error(Error::INVALID_PARAMETER, "r");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "r");
    EXPECT_NE(dynamic_cast<const Error*>(&e), nullptr);
  }
}

}  // namespace
