// fileindex-host, run as a program against host_test_plugin.so: what it
// dispatches, how it reports each outcome, and its exit status.
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host_run.h"
#include "testenv/named_row.h"
#include "testenv/test_env.h"

namespace {

using testenv::Lines;
using testenv::ReadFile;

using hosttest::HostIo;
using hosttest::HostPath;
using hosttest::HostRun;
using hosttest::RunHost;
using hosttest::StartsWith;
using hosttest::Stream;
using hosttest::WriteFile;

std::string PluginDir() { return testenv::LibDir(); }
std::string PluginPath() { return PluginDir() + "/host_test_plugin.so"; }

// The test plug-in's record of what it was handed, in dispatch order.
struct Dispatch {
  std::string event;
  Json::Value data;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    ASSERT_EQ(access(HostPath().c_str(), X_OK), 0) << HostPath();
    ASSERT_EQ(access(PluginPath().c_str(), R_OK), 0) << PluginPath();
    record_ = dir_.Path() + "/record.jsonl";
    ASSERT_EQ(setenv("HOST_TEST_PLUGIN_RECORD", record_.c_str(), 1), 0);
  }
  void TearDown() override { unsetenv("HOST_TEST_PLUGIN_RECORD"); }

  // Runs the host with `args`, `input` as standard input, in `cwd` (the
  // temporary directory when empty).
  HostRun Run(const std::vector<std::string>& args, const std::string& input = "",
              const std::string& cwd = "") const {
    HostIo io;
    io.input = input;
    io.cwd = cwd.empty() ? dir_.Path() : cwd;
    return RunHost(args, io);
  }

  std::vector<Dispatch> Dispatched() const {
    std::vector<Dispatch> dispatched;
    Json::CharReaderBuilder builder;
    for (const std::string& line : Lines(ReadFile(record_))) {
      Json::Value entry;
      std::string errors;
      std::istringstream in(line);
      EXPECT_TRUE(Json::parseFromStream(builder, in, &entry, &errors)) << errors;
      dispatched.push_back({entry["event"].asString(), entry["data"]});
    }
    return dispatched;
  }

  std::vector<std::string> DispatchedEvents() const {
    std::vector<std::string> events;
    for (const Dispatch& d : Dispatched()) {
      events.push_back(d.event);
    }
    return events;
  }

  std::string WriteEvents(const std::string& text) const {
    std::string path = dir_.Path() + "/events.jsonl";
    WriteFile(path, text);
    return path;
  }

  testenv::TempDir dir_;
  std::string record_;
};

Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
  return value;
}

TEST_F(HostTest, DispatchesSingleEventWithItsPayload) {
  const HostRun run =
      Run({PluginPath(), "index_crashed", R"({"path": "/volume1/a", "n": [1, 2]})"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "fileindex-host: event 1 \"index_crashed\" ok\n");
  EXPECT_EQ(run.err, "");
  const std::vector<Dispatch> dispatched = Dispatched();
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].event, "index_crashed");
  EXPECT_EQ(dispatched[0].data, Parse(R"({"path": "/volume1/a", "n": [1, 2]})"));
}

TEST_F(HostTest, PassesPayloadsOfAnyJsonType) {
  const HostRun run = Run({PluginPath(), "ev", R"("just a string")"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Dispatch> dispatched = Dispatched();
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].data, Json::Value("just a string"));
}

TEST_F(HostTest, QuietPrintsNothingForSuccess) {
  const HostRun run = Run({"--quiet", PluginPath(), "ev", "{}"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{"ev"});
}

TEST_F(HostTest, CopiesPluginLogLinesToStderrUnderItsIdent) {
  const HostRun run = Run({"--ident", "hosttest", PluginPath(), "log", "{}"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "hosttest[" + std::to_string(run.pid) + "]: host test plugin: logging\n");
}

TEST_F(HostTest, EscapesEventNamesSoEachReportIsOneLine) {
  const HostRun run = Run({PluginPath(), "a\"b\\c\nd\te", "{}"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "fileindex-host: event 1 \"a\\\"b\\\\c\\nd\\te\" ok\n");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{"a\"b\\c\nd\te"});
}

TEST_F(HostTest, BareNameIsOpenedInTheWorkingDirectory) {
  const HostRun run = Run({"host_test_plugin.so", "ev", "{}"}, "", PluginDir());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "fileindex-host: event 1 \"ev\" ok\n");
}

TEST_F(HostTest, MakePlatformLaysOutStateRootAndNotifier) {
  namespace fs = std::filesystem;
  const HostRun run = Run({"--make-platform", "p"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  for (const char* dir : {"/p/state", "/p/root"}) {
    const fs::file_status status = fs::symlink_status(dir_.Path() + dir);
    EXPECT_EQ(status.type(), fs::file_type::directory) << dir;
    EXPECT_EQ(status.permissions(), fs::perms::owner_all) << dir;
  }
  const std::string notifier = dir_.Path() + "/p/root/usr/vako/bin/vakokronotify";
  EXPECT_TRUE(fs::is_symlink(notifier));
  EXPECT_TRUE(fs::equivalent(notifier, testenv::BinDir() + "/vakokronotify"));

  // A second layout would mix with the first one's state.
  const HostRun again = Run({"--make-platform", "p"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err, "fileindex-host: cannot lay out the platform in p: cannot create " +
                           dir_.Path() + "/p/state: File exists\n");
}

TEST_F(HostTest, PlatformOptionPointsThePluginAtIt) {
  const HostRun run = Run({"--platform", "p", "--ident", "hosttest", PluginPath(), "env", "{}"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "hosttest[" + std::to_string(run.pid) +
                         "]: host test plugin: VAKO_STATE_DIR=" + dir_.Path() +
                         "/p/state VAKO_ROOT=" + dir_.Path() + "/p/root\n");
}

struct FailureCase : testenv::NamedRow<FailureCase> {
  const char* event;
  const char* report;  // the whole stderr line
};

class HostFailureTest : public HostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HostFailureTest, ReportsTheExceptionAndExitsOne) {
  const FailureCase& c = GetParam();
  const HostRun run = Run({PluginPath(), c.event, "{}"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(c.report) + "\n");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{c.event});
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, HostFailureTest,
    ::testing::Values(
        FailureCase{"VakotrovikError", "throw_error",
                    "fileindex-host: event 1 \"throw_error\" failed: vakotrovik::Error code=120: "
                    "VakoTrovik error, code=120, reason=[bad] (reason: bad)"},
        FailureCase{
            "StdException", "throw_std",
            "fileindex-host: event 1 \"throw_std\" failed: std::runtime_error: std failure"},
        FailureCase{"NonStandardException", "throw_int",
                    "fileindex-host: event 1 \"throw_int\" failed: unknown exception (type int)"}),
    testenv::RowName());

TEST_F(HostTest, StreamGoesOnAfterFailuresAndNumbersEventsByLine) {
  const std::string events = WriteEvents(
      "{\"event\": \"throw_error\", \"data\": {}}\n"
      "\n"
      "{\"event\": \"throw_std\", \"data\": {}}\n"
      "   \t\r\n"
      "{\"event\": \"throw_int\", \"data\": {}}\r\n"
      "{\"event\": \"after\", \"data\": {\"n\": 6}}");  // no final line break
  const HostRun run = Run({PluginPath(), "--events", events});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "fileindex-host: event 6 \"after\" ok\n");
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 3u) << run.err;
  EXPECT_TRUE(StartsWith(err[0], "fileindex-host: event 1 \"throw_error\" failed: ")) << err[0];
  EXPECT_TRUE(StartsWith(err[1], "fileindex-host: event 3 \"throw_std\" failed: ")) << err[1];
  EXPECT_TRUE(StartsWith(err[2], "fileindex-host: event 5 \"throw_int\" failed: ")) << err[2];
  const std::vector<Dispatch> dispatched = Dispatched();
  ASSERT_EQ(dispatched.size(), 4u);
  EXPECT_EQ(dispatched[3].event, "after");
  EXPECT_EQ(dispatched[3].data, Parse(R"({"n": 6})"));
}

TEST_F(HostTest, ReadsTheStreamFromStandardInput) {
  const HostRun run = Run({PluginPath(), "--events", "-"},
                          "{\"event\": \"first\", \"data\": 1}\n"
                          "{\"event\": \"second\", \"data\": [2]}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "fileindex-host: event 1 \"first\" ok\n"
            "fileindex-host: event 2 \"second\" ok\n");
  EXPECT_EQ(DispatchedEvents(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(HostTest, AcceptsLongLinesAndDeepNesting) {
  const std::string big(std::size_t{300} * 1024, 'x');
  const std::string deep = std::string(900, '[') + std::string(900, ']');
  const std::string events = WriteEvents("{\"event\": \"big\", \"data\": \"" + big + "\"}\n" +
                                         "{\"event\": \"deep\", \"data\": " + deep + "}\n");
  const HostRun run = Run({"--quiet", PluginPath(), "--events", events});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Dispatch> dispatched = Dispatched();
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].data.asString(), big);
  EXPECT_EQ(dispatched[1].event, "deep");
}

struct BadLineCase : testenv::NamedRow<BadLineCase> {
  std::string line;
  const char* report;  // the start of the stderr line, or all of it
  bool exact;
};

class HostBadLineTest : public HostTest, public ::testing::WithParamInterface<BadLineCase> {};

TEST_P(HostBadLineTest, IsReportedWithItsLineNumberAndTheStreamGoesOn) {
  const BadLineCase& c = GetParam();
  const std::string events = WriteEvents("{\"event\": \"before\", \"data\": {}}\n" + c.line +
                                         "\n{\"event\": \"after\", \"data\": {}}\n");
  const HostRun run = Run({PluginPath(), "--events", events});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "fileindex-host: event 1 \"before\" ok\n"
            "fileindex-host: event 3 \"after\" ok\n");
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  if (c.exact) {
    EXPECT_EQ(err[0], c.report);
  } else {
    EXPECT_TRUE(StartsWith(err[0], c.report)) << err[0];
    EXPECT_GT(err[0].size(), std::strlen(c.report)) << "no parser message";
  }
  EXPECT_EQ(DispatchedEvents(), (std::vector<std::string>{"before", "after"}));
}

constexpr char kInvalidJson[] = "fileindex-host: line 2: invalid JSON: ";

INSTANTIATE_TEST_SUITE_P(
    StreamLines, HostBadLineTest,
    ::testing::Values(
        BadLineCase{"Truncated", R"({"event": "x", "data": )", kInvalidJson, false},
        BadLineCase{"TrailingGarbage", R"({"event": "x", "data": {}} {})", kInvalidJson, false},
        BadLineCase{"Comment", R"({"event": "x", "data": {}} // note)", kInvalidJson, false},
        BadLineCase{"DuplicateKey", R"({"event": "x", "event": "y", "data": {}})", kInvalidJson,
                    false},
        BadLineCase{"TooDeep",
                    "{\"event\": \"x\", \"data\": " + std::string(100000, '[') +
                        std::string(100000, ']') + "}",
                    kInvalidJson, false},
        BadLineCase{"RawControlCharacter",
                    "{\"event\": \"x\", \"data\": \"a\x01"
                    "b\"}",
                    "fileindex-host: line 2: invalid JSON: Line 1, Column 26: unescaped control "
                    "character 0x01 in a string",
                    true},
        BadLineCase{"RawTab", "{\"event\": \"a\tb\", \"data\": {}}",
                    "fileindex-host: line 2: invalid JSON: Line 1, Column 13: unescaped control "
                    "character 0x09 in a string",
                    true},
        BadLineCase{"NotAnObject", R"(["x", {}])",
                    "fileindex-host: line 2: bad event line: not a JSON object", true},
        BadLineCase{"EventMissing", R"({"data": {}})",
                    "fileindex-host: line 2: bad event line: no string member \"event\"", true},
        BadLineCase{"EventNotAString", R"({"event": 7, "data": {}})",
                    "fileindex-host: line 2: bad event line: no string member \"event\"", true},
        BadLineCase{"DataMissing", R"({"event": "x"})",
                    "fileindex-host: line 2: bad event line: no member \"data\"", true}),
    testenv::RowName());

TEST_F(HostTest, MalformedSingleDataIsReportedAndNotDispatched) {
  const HostRun run = Run({PluginPath(), "ev", "{\"path\": "});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_TRUE(StartsWith(err[0], "fileindex-host: line 1: invalid JSON: Line 1, Column "))
      << err[0];
  EXPECT_TRUE(Dispatched().empty());
}

TEST_F(HostTest, RawControlCharactersInStringsAreInvalidJson) {
  // Line and column count in DATA's own lines; escaped, the same characters
  // are fine, an escaped quote included.
  const HostRun run = Run({PluginPath(), "ev", "[\"a\\\"\",\n \"b\x02\"]"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "fileindex-host: line 1: invalid JSON: Line 2, Column 4: unescaped control "
            "character 0x02 in a string\n");
  EXPECT_TRUE(Dispatched().empty());
  const HostRun escaped = Run({PluginPath(), "ev", "[\"a\\\"\\u0002\\t\",\n \"\\\\\"]"});
  EXPECT_EQ(escaped.status, 0) << escaped.err;
  ASSERT_EQ(Dispatched().size(), 1u);
  EXPECT_EQ(Dispatched()[0].data, Parse("[\"a\\\"\\u0002\\t\", \"\\\\\"]"));
}

// What the host does when its report has nowhere to go, or the plug-in does
// not return: each row a stream, the host's descriptors as given.
struct GuardCase : testenv::NamedRow<GuardCase> {
  Stream in, out, err;
  std::string events;  // a FILE, or standard input when `in` is closed
  int status;
  std::string stdoutText;
  std::string stderrText;
  std::vector<std::string> dispatched;
};

class HostGuardTest : public HostTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(HostGuardTest, ReportsWhatHappenedAndNothingLandsElsewhere) {
  const GuardCase& c = GetParam();
  HostIo io;
  io.in = c.in;
  io.out = c.out;
  io.err = c.err;
  const std::string events = c.in == Stream::kClosed ? "-" : WriteEvents(c.events);
  io.cwd = dir_.Path();
  const HostRun run = RunHost({PluginPath(), "--events", events}, io);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.stdoutText);
  EXPECT_EQ(run.err, c.stderrText);
  EXPECT_EQ(DispatchedEvents(), c.dispatched);
  // A descriptor the plug-in opened must not have become a standard one.
  EXPECT_EQ(ReadFile(record_ + ".held"), "");
}

constexpr char kHold[] = "{\"event\": \"hold_fd\", \"data\": {}}\n";
constexpr char kAfter[] = "{\"event\": \"after\", \"data\": {}}\n";
constexpr char kHoldOk[] = "fileindex-host: event 1 \"hold_fd\" ok\n";

INSTANTIATE_TEST_SUITE_P(
    Guards, HostGuardTest,
    ::testing::Values(
        GuardCase{"StdoutClosed",
                  Stream::kGiven,
                  Stream::kClosed,
                  Stream::kGiven,
                  std::string(kHold) + kAfter,
                  2,
                  "",
                  "fileindex-host: cannot write the report: Bad file descriptor\n",
                  {"hold_fd"}},
        GuardCase{"StderrClosed",
                  Stream::kGiven,
                  Stream::kGiven,
                  Stream::kClosed,
                  std::string(kHold) + "{\"event\": \"throw_std\", \"data\": {}}\n" + kAfter,
                  2,
                  kHoldOk,
                  "",
                  {"hold_fd", "throw_std"}},
        GuardCase{"StdinClosed",
                  Stream::kClosed,
                  Stream::kGiven,
                  Stream::kGiven,
                  "",
                  2,
                  "",
                  "fileindex-host: cannot read -: Bad file descriptor\n",
                  {}},
        GuardCase{"StdoutFull",
                  Stream::kGiven,
                  Stream::kDevFull,
                  Stream::kGiven,
                  std::string(kHold) + kAfter,
                  2,
                  "",
                  "fileindex-host: cannot write the report: No space left on device\n",
                  {"hold_fd"}},
        GuardCase{"PluginEndsItsThread",
                  Stream::kGiven,
                  Stream::kGiven,
                  Stream::kGiven,
                  std::string("{\"event\": \"end_thread\", \"data\": {}}\n") + kAfter,
                  1,
                  "fileindex-host: event 2 \"after\" ok\n",
                  "fileindex-host: event 1 \"end_thread\" failed: the plug-in ended the thread\n",
                  {"end_thread", "after"}},
        GuardCase{"PluginEndsTheProcess",
                  Stream::kGiven,
                  Stream::kGiven,
                  Stream::kGiven,
                  std::string(kHold) + "{\"event\": \"exit\", \"data\": {}}\n" + kAfter,
                  2,
                  kHoldOk,
                  "fileindex-host: event 2 \"exit\" failed: the plug-in ended the process\n",
                  {"hold_fd", "exit"}}),
    testenv::RowName());

TEST_F(HostTest, HelpThatCannotBeWrittenIsExitTwo) {
  HostIo io;
  io.out = Stream::kDevFull;
  const HostRun run = RunHost({"--help"}, io);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "fileindex-host: cannot write the report: No space left on device\n");
}

// Start-up failures: one line on stderr, exit 2, nothing dispatched. In the
// arguments, $LIB is the build's library folder, $TMP the test's directory
// (also the working directory) and $PLUGIN the test plug-in.
struct StartupCase : testenv::NamedRow<StartupCase> {
  std::vector<std::string> args;
  std::string report;    // the start of the stderr line
  std::string fragment;  // found in the rest of the line
};

class HostStartupTest : public HostTest, public ::testing::WithParamInterface<StartupCase> {
 protected:
  std::string Expand(std::string text) const {
    const std::pair<const char*, std::string> names[] = {
        {"$PLUGIN", PluginPath()}, {"$LIB", PluginDir()}, {"$TMP", dir_.Path()}};
    for (const auto& [name, value] : names) {
      for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
        text.replace(at, std::strlen(name), value);
      }
    }
    return text;
  }
};

TEST_P(HostStartupTest, FailsWithOneLineAndExitsTwo) {
  const StartupCase& c = GetParam();
  WriteFile(dir_.Path() + "/notes.txt", "not a library\n");
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    args.push_back(Expand(arg));
  }
  const HostRun run = Run(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  const std::string report = Expand(c.report);
  EXPECT_TRUE(StartsWith(err[0], report)) << err[0];
  EXPECT_NE(err[0].find(Expand(c.fragment), report.size()), std::string::npos) << err[0];
  EXPECT_TRUE(Dispatched().empty());
}

const char kSeeHelp[] = " (see fileindex-host --help)";

INSTANTIATE_TEST_SUITE_P(
    Failures, HostStartupTest,
    ::testing::Values(
        StartupCase{"MissingPlugin",
                    {"$TMP/missing.so", "ev", "{}"},
                    "fileindex-host: cannot load $TMP/missing.so: ",
                    "No such file"},
        StartupCase{"NotALibrary",
                    {"$TMP/notes.txt", "ev", "{}"},
                    "fileindex-host: cannot load $TMP/notes.txt: ",
                    "$TMP/notes.txt"},
        StartupCase{"LibraryWithoutHandler",
                    {"$LIB/libvakocore.so.6", "ev", "{}"},
                    "fileindex-host: $LIB/libvakocore.so.6 has no Handler: ",
                    "undefined symbol: Handler"},
        // Found in the library path, but a bare name is a file in the
        // working directory.
        StartupCase{"BareNameNotSearched",
                    {"libc.so.6", "ev", "{}"},
                    "fileindex-host: cannot load libc.so.6: ",
                    "No such file"},
        StartupCase{"MissingEventsFile",
                    {"$PLUGIN", "--events", "$TMP/none.jsonl"},
                    "fileindex-host: cannot read $TMP/none.jsonl: ",
                    "No such file"},
        StartupCase{"EventsFileIsDirectory",
                    {"$PLUGIN", "--events", "$TMP"},
                    "fileindex-host: cannot read $TMP: ",
                    "Is a directory"},
        StartupCase{"NoArguments", {}, "fileindex-host: missing PLUGIN", kSeeHelp},
        StartupCase{"PluginOnly", {"$PLUGIN"}, "fileindex-host: missing EVENT and DATA", kSeeHelp},
        StartupCase{"TooManyArguments",
                    {"$PLUGIN", "ev", "{}", "more"},
                    "fileindex-host: too many arguments",
                    kSeeHelp},
        StartupCase{"EventsWithoutFile",
                    {"$PLUGIN", "--events"},
                    "fileindex-host: option --events needs a FILE",
                    kSeeHelp},
        StartupCase{"UnknownOption",
                    {"--frobnicate", "$PLUGIN", "ev", "{}"},
                    "fileindex-host: unknown option \"--frobnicate\"",
                    kSeeHelp},
        StartupCase{"PlatformWithoutDir",
                    {"--platform"},
                    "fileindex-host: option --platform needs a DIR",
                    kSeeHelp},
        StartupCase{"MakePlatformWithMore",
                    {"--make-platform", "$TMP/p", "$PLUGIN"},
                    "fileindex-host: too many arguments after --make-platform DIR",
                    kSeeHelp},
        StartupCase{"IdentWithoutName",
                    {"--ident"},
                    "fileindex-host: option --ident needs a NAME",
                    kSeeHelp}),
    testenv::RowName());

TEST_F(HostTest, HelpDocumentsUsageOutputExitCodesAndEnvironment) {
  const HostRun run = Run({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  for (const char* text : {"Usage: fileindex-host [OPTIONS] PLUGIN EVENT DATA",
                           "PLUGIN --events FILE",
                           "--quiet",
                           "--ident NAME",
                           "RTLD_NOW | RTLD_LOCAL",
                           "\"./PLUGIN\"",
                           "event N \"NAME\" ok",
                           "failed: vakotrovik::Error code=",
                           "unknown exception",
                           "line N: invalid JSON: ",
                           "line N: bad event line: ",
                           "cannot load PLUGIN: ",
                           "has no Handler: ",
                           "Exit status: 0",
                           "1 some event failed",
                           "2 bad usage",
                           "VAKO_STATE_DIR",
                           "VAKO_ROOT",
                           "--platform DIR",
                           "--make-platform DIR",
                           "DIR/root/usr/vako/bin/vakokronotify"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
