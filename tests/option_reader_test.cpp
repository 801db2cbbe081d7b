// Tests of the option reader the stand-ins' programs read their command
// lines with: each option as written, its value, where the options end, and
// what is left as operands.
#include "support/option_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testenv/named_row.h"

namespace {

using vakoplatform::OptionReader;

enum : int { kColor = 256, kVerbose, kLevel };
constexpr option kLongOptions[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"color", required_argument, nullptr, kColor},
    {"verbose", no_argument, nullptr, kVerbose},
    {"level", optional_argument, nullptr, kLevel},
    {nullptr, 0, nullptr, 0},
};

// What a reader of `args` says, option by option: "SPELLING",
// "SPELLING=VALUE" (the next argument), "SPELLING+VALUE" (attached),
// "unknown SPELLING", "missing SPELLING"; then "end", "end --" when "--"
// ended the options, and the operands.
std::vector<std::string> Transcript(OptionReader& reader) {
  std::vector<std::string> said;
  for (;;) {
    const int c = reader.Next();
    if (c == OptionReader::kEnd) {
      said.emplace_back(reader.EndedByDoubleDash() ? "end --" : "end");
      break;
    }
    if (c == OptionReader::kUnknown || c == OptionReader::kMissingValue) {
      said.push_back((c == OptionReader::kUnknown ? "unknown " : "missing ") + reader.Spelling());
      return said;
    }
    std::string option = reader.Spelling();
    // An option that takes a value always shows it; any other, only when
    // it was given one.
    if (c == 'c' || c == kColor || !reader.Value().empty() || reader.ValueAttached()) {
      option += (reader.ValueAttached() ? "+" : "=") + reader.Value();
    }
    said.push_back(option);
  }
  for (const std::string& operand : reader.Operands()) {
    said.push_back(operand);
  }
  return said;
}

struct OptionCase : testenv::NamedRow<OptionCase> {
  std::vector<std::string> args;
  std::vector<std::string> said;
  const char* shortOptions = "qc:";
};

class OptionReaderTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionReaderTest, ReadsEachOptionAsWritten) {
  const OptionCase& c = GetParam();
  OptionReader reader(c.args, c.shortOptions, kLongOptions);
  EXPECT_EQ(Transcript(reader), c.said);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionReaderTest,
    ::testing::Values(
        OptionCase{"NoArguments", {}, {"end"}},
        OptionCase{"ClusterAndOperands", {"-qc", "X", "a", "-q"}, {"-q", "-c=X", "end", "a", "-q"}},
        OptionCase{"AttachedShortValue", {"-cX", "-c-Y"}, {"-c+X", "-c+-Y", "end"}},
        OptionCase{"LongValues",
                   {"--color=red", "--color", "blue"},
                   {"--color+red", "--color=blue", "end"}},
        OptionCase{"Abbreviations", {"--verb", "--col=x"}, {"--verbose", "--color+x", "end"}},
        OptionCase{"EmptyValues", {"--color=", "-c", ""}, {"--color+", "-c=", "end"}},
        // An optional value is only ever attached: the next argument stays
        // an operand.
        OptionCase{"OptionalValue",
                   {"--level", "--lev=2", "--level=", "--level", "x"},
                   {"--level", "--level+2", "--level+", "--level", "end", "x"}},
        OptionCase{
            "FlagLastInTheOptionString", {"-cq", "-q", "a"}, {"-c+q", "-q", "end", "a"}, "c:q"},
        OptionCase{"DoubleDashEnds", {"-q", "--", "-c", "--"}, {"-q", "end --", "-c", "--"}},
        OptionCase{"DoubleDashAsAValue", {"-c", "--", "a"}, {"-c=--", "end", "a"}},
        OptionCase{"LoneDashIsAnOperand", {"-", "-q"}, {"end", "-", "-q"}},
        OptionCase{"UnknownLongByItsWholeArgument", {"--colour=x"}, {"unknown --colour=x"}},
        OptionCase{"ValueForAFlag", {"--quiet=1"}, {"unknown --quiet=1"}},
        OptionCase{"UnknownShortInACluster", {"-qx"}, {"-q", "unknown -x"}},
        OptionCase{"ColonIsNoOption", {"-q:"}, {"-q", "unknown -:"}},
        OptionCase{"UnknownShortAfterALongOne", {"--quiet", "-xq"}, {"--quiet", "unknown -x"}},
        OptionCase{"MissingShortValue", {"-q", "-c"}, {"-q", "missing -c"}},
        OptionCase{"MissingLongValueAbbreviated", {"--col"}, {"missing --color"}}),
    testenv::RowName());

TEST(OptionReaderTest, StartsAfreshWhereAnotherStopped) {
  OptionReader first({"-qqc"}, "qc:", kLongOptions);
  ASSERT_EQ(first.Next(), 'q');  // inside the cluster
  OptionReader second({"-c", "X", "a"}, "qc:", kLongOptions);
  EXPECT_EQ(Transcript(second), (std::vector<std::string>{"-c=X", "end", "a"}));
}

TEST(OptionReaderTest, BeforeTheFirstOptionEveryArgumentIsAnOperand) {
  const OptionReader reader({"-q", "a"}, "qc:", kLongOptions);
  EXPECT_EQ(reader.Operands(), (std::vector<std::string>{"-q", "a"}));
}

TEST(OptionReaderTest, TellsAMisplacedOptionFromAnOperand) {
  OptionReader reader({}, "qc:", kLongOptions);
  for (const char* arg : {"-q", "-c", "-qx", "--quiet", "--verb", "--color=1"}) {
    EXPECT_TRUE(reader.SpellsAnOption(arg)) << arg;
  }
  // ':' marks a value in the option string; it is no option itself.
  for (const char* arg : {"-x", "-1", "-:", "-", "--", "--=q", "--colour", "--events", "q", ""}) {
    EXPECT_FALSE(reader.SpellsAnOption(arg)) << arg;
  }
}

}  // namespace
