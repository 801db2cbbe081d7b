// The real host drives the real plug-in on the stand-in platform: the demo's
// event stream and the streams every platform failure produces, checked by
// the host's report lines, its exit status and what the platform kept.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testenv/host_run.h"
#include "testenv/named_row.h"
#include "testenv/test_env.h"

namespace {

using testenv::HostRun;
using testenv::StartsWith;

// What is done to the private platform before the stream runs.
enum class Damage { kNone, kNoStateDir, kTempIsDirectory, kStoreCorrupt, kNoNotifier };

// The array is never closed, so the text does not parse as JSON. The test compares the file with
// this same constant afterwards, to show that the failing event left it untouched.
constexpr char kCorruptStore[] = "{\"shares\": [";

struct StreamCase : testenv::NamedRow<StreamCase> {
  Damage damage;
  std::string events;
  // The host's exit status: 0 when every event succeeded, 1 when at least one line or event
  // failed.
  int status;
  std::vector<std::string> out;
  // The report lines on stderr, each given by its start; the plug-in's log
  // lines ("fileindex-host[PID]: ...") are not among them.
  std::vector<std::string> reports;
  // In the order of the log lines, with one entry per logged crash. A share can appear twice here,
  // but only once in recorded.
  std::vector<std::string> logged;      // the shares the plug-in logged as crashed
  std::map<std::string, int> recorded;  // the store's shares and their status
  std::size_t notifications;
};

class HostStreamTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  void Inflict(Damage damage) const {
    namespace fs = std::filesystem;
    switch (damage) {
      case Damage::kNone:
        return;
      case Damage::kNoStateDir:
        fs::remove_all(platform_.StateDir());
        return;
      case Damage::kTempIsDirectory:
        fs::create_directory(platform_.StatusFile() + ".tmp");
        return;
      case Damage::kStoreCorrupt:
        testenv::WriteFile(platform_.StatusFile(), kCorruptStore);
        return;
      case Damage::kNoNotifier:
        fs::remove(platform_.Notifier());
        return;
    }
  }

  testenv::Platform platform_;
  testenv::TempDir scratch_;
};

constexpr char kCrash[] =
    R"({"event": "index_crashed", "data": {"path": "/volume1/music/a.flac"}})";
constexpr char kOtherEvent[] =
    R"({"event": "index_rebuilt", "data": {"path": "/volume1/video/holiday.mkv"}})";
// Also the first line expected from the demo stream, whose first event is a crash too.
constexpr char kCrashOk[] = "fileindex-host: event 1 \"index_crashed\" ok";
// Only the start of the line. The rows add the words that tell their failure apart, such as
// "cannot open ", and leave out the path and system text after them.
constexpr char kStoreFailed[] =
    "fileindex-host: event 1 \"index_crashed\" failed: std::runtime_error: status store: ";

constexpr char kNulRefused[] =
    "fileindex-host: event 8 \"index_crashed\" failed: std::invalid_argument: share lookup: "
    "path holds a NUL byte";

std::string Refused(int line, const std::string& reason) {
  return "fileindex-host: event " + std::to_string(line) +
         " \"index_crashed\" failed: vakotrovik::Error: VakoTrovik error, code=120, reason=[" +
         reason + "]";
}

// A crash in no share: the store refuses the empty share name.
std::string NoShare(int line) {
  return "fileindex-host: event " + std::to_string(line) +
         " \"index_crashed\" failed: std::runtime_error: status store: cannot update ";
}

TEST_P(HostStreamTest, ReportsEachEventAndLeavesItsEffects) {
  const StreamCase& c = GetParam();
  Inflict(c.damage);
  const std::string events = scratch_.Path() + "/events.jsonl";
  testenv::WriteFile(events, c.events);
  const HostRun run = testenv::RunHost({testenv::PluginPath(), "--events", events});

  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(testenv::Lines(run.out), c.out);
  const std::string logHead = "fileindex-host[" + std::to_string(run.pid) + "]: ";
  std::vector<std::string> reports;
  std::vector<std::string> logged;
  for (const std::string& line : testenv::Lines(run.err)) {
    if (StartsWith(line, logHead)) {
      const std::string::size_type share = line.find("index crashed, share=");
      ASSERT_NE(share, std::string::npos) << line;
      logged.push_back(line.substr(share + std::string("index crashed, share=").size()));
    } else {
      reports.push_back(line);
    }
  }
  EXPECT_EQ(logged, c.logged);
  ASSERT_EQ(reports.size(), c.reports.size()) << run.err;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_TRUE(StartsWith(reports[i], c.reports[i])) << reports[i];
  }

  if (c.damage == Damage::kStoreCorrupt) {
    EXPECT_EQ(testenv::ReadFile(platform_.StatusFile()), kCorruptStore)
        << "a corrupt store is kept";
  } else {
    std::map<std::string, int> recorded;
    const Json::Value store = platform_.StatusStore();
    for (const std::string& share : store["shares"].getMemberNames()) {
      recorded[share] = store["shares"][share]["status"].asInt();
    }
    EXPECT_EQ(recorded, c.recorded);
  }
  const std::vector<Json::Value> notifications = platform_.Notifications(c.notifications);
  EXPECT_EQ(notifications.size(), c.notifications);
  for (const Json::Value& record : notifications) {
    EXPECT_EQ(record["message_key"].asString(), "error:index_db_corrupt");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HostStreamTest,
    ::testing::Values(
        StreamCase{"Demo",
                   Damage::kNone,
                   R"({"event": "index_crashed", "data": {"path": "/volume1/music/albums/a.flac"}}
{"event": "index_rebuilt", "data": {"path": "/volume1/video/holiday.mkv"}}
{"event": "index_crashed", "data": {"share": "music"}}
{"event": "index_crashed", "data": ["not", "an", "object"]}
{"event": "index_crashed", "data": {"path": {"not": "a string"}}}
{"event": "index_crashed", "data": {"path": "/tmp/in/no/share"}}
{"event": "index_crashed", "data": {"path": 12}}
{"event": "index_crashed", "data": {"path": "/volume1/bad\u0000share"}}
this line is not JSON
{"event": 7}
)",
                   1,
                   {kCrashOk, "fileindex-host: event 2 \"index_rebuilt\" ok"},
                   {Refused(3, R"(Missing property: path, data={"share":"music"})"),
                    Refused(4, R"(Not an object, data=["not","an","object"])"),
                    Refused(5, R"(Not a string, data={"path":{"not":"a string"}})"), NoShare(6),
                    NoShare(7), kNulRefused, "fileindex-host: line 9, column 1: invalid JSON: ",
                    "fileindex-host: line 10: bad event line: no string member \"event\""},
                   // A path outside every share, and a number read as a path,
                   // are the share "", which the store refuses.
                   {"music", "", ""},
                   {{"music", 3}},
                   1},
        StreamCase{"Crash", Damage::kNone, kCrash, 0, {kCrashOk}, {}, {"music"}, {{"music", 3}}, 1},
        // Lines ended by "\r\n", blank lines of blanks that are not all
        // spaces, and an event line that begins with blanks.
        StreamCase{"CrLfAndBlankLines",
                   Damage::kNone,
                   std::string("\t\r\n") + kCrash + "\r\n\r\n  " + kOtherEvent + "\r\n \t\r\n",
                   0,
                   {"fileindex-host: event 2 \"index_crashed\" ok",
                    "fileindex-host: event 4 \"index_rebuilt\" ok"},
                   {},
                   {"music"},
                   {{"music", 3}},
                   1},
        StreamCase{"StoreCannotOpen",
                   Damage::kNoStateDir,
                   kCrash,
                   1,
                   {},
                   {std::string(kStoreFailed) + "cannot open "},
                   {"music"},
                   {},
                   0},
        StreamCase{"StatusWriteFails",
                   Damage::kTempIsDirectory,
                   kCrash,
                   1,
                   {},
                   {std::string(kStoreFailed) + "cannot create "},
                   {"music"},
                   {},
                   0},
        StreamCase{"StoreCorrupt",
                   Damage::kStoreCorrupt,
                   kCrash,
                   1,
                   {},
                   {std::string(kStoreFailed)},
                   {"music"},
                   {},
                   0},
        // The status is recorded all the same; the notification is lost,
        // which only the host's warning says.
        StreamCase{"NotifierMissing",
                   Damage::kNoNotifier,
                   std::string(kCrash) + "\n" + kOtherEvent,
                   0,
                   {kCrashOk, "fileindex-host: event 2 \"index_rebuilt\" ok"},
                   {"fileindex-host: warning: no notifier at "},
                   {"music"},
                   {{"music", 3}},
                   0}),
    testenv::RowName());

// A payload that is not JSON: one report line with the place of the first
// problem, in the lines of the payload as given (ended by '\n' alone), and
// nothing dispatched.
struct ParseErrorCase : testenv::NamedRow<ParseErrorCase> {
  bool stream;       // the text is a stream's line, not the DATA of one event
  std::string text;  // NUL bytes included
  std::string report;
  bool exact;  // otherwise the rest is the JSON library's wording
};

class HostParseErrorTest : public ::testing::TestWithParam<ParseErrorCase> {
 protected:
  testenv::Platform platform_;
  testenv::TempDir scratch_;
};

TEST_P(HostParseErrorTest, ReportsTheFirstProblemWhereItIs) {
  const ParseErrorCase& c = GetParam();
  std::vector<std::string> args{testenv::PluginPath(), "index_crashed", c.text};
  if (c.stream) {
    const std::string events = scratch_.Path() + "/events.jsonl";
    testenv::WriteFile(events, c.text + "\n");
    args = {testenv::PluginPath(), "--events", events};
  }
  const HostRun run = testenv::RunHost(args);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> err = testenv::Lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  if (c.exact) {
    EXPECT_EQ(err[0], c.report);
  } else {
    EXPECT_TRUE(StartsWith(err[0], c.report)) << err[0];
    EXPECT_GT(err[0].size(), c.report.size()) << "no parser message";
    EXPECT_EQ(err[0].find("Line "), std::string::npos) << "the parser's own place: " << err[0];
  }
  EXPECT_TRUE(platform_.StatusStore().isNull()) << "nothing dispatched";
}

std::string TooDeepAt(const std::string& where) {
  return "fileindex-host: line " + where + ": invalid JSON: nested deeper than 1000 levels";
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, HostParseErrorTest,
    ::testing::Values(
        // A second raw control character, and NUL bytes after the value:
        // the first problem is told.
        ParseErrorCase{"FirstOfSeveralProblems", true,
                       "{\"event\": \"index_crashed\", \"data\": {\"path\": \"a\x01"
                       "b\x02\"}}" +
                           std::string(2, '\0'),
                       "fileindex-host: line 1, column 47: invalid JSON: unescaped control "
                       "character 0x01 in a string",
                       true},
        // An object and an array closed before, and an empty object and
        // array as deep as the limit allows: the value too deep is the
        // member's after them.
        ParseErrorCase{
            "TooDeepPastClosedContainers", false,
            "[{}, " + std::string(998, '[') + "{}, [], {\"k\": 1}" + std::string(998, ']') + "]",
            TooDeepAt("1, column 1018"), true},
        ParseErrorCase{"TooDeepAfterBlankLines", false,
                       std::string(1000, '[') + " \t\r\n  1" + std::string(1000, ']'),
                       TooDeepAt("2, column 3"), true},
        // Where the value too deep would begin, the text ends: its end.
        ParseErrorCase{"TooDeepUntilTheEnd", false, std::string(1000, '[') + " ",
                       TooDeepAt("1, column 1002"), true},
        // The parser also ends lines at "\r\n" and '\r'; the report counts
        // '\n' alone, so the same place is told whatever the line ends.
        ParseErrorCase{"AfterCrLfAndLfLines", false, "{\r\n\"a\": 1,\n\"path\": }",
                       "fileindex-host: line 3, column 9: invalid JSON: ", false},
        ParseErrorCase{"AfterAFinalCarriageReturn", false, "[1,\r",
                       "fileindex-host: line 1, column 5: invalid JSON: ", false}),
    testenv::RowName());

// --max-line sets what a line may take once parsed, as a multiple of its
// bytes; a limit whose multiple does not fit in a size has no bound.
TEST(HostLineLimitTest, ALimitBeyondAnyMultipleBoundsNothing) {
  testenv::Platform platform;
  testenv::TempDir scratch;
  // 800 000 numbers: more than the 64 MiB a short line may take.
  std::string numbers(1599999, '0');
  for (std::size_t i = 1; i < numbers.size(); i += 2) {
    numbers[i] = ',';
  }
  const std::string events = scratch.Path() + "/events.jsonl";
  testenv::WriteFile(events,
                     R"({"event": "index_rebuilt", "data": {"path": "/volume1/music/a.flac", )"
                     R"("numbers": [)" +
                         numbers + "]}}\n");
  // Its line allowed, the floor of 64 MiB bounds it.
  const HostRun bounded =
      testenv::RunHost({"--max-line", "2000000", testenv::PluginPath(), "--events", events});
  EXPECT_EQ(bounded.status, 1);
  EXPECT_EQ(bounded.err,
            "fileindex-host: line 1: too heavy: it would take more than 67108864 bytes of memory "
            "once parsed\n");

  const std::string unbounded = std::to_string(static_cast<std::size_t>(-1) / 8 + 1);
  const HostRun run =
      testenv::RunHost({"--max-line", unbounded, testenv::PluginPath(), "--events", events});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "fileindex-host: event 1 \"index_rebuilt\" ok\n");
}

TEST(HostLineLimitTest, AnEmptyLimitIsAUsageError) {
  const HostRun run = testenv::RunHost({"--max-line=", testenv::PluginPath(), "--events", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "fileindex-host: option --max-line needs a non-empty number of BYTES (see "
            "fileindex-host --help)\n");
}

// With neither standard stream writable, the host still ends with its own
// failure, after the event's effects.
TEST(HostReportTest, ReportNowhereToBeWrittenIsExitTwo) {
  testenv::Platform platform;
  testenv::HostIo io;
  io.out = testenv::Stream::kDevFull;
  io.err = testenv::Stream::kDevFull;
  const HostRun run = testenv::RunHost(
      {testenv::PluginPath(), "index_crashed", R"({"path": "/volume1/music/a"})"}, io);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(platform.Status("music"), 3);
}

}  // namespace
