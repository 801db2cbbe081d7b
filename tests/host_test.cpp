// fileindex-host, run as a program against host_test_plugin.so: what it
// dispatches, how it reports each outcome, and its exit status.
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testenv/failing_calls.h"
#include "testenv/host_run.h"
#include "testenv/named_row.h"
#include "testenv/test_env.h"

namespace {

using testenv::HostIo;
using testenv::HostPath;
using testenv::HostRun;
using testenv::Lines;
using testenv::ParseJson;
using testenv::ReadFile;
using testenv::RunHost;
using testenv::StartsWith;
using testenv::Stream;
using testenv::WriteFile;

// Runs the host program as a child process and checks its exit status, its standard output and
// error, and the record the test plug-in keeps of the calls it received. The fixture gives a test
// its own directory, record file and platform, and the record's path reaches the plug-in through
// an environment variable the child inherits. Tests start the host through Run, through RunHost
// with altered descriptors, or through a shell that sets limits first. They then read the record
// to tell an event that was dispatched and failed from one that was never handed over. The
// parameterized groups cover plug-in exceptions, malformed lines, lost descriptors or an ending
// plug-in, and start-up failures.
std::string PluginDir() { return testenv::LibDir(); }
std::string PluginPath() { return PluginDir() + "/host_test_plugin.so"; }

// The test plug-in's record of what it was handed, in dispatch order.
struct Dispatch {
  std::string event;
  Json::Value data;
  Json::Value entry;  // the whole record: errno on entry, peak memory
};

// The members are built anew for each test, so no stream, record or platform is carried over from
// another one.
class HostTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a host or plug-in that was not built
  // is named by its path instead of showing up as a puzzling exit status.
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    ASSERT_EQ(access(HostPath().c_str(), X_OK), 0) << HostPath();
    ASSERT_EQ(access(PluginPath().c_str(), R_OK), 0) << PluginPath();
    record_ = dir_.Path() + "/record.jsonl";
    // Set in the test's own environment because the host, and with it the plug-in, inherits it at
    // start.
    ASSERT_EQ(setenv("HOST_TEST_PLUGIN_RECORD", record_.c_str(), 1), 0);
  }
  // The environment belongs to the whole test process, so the variable is taken away again before
  // another test begins.
  void TearDown() override { unsetenv("HOST_TEST_PLUGIN_RECORD"); }

  // Runs the host with `args`, `input` as standard input, in `cwd` (the
  // temporary directory when empty).
  HostRun Run(const std::vector<std::string>& args, const std::string& input = "",
              const std::string& cwd = "") const {
    // Leaves the three descriptors at their defaults; tests that need them closed or full fill a
    // HostIo themselves.
    HostIo io;
    io.input = input;
    io.cwd = cwd.empty() ? dir_.Path() : cwd;
    return RunHost(args, io);
  }

  // Reads the record again on each call, one JSON value per line, so it shows the state at that
  // moment. Tests that expect no dispatch rely on an empty result when the plug-in was never
  // called.
  std::vector<Dispatch> Dispatched() const {
    std::vector<Dispatch> dispatched;
    for (const std::string& line : Lines(ReadFile(record_))) {
      const Json::Value entry = ParseJson(line);
      dispatched.push_back({entry["event"].asString(), entry["data"], entry});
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

  // The file name is fixed, so a test works with one stream at a time and a second call reuses the
  // same path.
  std::string WriteEvents(const std::string& text) const {
    std::string path = dir_.Path() + "/events.jsonl";
    WriteFile(path, text);
    return path;
  }

  testenv::TempDir dir_;
  std::string record_;
  // The plug-in's notifier is there: the host warns without one.
  testenv::Platform platform_;
};

TEST_F(HostTest, DispatchesSingleEventWithItsPayload) {
  const HostRun run =
      Run({PluginPath(), "index_crashed", R"({"path": "/volume1/a", "n": [1, 2]})"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "fileindex-host: event 1 \"index_crashed\" ok\n");
  // An empty standard error also shows that the host found the notifier of platform_, since it
  // would warn without one.
  EXPECT_EQ(run.err, "");
  const std::vector<Dispatch> dispatched = Dispatched();
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].event, "index_crashed");
  EXPECT_EQ(dispatched[0].data, ParseJson(R"({"path": "/volume1/a", "n": [1, 2]})"));
}

// The host passes any JSON value on as the payload; whether an object is needed is for the plug-in
// to decide.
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
  // With no output to look at, the record is what proves that the event was dispatched at all.
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{"ev"});
}

TEST_F(HostTest, CopiesPluginLogLinesToStderrUnderItsIdent) {
  const HostRun run = Run({"--ident", "hosttest", PluginPath(), "log", "{}"});
  EXPECT_EQ(run.status, 0);
  // The line carries the process id of the host that was started, which shows that the plug-in
  // logs from within that process, and "hosttest" takes the place of the program's name.
  EXPECT_EQ(run.err, "hosttest[" + std::to_string(run.pid) + "]: host test plugin: logging\n");
}

TEST_F(HostTest, EscapesEventNamesSoEachReportIsOneLine) {
  const std::string name = "a\"b\\c\nd\te\rf\x01g\x7fh\x1f";
  const HostRun run = Run({PluginPath(), name, "{}"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "fileindex-host: event 1 \"a\\\"b\\\\c\\nd\\te\\rf\\x01g\\x7fh\\x1f\" ok\n");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{name});
}

// With one event there is no next one to go on with: the host reports the
// ended thread and fails.
TEST_F(HostTest, PluginThatEndsTheThreadOfTheOneEventFailsIt) {
  const HostRun run = Run({PluginPath(), "end_thread", "{}"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "fileindex-host: event 1 \"end_thread\" failed: the plug-in ended the thread\n");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{"end_thread"});
}

TEST_F(HostTest, BareNameIsOpenedInTheWorkingDirectory) {
  // The working directory is the plug-in's folder, so the name without a slash can be found there.
  // The dynamic loader by itself would look for such a name in its library path.
  const HostRun run = Run({"host_test_plugin.so", "ev", "{}"}, "", PluginDir());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "fileindex-host: event 1 \"ev\" ok\n");
}

TEST_F(HostTest, MakePlatformLaysOutStateRootAndNotifier) {
  namespace fs = std::filesystem;
  const HostRun run = Run({"--make-platform", "p"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "export VAKO_STATE_DIR='" + dir_.Path() + "/p/state'\nexport VAKO_ROOT='" +
                         dir_.Path() + "/p/root'\n");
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

// The notifier the layout links to is the one beside the host: a host
// installed without it lays out nothing and names what is missing.
TEST_F(HostTest, MakePlatformWithoutTheNotifierBesideTheHostLaysOutNothing) {
  namespace fs = std::filesystem;
  const std::string bin = dir_.Path() + "/bin";
  fs::create_directory(bin);
  const std::string host = bin + "/fileindex-host";
  fs::copy_file(HostPath(), host);
  const testenv::ChildResult run =
      testenv::RunChild({host, "--make-platform", "p"}, "", dir_.Path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "fileindex-host: cannot lay out the platform in p: no notifier at " + bin +
                         "/vakokronotify: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir_.Path() + "/p"));
}

// A DIR so long that the notifier's folders would pass the longest path a
// system call takes: the layout fails there and takes back what it made.
TEST_F(HostTest, MakePlatformTooDeepForTheNotifierLaysOutNothing) {
  namespace fs = std::filesystem;
  // DIR/state and DIR/root fit, DIR/root/usr/vako does not.
  const std::size_t length = PATH_MAX - 1 - std::strlen("/root/usr/vako") + 1;
  std::string parent = dir_.Path();
  while (length - parent.size() > 200) {
    parent += "/" + std::string(150, 'd');
  }
  fs::create_directories(parent);
  const std::string dir = parent + "/" + std::string(length - parent.size() - 1, 'p');
  ASSERT_EQ(dir.size(), length);
  const HostRun run = Run({"--make-platform", dir});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "fileindex-host: cannot lay out the platform in " + dir +
                         ": cannot install the notifier in " + dir +
                         "/root/usr/vako/bin: File name too long\n");
  EXPECT_TRUE(fs::is_empty(parent)) << "a failed layout left a platform behind";
}

// A relative DIR needs the working directory, which may have been removed.
TEST_F(HostTest, MakePlatformInARemovedWorkingDirectoryFailsNamingDir) {
  const testenv::ChildResult run = testenv::RunChild(
      {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" --make-platform p",
       HostPath()},
      "", dir_.Path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "fileindex-host: cannot lay out the platform in p: cannot make p absolute: No such file "
      "or directory\n");
}

TEST_F(HostTest, MadePlatformIsWhatAScriptEvaluates) {
  // A quote and a space in DIR must reach the script as they are, and the
  // programs the script runs next (another host, the author's tests) must
  // see the platform too: what they inherit is what env shows.
  const std::string dir = dir_.Path() + "/it's a platform";
  const char* const script =
      "unset VAKO_STATE_DIR VAKO_ROOT && eval \"$(\"$0\" --make-platform \"$1\")\" && "
      "env | grep '^VAKO_' | sort";
  const testenv::ChildResult run =
      testenv::RunChild({"/bin/sh", "-c", script, HostPath(), dir}, "", dir_.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "VAKO_ROOT=" + dir + "/root\nVAKO_STATE_DIR=" + dir + "/state\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(HostTest, PlatformOptionPointsThePluginAtIt) {
  // Lays the platform out first, because --platform accepts only a directory that already has its
  // parts.
  ASSERT_EQ(Run({"--make-platform", "p"}).status, 0);
  const HostRun run = Run({"--platform", "p", "--ident", "hosttest", PluginPath(), "env", "{}"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The "env" event makes the plug-in log the two variables it sees. They must name the directory
  // p, not the fixture's platform_ whose values the host inherited.
  EXPECT_EQ(run.err, "hosttest[" + std::to_string(run.pid) +
                         "]: host test plugin: VAKO_STATE_DIR=" + dir_.Path() +
                         "/p/state VAKO_ROOT=" + dir_.Path() + "/p/root\n");
}

TEST_F(HostTest, PlatformOptionRefusesADirNotLaidOut) {
  namespace fs = std::filesystem;
  const std::string p = dir_.Path() + "/p";
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] {}, p + "/state: No such file or directory"},
      {[&] { fs::create_directories(p + "/state"); }, p + "/root: No such file or directory"},
      {[&] { WriteFile(p + "/root", ""); }, p + "/root is not a directory"},
  };
  for (const auto& [damage, missing] : cases) {
    SCOPED_TRACE(missing);
    damage();
    const HostRun run = Run({"--platform", "p", PluginPath(), "ev", "{}"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "fileindex-host: no platform laid out in p: " + missing +
                           " (make a platform: fileindex-host --make-platform p, then run with "
                           "--platform p)\n");
    EXPECT_TRUE(Dispatched().empty());
  }
}

// The notifier is the platform's: the plug-in, by design, says nothing when
// it cannot launch it, so the host says it, once for the whole stream.
TEST_F(HostTest, WarnsOnceWhenThePluginHasNoNotifier) {
  const std::string root = dir_.Path() + "/root";
  const std::string notifier = root + "/usr/vako/bin/vakokronotify";
  const std::string events =
      WriteEvents("{\"event\": \"first\", \"data\": {}}\n{\"event\": \"second\", \"data\": {}}\n");
  const std::string warning = "fileindex-host: warning: no notifier at " + notifier;
  const std::string goesNowhere =
      "): the plug-in's notifications go nowhere (make a platform: fileindex-host "
      "--make-platform DIR, then run with --platform DIR)\n";
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] {}, warning + " (No such file or directory" + goesNowhere},
      // Not executable: the core library could not start it either.
      {[&] {
         std::filesystem::create_directories(root + "/usr/vako/bin");
         WriteFile(notifier, "#!/bin/sh\n");
       },
       warning + " (Permission denied" + goesNowhere},
  };
  for (const auto& [damage, expected] : cases) {
    SCOPED_TRACE(expected);
    damage();
    // Trailing slashes are dropped, as the core library drops them.
    ASSERT_EQ(setenv("VAKO_ROOT", (root + "//").c_str(), 1), 0);
    const HostRun run = Run({PluginPath(), "--events", events});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "fileindex-host: event 1 \"first\" ok\nfileindex-host: event 2 \"second\" ok\n");
    EXPECT_EQ(run.err, expected);
  }
}

// A root of slashes alone, or none, is the whole system's: the notifier is
// looked for at its path there, never at one relative to the host's folder.
TEST_F(HostTest, WarnsOfTheSystemsNotifierWhenTheRootIsSlashesOrUnset) {
  const std::string notifier = "/usr/vako/bin/vakokronotify";
  if (access(notifier.c_str(), X_OK) == 0) {
    GTEST_SKIP() << "this machine has a notifier at " << notifier;
  }
  const std::string events = WriteEvents("{\"event\": \"first\", \"data\": {}}\n");
  for (const char* root : {"/", "///", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(root != nullptr ? root : "(unset)");
    ASSERT_EQ(root != nullptr ? setenv("VAKO_ROOT", root, 1) : unsetenv("VAKO_ROOT"), 0);
    const HostRun run = Run({PluginPath(), "--events", events});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "fileindex-host: event 1 \"first\" ok\n");
    EXPECT_TRUE(StartsWith(run.err, "fileindex-host: warning: no notifier at " + notifier +
                                        " (No such file or directory): "))
        << run.err;
  }
}

struct FailureCase : testenv::NamedRow<FailureCase> {
  const char* event;
  std::string report;  // the whole of stderr but its last line break; $PID the host's
};

// The mangled name of the test plug-in's W<W<...W<int>...>>, 400 deep.
std::string DeepTypeName() {
  constexpr int kDepth = 400;
  std::string name = "1WI";
  for (int i = 1; i < kDepth; ++i) {
    name += "S_I";
  }
  return name + "i" + std::string(kDepth, 'E');
}

class HostFailureTest : public HostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HostFailureTest, ReportsTheExceptionAndExitsOne) {
  const FailureCase& c = GetParam();
  const HostRun run = Run({PluginPath(), c.event, "{}"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  std::string report = c.report;
  if (const std::size_t at = report.find("$PID"); at != std::string::npos) {
    report.replace(at, 4, std::to_string(run.pid));
  }
  EXPECT_EQ(run.err, report + "\n");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{c.event});
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, HostFailureTest,
    ::testing::Values(
        FailureCase{"VakotrovikError", "throw_error",
                    "fileindex-host: event 1 \"throw_error\" failed: vakotrovik::Error: "
                    "VakoTrovik error, code=120, reason=[bad]"},
        FailureCase{
            "StdException", "throw_std",
            "fileindex-host: event 1 \"throw_std\" failed: std::runtime_error: std failure"},
        FailureCase{"NonStandardException", "throw_int",
                    "fileindex-host: event 1 \"throw_int\" failed: unknown exception (type int)"},
        // The demangler gives up on a type nested this deep: its name is
        // given as the compiler wrote it.
        FailureCase{"TypeTheDemanglerCannotRead", "throw_deep",
                    "fileindex-host: event 1 \"throw_deep\" failed: unknown exception (type " +
                        DeepTypeName() + ")"},
        // Another language's exception has no C++ type; the host deletes it
        // once, as its runtime asks.
        FailureCase{"ForeignException", "throw_foreign",
                    "fileindex-host[$PID]: host test plugin: foreign exception deleted\n"
                    "fileindex-host: event 1 \"throw_foreign\" failed: unknown exception"}),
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
  // One success after three failures does not turn the status back to 0.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "fileindex-host: event 6 \"after\" ok\n");
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 3u) << run.err;
  EXPECT_TRUE(StartsWith(err[0], "fileindex-host: event 1 \"throw_error\" failed: ")) << err[0];
  EXPECT_TRUE(StartsWith(err[1], "fileindex-host: event 3 \"throw_std\" failed: ")) << err[1];
  EXPECT_TRUE(StartsWith(err[2], "fileindex-host: event 5 \"throw_int\" failed: ")) << err[2];
  const std::vector<Dispatch> dispatched = Dispatched();
  // All four events were handed over, the three failing ones included.
  ASSERT_EQ(dispatched.size(), 4u);
  EXPECT_EQ(dispatched[3].event, "after");
  EXPECT_EQ(dispatched[3].data, ParseJson(R"({"n": 6})"));
}

TEST_F(HostTest, ReadsTheStreamFromStandardInput) {
  // A FILE of "-" stands for standard input, here the text given to Run.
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
  // 300 KiB on one line, so that the line does not fit a small read buffer and has to be put
  // together from several reads.
  const std::string big(std::size_t{300} * 1024, 'x');
  // 900 arrays inside the event line's own object stay below the limit of 1000 levels.
  const std::string deep = std::string(900, '[') + std::string(900, ']');
  const std::string events = WriteEvents("{\"event\": \"big\", \"data\": \"" + big + "\"}\n" +
                                         "{\"event\": \"deep\", \"data\": " + deep + "}\n");
  const HostRun run = Run({"--quiet", PluginPath(), "--events", events});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Dispatch> dispatched = Dispatched();
  ASSERT_EQ(dispatched.size(), 2u);
  // Compares the full text, so a piece lost or repeated at a read boundary would show.
  EXPECT_EQ(dispatched[0].data.asString(), big);
  EXPECT_EQ(dispatched[1].event, "deep");
}

struct BadLineCase : testenv::NamedRow<BadLineCase> {
  std::string line;
  // The stderr line: all of it, or when the rest is the JSON library's
  // wording, its start up to the problem.
  std::string report;
  // True when the whole line is the host's own wording. When false, only the start is compared and
  // the parser's message after it just has to be there.
  bool exact;
};

class HostBadLineTest : public HostTest, public ::testing::WithParamInterface<BadLineCase> {};

TEST_P(HostBadLineTest, IsReportedWithItsLineNumberAndTheStreamGoesOn) {
  const BadLineCase& c = GetParam();
  // The good lines around the bad one show that it neither stops the stream nor shifts the
  // numbering: the last event must still be event 3.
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
    // The minimum keeps substr from throwing when the line is shorter than the expected start, so
    // a wrong report ends as a failed check and not as an exception.
    const std::string problem = err[0].substr(std::min(err[0].size(), c.report.size()));
    EXPECT_FALSE(problem.empty()) << "no parser message";
    // One position, the stream's: none of the parser's own.
    EXPECT_EQ(problem.find("Line "), std::string::npos) << err[0];
    EXPECT_EQ(problem.find("Column "), std::string::npos) << err[0];
  }
  EXPECT_EQ(DispatchedEvents(), (std::vector<std::string>{"before", "after"}));
}

// The line is fixed at 2 because the bad line is always the second one of the stream.
std::string InvalidJsonAt(int column) {
  return "fileindex-host: line 2, column " + std::to_string(column) + ": invalid JSON: ";
}

INSTANTIATE_TEST_SUITE_P(
    StreamLines, HostBadLineTest,
    ::testing::Values(
        BadLineCase{"Truncated", R"({"event": "x", "data": )", InvalidJsonAt(24), false},
        BadLineCase{"TrailingGarbage", R"({"event": "x", "data": {}} {})", InvalidJsonAt(28),
                    false},
        BadLineCase{"Comment", R"({"event": "x", "data": {}} // note)", InvalidJsonAt(28), false},
        BadLineCase{"DuplicateKey", R"({"event": "x", "event": "y", "data": {}})",
                    InvalidJsonAt(16), false},
        // The parser counts a bare carriage return as a line end; the
        // column is the stream line's all the same.
        BadLineCase{"AfterCarriageReturn", "{\"event\": \"x\",\r \"data\": }", InvalidJsonAt(25),
                    false},
        BadLineCase{"TooDeep",
                    "{\"event\": \"x\", \"data\": " + std::string(100000, '[') +
                        std::string(100000, ']') + "}",
                    InvalidJsonAt(1023) + "nested deeper than 1000 levels", true},
        BadLineCase{"TooDeepInAnObject",
                    "{\"event\": \"x\", \"data\": " + std::string(998, '[') + "{\"k\": 1}" +
                        std::string(998, ']') + "}",
                    InvalidJsonAt(1028) + "nested deeper than 1000 levels", true},
        // Neither a quote or bracket inside a string nor a container closed
        // before counts; a member's name may hold an escaped quote.
        BadLineCase{"TooDeepPastStringsAndClosedContainers",
                    "{\"event\": \"x\", \"data\": [\"a\\\"]\", [], " + std::string(997, '[') +
                        "{\"k\\\"\": 1}" + std::string(997, ']') + "]}",
                    InvalidJsonAt(1042) + "nested deeper than 1000 levels", true},
        BadLineCase{"NulAfterTheValue",
                    std::string("{\"event\": \"x\", \"data\": {}}\0 {\"not\": \"read\"}", 43),
                    InvalidJsonAt(27) + "NUL byte after the value", true},
        BadLineCase{"NulInAString", std::string("{\"event\": \"x\", \"data\": \"a\0b\"}", 29),
                    InvalidJsonAt(26) + "unescaped control character 0x00 in a string", true},
        BadLineCase{"RawControlCharacter",
                    "{\"event\": \"x\", \"data\": \"a\x01"
                    "b\"}",
                    InvalidJsonAt(26) + "unescaped control character 0x01 in a string", true},
        BadLineCase{"RawTab", "{\"event\": \"a\tb\", \"data\": {}}",
                    InvalidJsonAt(13) + "unescaped control character 0x09 in a string", true},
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
  // The text has nine characters and then stops, so the value is missing at column 10.
  const HostRun run = Run({PluginPath(), "ev", "{\"path\": "});
  // Malformed DATA counts as a failed event with status 1, not as bad usage with status 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_TRUE(StartsWith(err[0], "fileindex-host: line 1, column 10: invalid JSON: ")) << err[0];
  EXPECT_TRUE(Dispatched().empty());
}

TEST_F(HostTest, RawControlCharactersInStringsAreInvalidJson) {
  // Line and column count in DATA's own lines; escaped, the same characters
  // are fine, an escaped quote included.
  const HostRun run = Run({PluginPath(), "ev", "[\"a\\\"\",\n \"b\x02\"]"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "fileindex-host: line 2, column 4: invalid JSON: unescaped control character 0x02 "
            "in a string\n");
  EXPECT_TRUE(Dispatched().empty());
  const HostRun escaped = Run({PluginPath(), "ev", "[\"a\\\"\\u0002\\t\",\n \"\\\\\"]"});
  EXPECT_EQ(escaped.status, 0) << escaped.err;
  // Both runs write to the same record, so a single entry shows that only the escaped payload was
  // dispatched.
  ASSERT_EQ(Dispatched().size(), 1u);
  EXPECT_EQ(Dispatched()[0].data, ParseJson("[\"a\\\"\\u0002\\t\", \"\\\\\"]"));
}

// What the host does when its report has nowhere to go, or the plug-in does
// not return: each row a stream, the host's descriptors as given.
struct GuardCase : testenv::NamedRow<GuardCase> {
  Stream in, out, err;
  // Ignored when `in` is closed, since the host is then told to read "-".
  std::string events;  // a FILE, or standard input when `in` is closed
  int status;
  std::string stdoutText;
  std::string stderrText;
  std::vector<std::string> dispatched;
};

class HostGuardTest : public HostTest, public ::testing::WithParamInterface<GuardCase> {};

// `text` without the line qemu-user writes, on the program's own standard
// error, when the program it runs ends by a signal.
std::string WithoutEmulatorLines(const std::string& text) {
  // The text is rebuilt line by line, so each kept line ends in a newline, which is the form the
  // expected texts have.
  std::string kept;
  for (const std::string& line : Lines(text)) {
    if (!StartsWith(line, "qemu: uncaught target signal")) {
      kept += line + "\n";
    }
  }
  return kept;
}

TEST_P(HostGuardTest, ReportsWhatHappenedAndNothingLandsElsewhere) {
  const GuardCase& c = GetParam();
  HostIo io;
  io.in = c.in;
  io.out = c.out;
  io.err = c.err;
  // Only the closed case reads standard input. In the other rows the stream is a file, so altering
  // output or error does not touch the source of the events.
  const std::string events = c.in == Stream::kClosed ? "-" : WriteEvents(c.events);
  io.cwd = dir_.Path();
  const HostRun run = RunHost({PluginPath(), "--events", events}, io);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.stdoutText);
  // Filtered, because under an emulator a program ended by a signal leaves one more line on this
  // stream.
  EXPECT_EQ(WithoutEmulatorLines(run.err), c.stderrText);
  EXPECT_EQ(DispatchedEvents(), c.dispatched);
  // A descriptor the plug-in opened must not have become a standard one.
  EXPECT_EQ(ReadFile(record_ + ".held"), "");
}

// Used first in many rows because of how descriptors are numbered: a newly opened file gets the
// lowest free number, so with standard output closed it could become descriptor 1 and receive the
// host's reports.
constexpr char kHold[] = "{\"event\": \"hold_fd\", \"data\": {}}\n";
constexpr char kAfter[] = "{\"event\": \"after\", \"data\": {}}\n";
constexpr char kHoldOk[] = "fileindex-host: event 1 \"hold_fd\" ok\n";

// Puts the name into the JSON as it stands, so it suits only names that need no escaping.
std::string Event(const std::string& name) {
  return "{\"event\": \"" + name + "\", \"data\": {}}\n";
}

// A plug-in that ends the process with a signal during event 2: the host
// ends with that signal, after the event's line.
GuardCase EndedBySignal(const char* row, const char* event, int signal, const char* name,
                        const std::string& pluginText = "") {
  // Event 1 succeeds, event 2 ends the process, and the third line is never dispatched. The status
  // is 128 plus the signal number, so SIGABRT, which is 6 on Linux, gives 134. Text the plug-in's
  // side writes itself, such as the message of terminate, comes before the host's line.
  return GuardCase{row,
                   Stream::kGiven,
                   Stream::kGiven,
                   Stream::kGiven,
                   std::string(kHold) + Event(event) + kAfter,
                   128 + signal,
                   kHoldOk,
                   pluginText + "fileindex-host: event 2 \"" + event +
                       "\" failed: the plug-in ended the process (" + name + ")\n",
                   {"hold_fd", event}};
}

// A plug-in that faults in event 12: the report's number has every digit,
// in order.
GuardCase FaultInEventTwelve() {
  std::string events;
  std::string reported;
  std::vector<std::string> dispatched;
  for (int number = 1; number <= 11; ++number) {
    events += Event("x");
    reported += "fileindex-host: event " + std::to_string(number) + " \"x\" ok\n";
    dispatched.emplace_back("x");
  }
  dispatched.emplace_back("segv");
  return GuardCase{"PluginFaultsInEventTwelve",
                   Stream::kGiven,
                   Stream::kGiven,
                   Stream::kGiven,
                   events + Event("segv") + kAfter,
                   128 + SIGSEGV,
                   reported,
                   "fileindex-host: event 12 \"segv\" failed: the plug-in ended the process "
                   "(SIGSEGV)\n",
                   dispatched};
}

// A plug-in that changes the signals' handling, then faults: what the host
// set was put back after the first call.
GuardCase FaultAfter(const char* row, const std::string& change) {
  return GuardCase{row,
                   Stream::kGiven,
                   Stream::kGiven,
                   Stream::kGiven,
                   Event(change) + Event("segv") + kAfter,
                   128 + SIGSEGV,
                   "fileindex-host: event 1 \"" + change + "\" ok\n",
                   "fileindex-host: event 2 \"segv\" failed: the plug-in ended the process "
                   "(SIGSEGV)\n",
                   {change, "segv"}};
}

// A plug-in that calls an older signal function whose effect it then checks:
// the call was handed on.
GuardCase HandedOn(const char* row, const std::string& function) {
  return GuardCase{row,
                   Stream::kGiven,
                   Stream::kGiven,
                   Stream::kGiven,
                   Event("hand_on:" + function) + kAfter,
                   0,
                   "fileindex-host: event 1 \"hand_on:" + function +
                       "\" ok\nfileindex-host: event 2 \"after\" ok\n",
                   "",
                   {"hand_on:" + function, "after"}};
}

// A plug-in whose child returns, exits or faults, and waits for it: only the
// host's own process dispatches and reports.
GuardCase ForkedChild(const char* row, const std::string& fork) {
  return GuardCase{row,
                   Stream::kGiven,
                   Stream::kGiven,
                   Stream::kGiven,
                   Event(fork) + kAfter,
                   0,
                   "fileindex-host: event 1 \"" + fork +
                       "\" ok\n"
                       "fileindex-host: event 2 \"after\" ok\n",
                   "",
                   {fork, "after"}};
}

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
        // The failure is told on the stream that still works.
        GuardCase{
            "StderrClosed",
            Stream::kGiven,
            Stream::kGiven,
            Stream::kClosed,
            std::string(kHold) + Event("throw_std") + kAfter,
            2,
            std::string(kHoldOk) + "fileindex-host: cannot write the report: Bad file descriptor\n",
            "",
            {"hold_fd", "throw_std"}},
        GuardCase{"StdoutBrokenPipe",
                  Stream::kGiven,
                  Stream::kBrokenPipe,
                  Stream::kGiven,
                  std::string(kHold) + kAfter,
                  2,
                  "",
                  "fileindex-host: cannot write the report: Broken pipe\n",
                  {"hold_fd"}},
        GuardCase{"StderrBrokenPipe",
                  Stream::kGiven,
                  Stream::kGiven,
                  Stream::kBrokenPipe,
                  std::string(kHold) + Event("throw_std") + kAfter,
                  2,
                  std::string(kHoldOk) + "fileindex-host: cannot write the report: Broken pipe\n",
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
        // Ended while its call runs, not when the next one starts.
        GuardCase{
            "PluginCancelsItsThread",
            Stream::kGiven,
            Stream::kGiven,
            Stream::kGiven,
            Event("cancel_thread") + kAfter,
            1,
            "fileindex-host: event 2 \"after\" ok\n",
            "fileindex-host: event 1 \"cancel_thread\" failed: the plug-in ended the thread\n",
            {"cancel_thread", "after"}},
        EndedBySignal("PluginAborts", "abort", SIGABRT, "SIGABRT"),
        EndedBySignal("PluginTerminates", "terminate", SIGABRT, "SIGABRT",
                      "terminate called without an active exception\n"),
        EndedBySignal("PluginAccessesAPageItMayNot", "segv", SIGSEGV, "SIGSEGV"),
        EndedBySignal("PluginOverflowsItsStack", "overflow_stack", SIGSEGV, "SIGSEGV"),
        GuardCase{"PluginEndsTheProcess",
                  Stream::kGiven,
                  Stream::kGiven,
                  Stream::kGiven,
                  std::string(kHold) + "{\"event\": \"exit\", \"data\": {}}\n" + kAfter,
                  2,
                  kHoldOk,
                  "fileindex-host: event 2 \"exit\" failed: the plug-in ended the process\n",
                  {"hold_fd", "exit"}},
        // The line is composed as the process ends, longer than the room
        // it is composed in, escaped as every report.
        GuardCase{
            "PluginEndsTheProcessOnALongOddName",
            Stream::kGiven,
            Stream::kGiven,
            Stream::kGiven,
            "{\"event\": \"exit:\\\"q\\\"\\t" + std::string(5000, 'x') + "\", \"data\": {}}\n",
            2,
            "",
            "fileindex-host: event 1 \"exit:\\\"q\\\"\\t" + std::string(5000, 'x') +
                "\" failed: the plug-in ended the process\n",
            {"exit:\"q\"\t" + std::string(5000, 'x')}},
        // What the plug-in left in stdout's buffer goes out before the
        // report, or fails it as the report would have failed.
        GuardCase{"PluginsBufferedOutputGoesFirst",
                  Stream::kGiven,
                  Stream::kGiven,
                  Stream::kGiven,
                  Event("print:plug-in text") + kAfter,
                  0,
                  "plug-in textfileindex-host: event 1 \"print:plug-in text\" ok\n"
                  "fileindex-host: event 2 \"after\" ok\n",
                  "",
                  {"print:plug-in text", "after"}},
        GuardCase{"PluginsBufferedOutputMeetsABrokenPipe",
                  Stream::kGiven,
                  Stream::kBrokenPipe,
                  Stream::kGiven,
                  Event("print:plug-in text") + kAfter,
                  2,
                  "",
                  "fileindex-host: cannot write the report: Broken pipe\n",
                  {"print:plug-in text"}},
        FaultInEventTwelve(),
        // Put back after the call that changed them, whichever way it did.
        FaultAfter("PluginBlocksEverySignalThenFaults", "block_signals"),
        FaultAfter("PluginResetsFatalSignalsThenFaults", "reset_signals"),
        FaultAfter("PluginResetsSegvByBsdSignalThenFaults", "undo_segv:bsd_signal"),
        FaultAfter("PluginResetsSegvBySysvSignalThenFaults", "undo_segv:sysv_signal"),
        FaultAfter("PluginResetsSegvBySigsetThenFaults", "undo_segv:sigset"),
        FaultAfter("PluginIgnoresSegvThenFaults", "undo_segv:sigignore"),
        FaultAfter("PluginBlocksSegvBySigprocmaskThenFaults", "undo_segv:sigprocmask"),
        FaultAfter("PluginBlocksSegvBySigholdThenFaults", "undo_segv:sighold"),
        // The watched calls still do what the C library does.
        HandedOn("SiginterruptReachesTheCLibrary", "siginterrupt"),
        HandedOn("SigrelseReachesTheCLibrary", "sigrelse"),
        // A question (a null set) is handed on too, and answered.
        HandedOn("SigprocmaskQuestionReachesTheCLibrary", "sigprocmask"),
        // Not ended by SIGPIPE without a word.
        GuardCase{"PluginResetsBrokenPipes",
                  Stream::kGiven,
                  Stream::kBrokenPipe,
                  Stream::kGiven,
                  Event("reset_signals") + kAfter,
                  2,
                  "",
                  "fileindex-host: cannot write the report: Broken pipe\n",
                  {"reset_signals"}},
        ForkedChild("PluginsChildReturns", "fork_return"),
        ForkedChild("PluginsChildExits", "fork_exit"),
        ForkedChild("PluginsChildFaults", "fork_segv"),
        // Made past the C library's fork handlers, it is told apart by its
        // process id.
        ForkedChild("PluginsBareCloneFaults", "raw_fork_segv")),
    testenv::RowName());

// The host's own system calls failing one at a time: the k-th call of the
// row's NAME fails, k = 0, 1, ... until a run fails none. Each run ends as
// one of the row's outcomes (the first: no call failed), each of which is
// seen; a failed layout leaves no platform behind. In the texts, $TMP is
// the test's directory, $PLATFORM the fixture's platform, $PLUGIN the test
// plug-in.
struct CallOutcome {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> dispatched;
};

enum class Sanitizer { kNone, kAddress, kThread };

// The sanitizer this test, and so the host, is built with.
constexpr Sanitizer kBuiltWith =
#if defined(__SANITIZE_ADDRESS__)
    Sanitizer::kAddress;
#elif defined(__SANITIZE_THREAD__)
    Sanitizer::kThread;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    Sanitizer::kAddress;
#elif __has_feature(thread_sanitizer)
    Sanitizer::kThread;
#else
    Sanitizer::kNone;
#endif
#else
    Sanitizer::kNone;
#endif

struct CallFailureCase : testenv::NamedRow<CallFailureCase> {
  std::string call;
  int error;
  std::vector<std::string> args;
  std::vector<CallOutcome> outcomes;
  bool stdinClosed;
  // The sanitizer whose runtime the row cannot run under, and why.
  Sanitizer skippedUnder;
  std::string sanitizerReason;
};

class HostCallFailureTest : public HostTest, public ::testing::WithParamInterface<CallFailureCase> {
 protected:
  std::string Expand(std::string text) const {
    const std::pair<const char*, std::string> names[] = {
        {"$PLUGIN", PluginPath()},
        {"$PLATFORM", std::filesystem::path(platform_.StateDir()).parent_path().string()},
        {"$TMP", dir_.Path()}};
    for (const auto& [name, value] : names) {
      for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
        text.replace(at, std::strlen(name), value);
      }
    }
    return text;
  }
};

TEST_P(HostCallFailureTest, EndsWithItsResultOrOneClearLine) {
  namespace fs = std::filesystem;
  const CallFailureCase& c = GetParam();
  if (c.skippedUnder != Sanitizer::kNone && c.skippedUnder == kBuiltWith) {
    GTEST_SKIP() << c.sanitizerReason;
  }
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    args.push_back(Expand(arg));
  }
  const std::string layout = dir_.Path() + "/p";
  WriteFile(dir_.Path() + "/ended.jsonl", Event("end_thread") + kAfter);
  std::vector<bool> seen(c.outcomes.size(), false);
  long failedRuns = 0;
  for (long k = 0; k < 100; ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + " of " + c.call + " failed");
    fs::remove_all(layout);
    fs::remove(record_);
    HostRun run;
    bool failed = false;
    {
      const testenv::FailingCallsInPrograms failing(testenv::FailRule(c.call, c.error, 1, k),
                                                    "fileindex-host");
      HostIo io;
      io.cwd = dir_.Path();
      io.in = c.stdinClosed ? Stream::kClosed : Stream::kGiven;
      run = RunHost(args, io);
      failed = failing.Failed();
    }
    std::size_t matched = c.outcomes.size();
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      const CallOutcome& outcome = c.outcomes[i];
      if (run.status == outcome.status && run.out == Expand(outcome.out) &&
          run.err == Expand(outcome.err)) {
        matched = i;
      }
    }
    ASSERT_LT(matched, c.outcomes.size())
        << "status " << run.status << "\nout: " << run.out << "\nerr: " << run.err;
    seen[matched] = true;
    EXPECT_EQ(DispatchedEvents(), c.outcomes[matched].dispatched);
    if (run.status == 2) {
      EXPECT_FALSE(fs::exists(layout)) << "a failed layout left a platform behind";
    }
    if (!failed) {
      EXPECT_EQ(matched, 0u) << "no call failed, yet the run did not succeed";
      break;
    }
    ++failedRuns;
  }
  EXPECT_GT(failedRuns, 0) << "no " << c.call << " call of the host was failed";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i]) << "never ended as outcome " << i << ": " << c.outcomes[i].err;
  }
}

const char kEvOk[] = "fileindex-host: event 1 \"ev\" ok\n";
const CallOutcome kLaidOut{
    0, "export VAKO_STATE_DIR='$TMP/p/state'\nexport VAKO_ROOT='$TMP/p/root'\n", "", {}};

INSTANTIATE_TEST_SUITE_P(
    Calls, HostCallFailureTest,
    ::testing::Values(
        CallFailureCase{"SymlinkOfTheNotifier",
                        "symlink",
                        ENOSPC,
                        {"--make-platform", "p"},
                        {kLaidOut,
                         {2,
                          "",
                          "fileindex-host: cannot lay out the platform in p: cannot install the "
                          "notifier in $TMP/p/root/usr/vako/bin: No space left on device\n",
                          {}}},
                        false,
                        Sanitizer::kNone,
                        ""},
        CallFailureCase{"ReadlinkOfTheProgramsPath",
                        "readlink",
                        EACCES,
                        {"--make-platform", "p"},
                        {kLaidOut,
                         {2,
                          "",
                          "fileindex-host: cannot lay out the platform in p: cannot find this "
                          "program's directory: Permission denied\n",
                          {}}},
                        false,
                        Sanitizer::kNone,
                        ""},
        // The platform is there: no advice to make one.
        CallFailureCase{"SetenvOfThePlatform",
                        "setenv",
                        ENOMEM,
                        {"--platform", "$PLATFORM", "$PLUGIN", "ev", "{}"},
                        {{0, kEvOk, "", {"ev"}},
                         {2,
                          "",
                          "fileindex-host: cannot use the platform in $PLATFORM: cannot set the "
                          "platform's environment: Cannot allocate memory\n",
                          {}}},
                        false,
                        Sanitizer::kNone,
                        ""},
        // The handlers' later restoring goes on without the one it missed.
        CallFailureCase{
            "SigactionOfTheHostsHandlers",
            "sigaction",
            EINVAL,
            {"$PLUGIN", "ev", "{}"},
            {{0, kEvOk, "", {"ev"}},
             {2, "", "fileindex-host: cannot catch broken pipes: Invalid argument\n", {}},
             {2,
              "",
              "fileindex-host: internal error: cannot catch fatal signals: Invalid argument\n",
              {}}},
            false,
            Sanitizer::kNone,
            ""},
        // Every other handler a failed call leaves unregistered is of no
        // consequence here.
        CallFailureCase{"AtexitOfTheEndedProcessReport",
                        "__cxa_atexit",
                        ENOMEM,
                        {"$PLUGIN", "ev", "{}"},
                        {{0, kEvOk, "", {"ev"}},
                         {2,
                          "",
                          "fileindex-host: internal error: cannot register an exit handler: "
                          "Cannot allocate memory\n",
                          {}}},
                        false,
                        Sanitizer::kThread,
                        "ThreadSanitizer's runtime keeps atexit's handlers itself and never hands "
                        "the host's on to the C library"},
        CallFailureCase{
            "PthreadSigmaskOfTheFatalSignals",
            "pthread_sigmask",
            EINVAL,
            {"$PLUGIN", "ev", "{}"},
            {{0, kEvOk, "", {"ev"}},
             {2,
              "",
              "fileindex-host: internal error: cannot block fatal signals: Invalid argument\n",
              {}}},
            false,
            Sanitizer::kNone,
            ""},
        // Without its own stack for signals the worker still runs the
        // event; only an overflow's report would be lost.
        CallFailureCase{"SigaltstackOfTheWorker",
                        "sigaltstack",
                        ENOMEM,
                        {"$PLUGIN", "ev", "{}"},
                        {{0, kEvOk, "", {"ev"}}},
                        false,
                        Sanitizer::kAddress,
                        "AddressSanitizer's runtime gives each new thread a signal stack of its "
                        "own through sigaltstack, and aborts when that fails"},
        // The first worker, or the one after the plug-in ended the first.
        CallFailureCase{
            "PthreadCreateOfAWorker",
            "pthread_create",
            EAGAIN,
            {"$PLUGIN", "--events", "$TMP/ended.jsonl"},
            {{1,
              "fileindex-host: event 2 \"after\" ok\n",
              "fileindex-host: event 1 \"end_thread\" failed: the plug-in ended the thread\n",
              {"end_thread", "after"}},
             {2,
              "",
              "fileindex-host: internal error: cannot start the plug-in's thread: Resource "
              "temporarily unavailable\n",
              {}},
             {2,
              "",
              "fileindex-host: event 1 \"end_thread\" failed: the plug-in ended the thread\n"
              "fileindex-host: internal error: cannot start the plug-in's thread: Resource "
              "temporarily unavailable\n",
              {"end_thread"}}},
            false,
            Sanitizer::kNone,
            ""},
        CallFailureCase{
            "OpenOfDevNullForAClosedStdin",
            "open",
            EMFILE,
            {"$PLUGIN", "ev", "{}"},
            {{0, kEvOk, "", {"ev"}},
             {2,
              "",
              "fileindex-host: cannot open /dev/null for the closed standard input: Too many "
              "open files\n",
              {}}},
            true,
            Sanitizer::kNone,
            ""}),
    testenv::RowName());

TEST_F(HostTest, ErrnoCarriesFromOneCallToTheNext) {
  // Between the two calls the host reads, parses and reports on the same
  // thread; the plug-in still finds errno as it left it.
  const HostRun run = Run({PluginPath(), "--events", "-"}, Event("set_errno") + Event("next"));
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Dispatch> dispatched = Dispatched();
  ASSERT_EQ(dispatched.size(), 2u);
  // The first call must start with errno 0, whatever the host's own start-up left there.
  EXPECT_EQ(dispatched[0].entry["errno"].asInt(), 0);
  // The first event set this value. System calls made by the host between the calls could
  // overwrite it, so the host has to keep it apart from its own work.
  EXPECT_EQ(dispatched[1].entry["errno"].asInt(), ENOENT);
}

TEST_F(HostTest, WaitsOnNonBlockingStandardInput) {
  // The first event makes the pipe the host reads non-blocking; the second
  // line comes only after it was dispatched, so the host finds no input.
  const std::string script =
      "{ printf '%s' \"$1\"; i=0;"
      "  until grep -q nonblock_stdin \"$3\" 2>/dev/null || [ $i -ge 1000 ]; do"
      "    sleep 0.01; i=$((i + 1)); done;"
      "  sleep 0.2; printf '%s' \"$2\"; } | exec \"$4\" \"$5\" --events -";
  // The word "sh" fills $0, so the two events become $1 and $2, the record $3, the host $4 and the
  // plug-in $5. The host is the last command of the pipeline, so the shell's status is the host's.
  const HostRun run = testenv::RunChild({"/bin/sh", "-c", script, "sh", Event("nonblock_stdin"),
                                         Event("after"), record_, HostPath(), PluginPath()},
                                        "", dir_.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "fileindex-host: event 1 \"nonblock_stdin\" ok\n"
            "fileindex-host: event 2 \"after\" ok\n");
  // A read from an empty non-blocking pipe fails with EAGAIN. The host has to wait for more input
  // then, not report an error or take it for the end.
  EXPECT_EQ(run.err, "");
}

TEST_F(HostTest, NestingLimitHoldsOnASmallStack) {
  // 998 levels with the event line's own object: within the limit, and far
  // more than a 256 KiB stack parses.
  const std::string deep =
      "{\"event\": \"deep\", \"data\": " + std::string(997, '[') + std::string(997, ']') + "}\n";
  // The data begins at column 31, and the 1000th array, which is level 1001, at 31 + 999 = 1030,
  // the column expected below.
  const std::string tooDeep = "{\"event\": \"too_deep\", \"data\": " + std::string(1001, '[') +
                              std::string(1001, ']') + "}\n";
  const std::string events = WriteEvents(deep + tooDeep);
  // ulimit counts in KiB and holds for the shell and for the host that replaces it through exec. A
  // host that crashed on the deep line would show a signal's status instead of 1.
  const HostRun run = testenv::RunChild({"/bin/sh", "-c", "ulimit -s 256 && exec \"$0\" \"$@\"",
                                         HostPath(), "-q", PluginPath(), "--events", events},
                                        "", dir_.Path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err,
            "fileindex-host: line 2, column 1030: invalid JSON: nested deeper than 1000 levels\n");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{"deep"});
}

TEST_F(HostTest, LinesOverTheLimitAreRefusedAndTheStreamGoesOn) {
  // Sets the limit to its own length of 33 bytes, line break not counted. The line exactly at the
  // limit is accepted, and the next one, with one more x, is refused at 34.
  const std::string fits = R"({"event": "fits", "data": "xxxx"})";
  const std::string limit = std::to_string(fits.size());
  const std::string over = R"({"event": "over", "data": "xxxxx"})";
  // Longer than a read: dropped over several.
  const std::string huge = R"({"event": "huge", "data": ")" + std::string(200000, 'x') + "\"}";
  // The long line stands again at the end without a line break, so the limit is also checked for a
  // line that ends with the file.
  const std::string events =
      WriteEvents(fits + "\n" + over + "\n" + huge + "\n" + kAfter + over);  // no final '\n'
  const HostRun run = Run({"--max-line", limit, PluginPath(), "--events", events});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "fileindex-host: event 1 \"fits\" ok\n"
            "fileindex-host: event 4 \"after\" ok\n");
  const std::string refused = ": longer than the limit of " + limit + " bytes\n";
  // The refused lines are 2, 3 and 5. Event 4 keeps its number, so the skipped bytes of the huge
  // line were counted as exactly one line.
  EXPECT_EQ(run.err, "fileindex-host: line 2" + refused + "fileindex-host: line 3" + refused +
                         "fileindex-host: line 5" + refused);
  EXPECT_EQ(DispatchedEvents(), (std::vector<std::string>{"fits", "after"}));
}

// A stream whose first line is `bytes` NUL bytes, a hole of the file that
// costs no disk, then `rest`.
constexpr long long kHugeLine = 1LL << 30;
// Returns the path of a stream in `dir`; the name is fixed, so a later call there starts the file
// over.
std::string LongLineThen(const std::string& dir, long long bytes, const std::string& rest) {
  std::string events = dir + "/long.jsonl";
  WriteFile(events, "");
  // Extending an empty file this way fills it with NUL bytes that read as zeros.
  EXPECT_EQ(truncate(events.c_str(), bytes), 0);
  // Append mode is needed here: opening the file for plain output would cut it back to nothing.
  std::ofstream out(events, std::ios::binary | std::ios::app);
  out << "\n" << rest;
  EXPECT_TRUE(out.good());
  return events;
}

TEST_F(HostTest, LongLineIsNeverHeldWhole) {
  // Lines of 96 MiB and 1 GiB, both over the default limit of 64 MiB: what
  // the host holds does not grow with the line (a sanitizer's own memory
  // is in both figures).
  std::vector<long long> peakKib;
  // The sizes differ by 928 MiB, so a host that kept a line in memory would show it clearly in the
  // second figure.
  for (const long long bytes : {96LL << 20, kHugeLine}) {
    SCOPED_TRACE(bytes);
    const std::string events = LongLineThen(dir_.Path(), bytes, Event("peak_memory"));
    const HostRun run = Run({PluginPath(), "--events", events});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "fileindex-host: event 2 \"peak_memory\" ok\n");
    EXPECT_EQ(run.err, "fileindex-host: line 1: longer than the limit of 67108864 bytes\n");
    const std::vector<Dispatch> dispatched = Dispatched();
    ASSERT_FALSE(dispatched.empty());
    // Both runs add to one record, so the last entry is the one of the run just made.
    peakKib.push_back(dispatched.back().entry["peak_kib"].asInt64());
    // A figure missing from the record would read as 0, and two zeros would pass the comparison
    // below.
    EXPECT_GT(peakKib.back(), 0);
  }
  // 32 << 10 KiB is 32 MiB of tolerance for ordinary variation, far less than the difference
  // between the two lines.
  EXPECT_LT(peakKib[1], peakKib[0] + (32 << 10)) << "peak resident memory, KiB";
}

// What skips a test run under an address-space limit, or "" when none does.
std::string AddressLimitSkip() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "a sanitizer's runtime needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return "a sanitizer's runtime needs more address space than the limit leaves";
#endif
#endif
#if defined(VAKO_TEST_EMULATED)
  if (sizeof(void*) == 4) {
    return "a 32-bit cross build, run under an emulator that reserves the guest's whole address "
           "space at start, more than the limit leaves";
  }
#endif
  return "";
}

struct HeavyLineCase : testenv::NamedRow<HeavyLineCase> {
  const char* addressSpaceKib;
  std::vector<std::string> options;
  std::string report;  // of line 1
  bool parsesUntilMemoryRunsOut = false;
};

class HostHeavyLineTest : public HostTest, public ::testing::WithParamInterface<HeavyLineCase> {};

TEST_P(HostHeavyLineTest, IsRefusedWithItsNumberAndTheStreamGoesOn) {
  if (const std::string skip = AddressLimitSkip(); !skip.empty()) {
    GTEST_SKIP() << skip;
  }
#if defined(VAKO_TEST_EMULATED)
  if (GetParam().parsesUntilMemoryRunsOut) {
    GTEST_SKIP() << "under an emulator, parsing until a gigabyte runs out takes longer than the "
                    "test may run; the row refused by its estimate runs here";
  }
#endif
  // Inside the default line limit, small numbers that jsoncpp would hold
  // in about 3 GB.
  std::string heavy = "{\"event\": \"heavy\", \"data\": [0";
  const std::size_t elements = ((std::size_t{64} << 20) - 64) / 2;
  heavy.reserve(heavy.size() + 2 * elements + 4);
  for (std::size_t i = 1; i < elements; ++i) {
    heavy += ",0";
  }
  heavy += "]}\n";
  const std::string events = WriteEvents(heavy + kAfter);
  heavy = std::string();
  std::vector<std::string> args{
      "/bin/sh", "-c",
      std::string("ulimit -v ") + GetParam().addressSpaceKib + " && exec \"$0\" \"$@\"",
      HostPath()};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  args.insert(args.end(), {PluginPath(), "--events", events});
  const HostRun run = testenv::RunChild(args, "", dir_.Path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "fileindex-host: event 2 \"after\" ok\n");
  EXPECT_EQ(run.err, "fileindex-host: line 1: too heavy: " + GetParam().report + "\n");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(HeavyLines, HostHeavyLineTest,
                         ::testing::Values(
                             // Refused before it is parsed, under the 2 GiB a service may be
                             // given: 8 times the line limit.
                             HeavyLineCase{
                                 "ByItsEstimate",
                                 "2097152",
                                 {},
                                 "it would take more than 536870912 bytes of memory once parsed"},
                             // Allowed 8 GiB, the parse runs out of memory (at 1 GiB, sooner):
                             // this line's failure.
                             HeavyLineCase{"ByTheMemoryThereIs",
                                           "1048576",
                                           {"--max-line", "1073741824"},
                                           "out of memory while parsing it",
                                           true}),
                         testenv::RowName());

TEST_F(HostTest, WaitsOnNonBlockingOutputAndLosesNothing) {
  // The first event makes the pipe of standard output and error
  // non-blocking; the reader starts late, when the pipe has long been full.
  std::string events = Event("nonblock_output");
  std::string expected = "fileindex-host: event 1 \"nonblock_output\" ok\n";
  constexpr int kEvents = 4000;
  for (int i = 2; i <= kEvents; ++i) {
    const bool fails = i % 2 == 0;
    events += Event(fails ? "throw_std" : "after");
    expected +=
        "fileindex-host: event " + std::to_string(i) +
        (fails ? " \"throw_std\" failed: std::runtime_error: std failure\n" : " \"after\" ok\n");
  }
  const std::string file = WriteEvents(events);
  const std::string status = dir_.Path() + "/status";
  const HostRun run = testenv::RunChild(
      {"/bin/sh", "-c",
       "{ \"$0\" \"$1\" --events \"$2\" 2>&1; echo $? > \"$3\"; } | { sleep 0.5; cat; }",
       HostPath(), PluginPath(), file, status},
      "", dir_.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(status), "1\n");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

TEST_F(HostTest, ItsOwnFailureOnTheWorkerThreadIsReported) {
  if (const std::string skip = AddressLimitSkip(); !skip.empty()) {
    GTEST_SKIP() << skip;
  }
  // Allowed a 1 GiB line, the host runs out of memory while reading it.
  const std::string events = LongLineThen(dir_.Path(), kHugeLine, kAfter);
  const HostRun run = testenv::RunChild(
      {"/bin/sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", HostPath(), "--max-line",
       std::to_string(2 * kHugeLine), PluginPath(), "--events", events},
      "", dir_.Path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "fileindex-host: internal error: std::bad_alloc\n");
  EXPECT_TRUE(Dispatched().empty());
}

TEST_F(HostTest, HelpThatCannotBeWrittenIsExitTwo) {
  HostIo io;
  // Each write to /dev/full fails with "No space left on device", so the help text cannot get out
  // although the descriptor is open.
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
  // May hold the same placeholders as the arguments and is expanded in the same way before
  // comparing.
  std::string report;    // the start of the stderr line
  // Either the system's or the loader's wording, or the pointer to --help that ends the reports
  // about wrong usage.
  std::string fragment;  // found in the rest of the line
};

class HostStartupTest : public HostTest, public ::testing::WithParamInterface<StartupCase> {
 protected:
  // Takes the text by value and works on that copy, so the shared table row keeps its
  // placeholders.
  std::string Expand(std::string text) const {
    const std::pair<const char*, std::string> names[] = {
        {"$PLUGIN", PluginPath()}, {"$LIB", PluginDir()}, {"$TMP", dir_.Path()}};
    for (const auto& [name, value] : names) {
      // Starts the search from the beginning after each replacement and ends when no placeholder
      // is left. A value that contained its own placeholder would keep the loop going, so the
      // paths must not hold such a name.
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
  // The test plug-in, needing a library by a name no library has.
  std::string needy = ReadFile(PluginPath());
  const std::size_t needed = needy.find("libjsoncpp.so");
  ASSERT_NE(needed, std::string::npos);
  needy.replace(needed, std::strlen("libjsoncpp.so"), "libjsoncpX.so");
  WriteFile(dir_.Path() + "/needy.so", needy);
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
                    "file too short"},
        StartupCase{"LibraryWithoutHandler",
                    {"$LIB/libvakocore.so.6", "ev", "{}"},
                    "fileindex-host: $LIB/libvakocore.so.6 has no Handler: ",
                    "undefined symbol: Handler"},
        // dlsym gives null and no error: the host words it itself.
        // The loader's text names the missing library, not the plug-in.
        StartupCase{"MissingDependency",
                    {"$TMP/needy.so", "ev", "{}"},
                    "fileindex-host: cannot load $TMP/needy.so: libjsoncpX.so",
                    "cannot open shared object file"},
        StartupCase{"NullHandler",
                    {"$LIB/null_handler_plugin.so", "ev", "{}"},
                    "fileindex-host: $LIB/null_handler_plugin.so has no Handler: ",
                    "the symbol Handler is null"},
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
        StartupCase{"MaxLineNotANumber",
                    {"--max-line", "64k", "$PLUGIN", "--events", "-"},
                    "fileindex-host: option --max-line needs a positive whole number of BYTES, "
                    "not \"64k\"",
                    kSeeHelp},
        StartupCase{"MaxLineZero",
                    {"--max-line=0", "$PLUGIN", "--events", "-"},
                    "fileindex-host: option --max-line needs a positive whole number of BYTES, "
                    "not \"0\"",
                    kSeeHelp},
        StartupCase{"IdentWithoutName",
                    {"--ident"},
                    "fileindex-host: option --ident needs a NAME",
                    kSeeHelp},
        StartupCase{"AbbreviatedOptionWithoutValue",
                    {"--plat"},
                    "fileindex-host: option --platform needs a DIR",
                    kSeeHelp},
        StartupCase{"EmptyAttachedValue",
                    {"--ident=", "$PLUGIN", "ev", "{}"},
                    "fileindex-host: option --ident needs a non-empty NAME",
                    kSeeHelp},
        StartupCase{"MaxLineWithoutNumber",
                    {"--max-line"},
                    "fileindex-host: option --max-line needs a number of BYTES",
                    kSeeHelp},
        StartupCase{"MakePlatformWithAnOptionAfter",
                    {"--make-platform", "$TMP/p", "-q"},
                    "fileindex-host: too many arguments after --make-platform DIR",
                    kSeeHelp},
        StartupCase{"EventsWithMore",
                    {"$PLUGIN", "--events", "-", "more"},
                    "fileindex-host: too many arguments after --events FILE",
                    kSeeHelp},
        StartupCase{"EmptyPlatformDir",
                    {"--platform=", "$PLUGIN", "ev", "{}"},
                    "fileindex-host: option --platform needs a non-empty DIR",
                    kSeeHelp},
        StartupCase{"EmptyMakePlatformDir",
                    {"--make-platform="},
                    "fileindex-host: option --make-platform needs a non-empty DIR",
                    kSeeHelp},
        StartupCase{"MakePlatformBelowAFile",
                    {"--make-platform", "$TMP/notes.txt/p"},
                    "fileindex-host: cannot lay out the platform in $TMP/notes.txt/p: "
                    "cannot create $TMP/notes.txt/p: ",
                    "Not a directory"},
        StartupCase{"EmptyPlugin", {"", "ev", "{}"}, "fileindex-host: PLUGIN is empty", kSeeHelp},
        StartupCase{"MaxLineBeyondAnyCount",
                    {"--max-line=99999999999999999999", "$PLUGIN", "--events", "-"},
                    "fileindex-host: option --max-line needs a positive whole number of BYTES, "
                    "not \"99999999999999999999\"",
                    kSeeHelp},
        StartupCase{"ValueForAFlag",
                    {"--quiet=yes", "$PLUGIN", "ev", "{}"},
                    "fileindex-host: unknown option \"--quiet=yes\"",
                    kSeeHelp},
        StartupCase{"UnknownShortOptionInACluster",
                    {"-qx", "$PLUGIN", "ev", "{}"},
                    "fileindex-host: unknown option \"-x\"",
                    kSeeHelp},
        // Options go before PLUGIN: one after it is named as misplaced,
        // whether or not the arguments would count right without it.
        StartupCase{"QuietAfterData",
                    {"$PLUGIN", "ev", "{}", "-q"},
                    "fileindex-host: option \"-q\" after PLUGIN: options go before PLUGIN",
                    kSeeHelp},
        StartupCase{"QuietAfterEvents",
                    {"$PLUGIN", "--events", "-", "--quiet"},
                    "fileindex-host: option \"--quiet\" after PLUGIN: options go before PLUGIN",
                    kSeeHelp},
        StartupCase{"PlatformBeforeEvents",
                    {"$PLUGIN", "--platform=$TMP", "--events", "-"},
                    "fileindex-host: option \"--platform=$TMP\" after PLUGIN: options go "
                    "before PLUGIN",
                    kSeeHelp},
        StartupCase{"QuietAsEvent",
                    {"$PLUGIN", "-q", "{}"},
                    "fileindex-host: option \"-q\" after PLUGIN: options go before PLUGIN",
                    kSeeHelp}),
    testenv::RowName());

// After "--" nothing is an option: an event may be named like one.
TEST_F(HostTest, ArgumentsAfterDoubleDashAreOperands) {
  // The first -q comes before "--" and makes the host quiet. The second comes after it and is the
  // event's name, where it would otherwise be refused as an option after PLUGIN.
  const HostRun run = Run({"-q", "--", PluginPath(), "-q", "{}"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(DispatchedEvents(), std::vector<std::string>{"-q"});
}

TEST_F(HostTest, LongOptionsMayBeAbbreviated) {
  // Both forms are shortened, a flag and an option with an attached value. The empty output proves
  // that the first was taken as --quiet, and the log line's head that the second was taken as
  // --ident.
  const HostRun run = Run({"--qu", "--id=hosttest", PluginPath(), "log", "{}"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "hosttest[" + std::to_string(run.pid) + "]: host test plugin: logging\n");
}

TEST_F(HostTest, VersionIsTheProjects) {
  const HostRun run = Run({"--version"});
  EXPECT_EQ(run.status, 0);
  // The expected number comes from the build's project version, so the test needs no change when
  // that goes up.
  EXPECT_EQ(run.out, "fileindex-host " + testenv::ProjectVersion() + "\n");
  EXPECT_EQ(run.err, "");
}

// The host as a newcomer meets it: a help that fits a screen and whose
// example works as written, failures of a missing platform that say how to
// make one, load errors that name the file once.

TEST_F(HostTest, HelpFitsAScreen) {
  const HostRun run = Run({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_LE(lines.size(), 40u) << run.out;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  for (const char* text : {"Usage: fileindex-host [OPTIONS] PLUGIN EVENT DATA", "\nOptions:\n",
                           "\nExit status:\n", "\nExamples:\n"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

// The example's "$ " lines, with the real plug-in for PLUGIN and a directory
// of the test's for /tmp/p: a reader who types them sees the crash recorded.
TEST_F(HostTest, HelpExampleRunsAsWritten) {
  const HostRun help = Run({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string platform = dir_.Path() + "/p";
  std::string script = "set -e\nunset VAKO_STATE_DIR VAKO_ROOT\nhost=$0\n";
  for (const std::string& line : Lines(help.out)) {
    if (!StartsWith(line, "  $ ")) {
      continue;
    }
    std::string command = line.substr(4);
    const std::pair<std::string, std::string> names[] = {
        {"fileindex-host ", "\"$host\" "},
        {"PLUGIN", "'" + testenv::PluginPath() + "'"},
        {"/tmp/p", "'" + platform + "'"}};
    for (const auto& [name, value] : names) {
      for (std::size_t at = command.find(name); at != std::string::npos;
           at = command.find(name, at + value.size())) {
        command.replace(at, name.size(), value);
      }
    }
    script += command + "\n";
  }
  ASSERT_NE(script.find("--make-platform"), std::string::npos) << help.out;
  const testenv::ChildResult run =
      testenv::RunChild({"/bin/sh", "-c", script, HostPath()}, "", dir_.Path());
  EXPECT_EQ(run.status, 0) << script << run.err;
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_FALSE(out.empty()) << run.err;
  EXPECT_EQ(ParseJson(out.back())["shares"]["music"]["status"], 3) << run.out;
  // Its notification, launched detached, lands in the same platform.
  const std::string spool = platform + "/state/notifications.jsonl";
  for (int i = 0; i < 400 && ReadFile(spool).empty(); ++i) {
    usleep(50000);
  }
  EXPECT_EQ(Lines(ReadFile(spool)).size(), 1u);
}

struct PlatformHintCase : testenv::NamedRow<PlatformHintCase> {
  std::function<void(const std::string& stateDir)> damage;
  const char* data;
  bool advised;  // whether the failure says how to make a platform
};

class HostPlatformHintTest : public HostTest,
                             public ::testing::WithParamInterface<PlatformHintCase> {};

// The real plug-in on a platform whose state directory is as the case
// leaves it. Only a failure that names an unusable state directory gets the
// advice: any other one is told as it is.
TEST_P(HostPlatformHintTest, FailureSaysHowToMakeAPlatformOnlyWhenItLacksOne) {
  const PlatformHintCase& c = GetParam();
  const std::string stateDir = dir_.Path() + "/state";
  ASSERT_EQ(setenv("VAKO_STATE_DIR", stateDir.c_str(), 1), 0);
  c.damage(stateDir);
  const HostRun run = Run({testenv::PluginPath(), "index_crashed", c.data});
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> failures;
  for (const std::string& line : Lines(run.err)) {
    if (StartsWith(line, "fileindex-host: event 1 ")) {
      failures.push_back(line);
    }
  }
  ASSERT_EQ(failures.size(), 1u) << run.err;
  const std::string advice =
      " (make a platform: fileindex-host --make-platform DIR, then run with --platform DIR)";
  const bool advised =
      failures[0].size() > advice.size() &&
      failures[0].compare(failures[0].size() - advice.size(), advice.size(), advice) == 0;
  EXPECT_EQ(advised, c.advised) << failures[0];
}

const char kCrashInMusic[] = R"({"path": "/volume1/music/a.flac"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostPlatformHintTest,
    ::testing::Values(
        PlatformHintCase{"NoStateDirectory", [](const std::string&) {}, kCrashInMusic, true},
        PlatformHintCase{"StateDirectoryOthersMayWrite",
                         [](const std::string& dir) {
                           std::filesystem::create_directory(dir);
                           std::filesystem::permissions(dir, std::filesystem::perms::all);
                         },
                         kCrashInMusic, true},
        // Refused before the store is asked: a platform would not help.
        PlatformHintCase{"BadPayloadWithoutPlatform", [](const std::string&) {}, "{}", false},
        PlatformHintCase{"DamagedStoreOnAUsablePlatform",
                         [](const std::string& dir) {
                           std::filesystem::create_directory(dir);
                           std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
                           WriteFile(dir + "/share_status.json", "not json");
                         },
                         kCrashInMusic, false}),
    testenv::RowName());

// dlerror's text begins with the file it failed on; the line names it once.
TEST_F(HostTest, LoadErrorNamesThePluginOnce) {
  WriteFile(dir_.Path() + "/notes.txt", "not a library\n");
  const std::string noHandler = PluginDir() + "/libvakocore.so.6";
  for (const std::string& plugin : {dir_.Path() + "/missing.so", dir_.Path() + "/notes.txt",
                                    std::string("libc.so.6"), noHandler}) {
    SCOPED_TRACE(plugin);
    const HostRun run = Run({plugin, "ev", "{}"});
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> err = Lines(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    const std::size_t first = err[0].find(plugin);
    ASSERT_NE(first, std::string::npos) << err[0];
    EXPECT_EQ(err[0].find(plugin, first + plugin.size()), std::string::npos) << err[0];
  }
}

}  // namespace
