// Tests of the notifier's command-line parser, without running the program:
// what each command line is refused with, and what an accepted one asks for.
#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "notifier_requests.h"
#include "testenv/named_row.h"

namespace {

using notifier::ParseCommandLine;
using notifier::Request;
using notifier::UsageError;

// Feeds argument lists to ParseCommandLine and checks its three outcomes: a thrown UsageError with
// an exact text, a Request, or an Asked value for help and version. Each outcome has a table of
// rows and a parameterised fixture whose single test runs once for each row. The accepted rows
// come from notifiertest::kRequests, so the parser is held to the requests listed there. A
// separate test parses several lines in a row to show that one parse leaves nothing behind for the
// next.
struct UsageCase : testenv::NamedRow<UsageCase> {
  // The arguments after the program name, which is not part of the list.
  std::vector<std::string> args;
  const char* problem;  // UsageError::what()
};

// Empty: it only binds the row type to the TEST_P below.
class RefusedCommandLineTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(RefusedCommandLineTest, ThrowsUsageErrorNamingTheProblem) {
  const UsageCase& c = GetParam();
  try {
    ParseCommandLine(c.args);
    // Runs only if the parser returned. An exception of another type is not caught here, and gtest
    // reports it as a failure.
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& e) {
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(e.what(), c.problem);
  }
}

// Rows with several faults fix which one is reported: with no arguments the missing -c comes
// before the operand count, and an unknown option comes before the missing -c. A separate value
// that looks like an option, "--" included, counts as missing. Booleans are exactly true or false
// in lower case. A key has one colon with text on both sides. Four operands have their own
// message, since they mean an opening tag without its closing one. "<abbr>" shows that "<a" alone
// does not make an anchor.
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
        UsageCase{"ValueForHelp", {"--help=all"}, "unknown option '--help=all'"},
        UsageCase{
            "AppIdValueIsDoubleDash", {"-c", "--", "bob", "a:b", "c:d"}, "option -c needs a value"},
        UsageCase{"RepeatedAttachedOption",
                  {"-cX", "-cY", "bob", "a:b", "c:d"},
                  "option -c is given more than once"},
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
        UsageCase{"EmptyLinkOpen",
                  {"-c", "X", "bob", "a:b", "c:d", "", "</a>"},
                  "LINK_OPEN '' is not an opening <a ...> tag"},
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

// Every request that notifier_test delivers end to end.
class AcceptedCommandLineTest : public ::testing::TestWithParam<notifiertest::RequestCase> {};

// The row's fields are compared one by one, so a failure names the field that was parsed wrongly.
TEST_P(AcceptedCommandLineTest, GivesTheRequestWithEveryArgument) {
  const notifiertest::RequestCase& c = GetParam();
  const notifier::ParsedCommandLine parsed = ParseCommandLine(c.args);
  // Null if the parser returned an Asked value instead; the ASSERT then ends the test before the
  // pointer is used.
  const Request* request = std::get_if<Request>(&parsed);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->app, c.app);
  EXPECT_EQ(request->bubble, c.bubble);
  EXPECT_EQ(request->email, c.email);
  EXPECT_EQ(request->to, c.to);
  EXPECT_EQ(request->titleKey, c.titleKey);
  EXPECT_EQ(request->messageKey, c.messageKey);
  // The two link operands come together or not at all, so a null linkOpen means that both
  // optionals must be empty.
  if (c.linkOpen != nullptr) {
    EXPECT_EQ(request->linkOpen, std::optional<std::string>(c.linkOpen));
    // The row needs no field for this, because "</a>" is the only closing tag the parser accepts.
    EXPECT_EQ(request->linkClose, std::optional<std::string>("</a>"));
  } else {
    EXPECT_FALSE(request->linkOpen.has_value());
    EXPECT_FALSE(request->linkClose.has_value());
  }
  // The request keeps the arguments as given: "--" is still there, and an attached value such as
  // "-cApp.Id" is not split.
  EXPECT_EQ(request->argv, c.args);
}

// Rows added to kRequests are picked up here without further change.
INSTANTIATE_TEST_SUITE_P(Accepted, AcceptedCommandLineTest,
                         ::testing::ValuesIn(notifiertest::kRequests), testenv::RowName());

// Each parse starts afresh, wherever the previous one stopped.
TEST(ParseTest, ForgetsThePreviousCommandLine) {
  EXPECT_THROW(ParseCommandLine({"-c", "X", "-bx"}), UsageError);  // stops inside "-bx"
  // A scan position left over from the failed parse would miss part of this line. The value is
  // attached this time, so app must be "Y" and not the earlier "X".
  const notifier::ParsedCommandLine parsed = ParseCommandLine({"-cY", "bob", "a:b", "c:d"});
  // Ends the test first if the variant holds the other type, for which std::get would throw.
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  EXPECT_EQ(std::get<Request>(parsed).app, "Y");
  // Fails at the very first argument, unlike the case above, which fails at the last; the valid
  // line after it must again be read from its start.
  EXPECT_THROW(ParseCommandLine({"-x", "-c", "X"}), UsageError);
  EXPECT_TRUE(std::holds_alternative<Request>(ParseCommandLine({"-c", "X", "bob", "a:b", "c:d"})));
}

// An argument list and the text it asks for; no row needs to be a complete request.
struct AskedCase : testenv::NamedRow<AskedCase> {
  std::vector<std::string> args;
  notifier::Asked asked;
};

// Empty as well, bound to AskedCase.
class AskedCommandLineTest : public ::testing::TestWithParam<AskedCase> {};

// The request for a text wins over faults that come after it: "--version -x" gives kVersion
// although -x is unknown, and "--help" needs neither -c nor operands.
TEST_P(AskedCommandLineTest, GivesWhatWasAskedForBeforeAnyProblem) {
  const AskedCase& c = GetParam();
  const notifier::ParsedCommandLine parsed = ParseCommandLine(c.args);
  ASSERT_TRUE(std::holds_alternative<notifier::Asked>(parsed));
  EXPECT_EQ(std::get<notifier::Asked>(parsed), c.asked);
}

// "--he" shows that a long option may be shortened. In HelpAfterAnOption the lone operand "bogus"
// would otherwise be refused for the operand count.
INSTANTIATE_TEST_SUITE_P(
    Texts, AskedCommandLineTest,
    ::testing::Values(
        AskedCase{"Help", {"--help"}, notifier::Asked::kHelp},
        AskedCase{"ShortHelp", {"-h"}, notifier::Asked::kHelp},
        AskedCase{"AbbreviatedHelp", {"--he"}, notifier::Asked::kHelp},
        AskedCase{"HelpAfterAnOption", {"-c", "X", "--help", "bogus"}, notifier::Asked::kHelp},
        AskedCase{"Version", {"--version"}, notifier::Asked::kVersion},
        AskedCase{"VersionBeforeProblems", {"--version", "-x"}, notifier::Asked::kVersion}),
    testenv::RowName());

}  // namespace
