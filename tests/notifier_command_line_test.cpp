// Tests of the notifier's command-line parser, without running the program:
// what each command line is refused with, and what an accepted one asks for.
#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testenv/named_row.h"

namespace {

using notifier::ParseCommandLine;
using notifier::Request;
using notifier::UsageError;

// Puts ParseCommandLine through its three outcomes: a UsageError with an exact text, a Request, or
// an empty optional when help is asked for. The first two are table-driven: a row carries its
// name, an argument list and the expected result, and one parameterised test body runs per row.
// The argument lists begin with the first real argument, not with the program's name. No state is
// shared between rows, so their order does not matter and a new corner of the syntax needs only a
// new row.
struct UsageCase : testenv::NamedRow<UsageCase> {
  std::vector<std::string> args;
  // Compared in full, so rewording a message in the parser means rewording it here too.
  const char* problem;  // UsageError::what()
};

class RefusedCommandLineTest : public ::testing::TestWithParam<UsageCase> {};

// An exception of another type is not caught here; googletest reports it as a failure of the row.
TEST_P(RefusedCommandLineTest, ThrowsUsageErrorNamingTheProblem) {
  const UsageCase& c = GetParam();
  try {
    ParseCommandLine(c.args);
    // Reached when the parser returns instead of throwing, be it with a request or with the empty
    // optional that stands for help. Without it a wrongly accepted command line would pass
    // unnoticed.
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& e) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(e.what(), c.problem);
  }
}

// Several rows break more than one rule, or could be read in two ways, and so fix which problem is
// named. "--bubble" comes without -c, yet the unknown option is reported. In "-c -b true" the -b
// is not taken as the application id. Operands are counted without options and their values: "-c X
// bob a:b" has 2. Four operands get a message of their own, as only the closing tag is lacking.
// "<abbr>" keeps the anchor check from being a mere test for the prefix "<a".
INSTANTIATE_TEST_SUITE_P(
    BadUsages, RefusedCommandLineTest,
    ::testing::Values(
        UsageCase{"NoArguments", {}, "option -c APP_ID is required"},
        UsageCase{"MissingAppId", {"bob", "a:b", "c:d"}, "option -c APP_ID is required"},
        UsageCase{"AppIdValueMissingAtEnd", {"-c"}, "option -c needs a value"},
        UsageCase{"AppIdValueIsAnOption",
                  {"-c", "-b", "true", "bob", "a:b", "c:d"},
                  "option -c needs a value"},
        UsageCase{"EmptyAppId",
                  {"-c", "", "bob", "a:b", "c:d"},
                  "option -c needs a non-empty application id"},
        UsageCase{"UnknownOption", {"-c", "X", "-x", "bob", "a:b", "c:d"}, "unknown option '-x'"},
        UsageCase{"UnknownLongOption", {"--bubble", "true"}, "unknown option '--bubble'"},
        UsageCase{"RepeatedOption",
                  {"-c", "X", "-b", "true", "-b", "false", "bob", "a:b", "c:d"},
                  "option -b is given more than once"},
        UsageCase{"BubbleNotABoolean",
                  {"-c", "X", "-b", "yes", "bob", "a:b", "c:d"},
                  "option -b expects true or false, got 'yes'"},
        UsageCase{"EmailNotABoolean",
                  {"-c", "X", "-e", "TRUE", "bob", "a:b", "c:d"},
                  "option -e expects true or false, got 'TRUE'"},
        UsageCase{"BubbleValueMissing", {"-c", "X", "-b"}, "option -b needs a value"},
        UsageCase{"TwoOperands",
                  {"-c", "X", "bob", "a:b"},
                  "expected 3 or 5 operands (ADDRESSEE TITLE_KEY MESSAGE_KEY [LINK_OPEN "
                  "LINK_CLOSE]), got 2"},
        UsageCase{"LinkOpenWithoutClose",
                  {"-c", "X", "bob", "a:b", "c:d", "<a>"},
                  "LINK_OPEN is given without LINK_CLOSE"},
        UsageCase{"SixOperands",
                  {"-c", "X", "bob", "a:b", "c:d", "<a>", "</a>", "extra"},
                  "expected 3 or 5 operands (ADDRESSEE TITLE_KEY MESSAGE_KEY [LINK_OPEN "
                  "LINK_CLOSE]), got 6"},
        UsageCase{"EmptyAddressee", {"-c", "X", "", "a:b", "c:d"}, "ADDRESSEE is empty"},
        UsageCase{
            "GroupWithoutName", {"-c", "X", "@", "a:b", "c:d"}, "ADDRESSEE '@' names no group"},
        UsageCase{"TitleKeyWithoutColon",
                  {"-c", "X", "bob", "title", "c:d"},
                  "TITLE_KEY 'title' is not of the form section:key"},
        UsageCase{"TitleKeyWithoutSection",
                  {"-c", "X", "bob", ":key", "c:d"},
                  "TITLE_KEY ':key' is not of the form section:key"},
        UsageCase{"MessageKeyWithoutKey",
                  {"-c", "X", "bob", "a:b", "error:"},
                  "MESSAGE_KEY 'error:' is not of the form section:key"},
        UsageCase{"MessageKeyWithTwoColons",
                  {"-c", "X", "bob", "a:b", "a:b:c"},
                  "MESSAGE_KEY 'a:b:c' is not of the form section:key"},
        UsageCase{"LinkOpenNotAnAnchor",
                  {"-c", "X", "bob", "a:b", "c:d", "<b>", "</a>"},
                  "LINK_OPEN '<b>' is not an opening <a ...> tag"},
        UsageCase{"LinkOpenOtherTagStartingWithA",
                  {"-c", "X", "bob", "a:b", "c:d", "<abbr>", "</a>"},
                  "LINK_OPEN '<abbr>' is not an opening <a ...> tag"},
        UsageCase{"LinkOpenUnterminated",
                  {"-c", "X", "bob", "a:b", "c:d", "<a href=\"x\"", "</a>"},
                  "LINK_OPEN '<a href=\"x\"' is not an opening <a ...> tag"},
        UsageCase{"LinkCloseWrong",
                  {"-c", "X", "bob", "a:b", "c:d", "<a>", "</b>"},
                  "LINK_CLOSE '</b>' is not </a>"}),
    testenv::RowName());

// Rows are initialised by position, the name first for the base. Keep the field order in step with
// the rows: bubble and email are both bool, so swapping them would still compile.
struct AcceptedCase : testenv::NamedRow<AcceptedCase> {
  std::vector<std::string> args;
  const char* app;
  bool bubble;
  bool email;
  const char* to;
  const char* titleKey;
  const char* messageKey;
  // There is no field for the closing tag, because "</a>" is the one value expected with a link.
  const char* linkOpen;  // null: no link markup
};

// The common command lines are accepted end to end in notifier_test; these
// are the corners of the syntax.
class AcceptedCommandLineTest : public ::testing::TestWithParam<AcceptedCase> {};

// A refused command line makes the parser throw, which fails the row before any field is compared.
TEST_P(AcceptedCommandLineTest, GivesTheRequestWithEveryArgument) {
  const AcceptedCase& c = GetParam();
  const std::optional<Request> request = ParseCommandLine(c.args);
  // Fatal, since the lines below dereference the optional, which is undefined when it is empty.
  // That would happen if a row were mistaken for a request for help.
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->app, c.app);
  EXPECT_EQ(request->bubble, c.bubble);
  EXPECT_EQ(request->email, c.email);
  EXPECT_EQ(request->to, c.to);
  EXPECT_EQ(request->titleKey, c.titleKey);
  EXPECT_EQ(request->messageKey, c.messageKey);
  // The null check must come first: building a std::string from a null pointer is undefined.
  if (c.linkOpen != nullptr) {
    // Comparing optional with optional makes an absent tag an ordinary mismatch, with no
    // dereference of an empty value.
    EXPECT_EQ(request->linkOpen, std::optional<std::string>(c.linkOpen));
    EXPECT_EQ(request->linkClose, std::optional<std::string>("</a>"));
  } else {
    // The two tags come as a pair, so without markup both must be absent, not empty strings.
    EXPECT_FALSE(request->linkOpen.has_value());
    EXPECT_FALSE(request->linkClose.has_value());
  }
  // The arguments are kept as given, options and "--" included: in the first row argv has six
  // entries, although the addressee is just "-bob".
  EXPECT_EQ(request->argv, c.args);
}

// None of these rows gives -b or -e, so the two false values are the defaults. After "--" the text
// "-bob" is an operand, while a lone "-" is one even without it. The tab in the last row shows
// that white space other than a blank may follow "<a".
INSTANTIATE_TEST_SUITE_P(Accepted, AcceptedCommandLineTest,
                         ::testing::Values(AcceptedCase{"OperandsAfterDoubleDashMayLookLikeOptions",
                                                        {"-c", "X", "--", "-bob", "a:b", "c:d"},
                                                        "X",
                                                        false,
                                                        false,
                                                        "-bob",
                                                        "a:b",
                                                        "c:d",
                                                        nullptr},
                                           AcceptedCase{"LoneDashIsAnOperand",
                                                        {"-c", "X", "-", "a:b", "c:d"},
                                                        "X",
                                                        false,
                                                        false,
                                                        "-",
                                                        "a:b",
                                                        "c:d",
                                                        nullptr},
                                           AcceptedCase{"AnchorWithAttributesAfterWhiteSpace",
                                                        {"-c", "X", "bob", "a:b", "c:d",
                                                         "<a\thref=\"x\">", "</a>"},
                                                        "X",
                                                        false,
                                                        false,
                                                        "bob",
                                                        "a:b",
                                                        "c:d",
                                                        "<a\thref=\"x\">"}),
                         testenv::RowName());

// The first two command lines lack the required -c and the operands, which would otherwise be a
// UsageError; here a throw would fail the test.
TEST(HelpTest, IsAskedForByEitherSpellingBeforeAnyProblem) {
  EXPECT_FALSE(ParseCommandLine({"--help"}).has_value());
  EXPECT_FALSE(ParseCommandLine({"-h"}).has_value());
  // One operand is a wrong count, and help still wins although it comes after a valid option.
  EXPECT_FALSE(ParseCommandLine({"-c", "X", "--help", "bogus"}).has_value());
}

}  // namespace
