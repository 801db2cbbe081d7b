// fileindex-host reading its stream and writing its report while the
// system's calls fail or are interrupted (testenv/failing_calls.h): what it
// reads or writes is retried or its failure told, nothing is lost silently.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testenv/failing_calls.h"
#include "testenv/host_run.h"
#include "testenv/named_row.h"
#include "testenv/test_env.h"

namespace {

using testenv::FailingCallsInPrograms;
using testenv::FailRule;
using testenv::HostRun;
using testenv::Lines;
using testenv::StartsWith;
using testenv::Stream;

constexpr char kHost[] = "fileindex-host";

std::string TestPluginPath() { return testenv::LibDir() + "/host_test_plugin.so"; }

std::string Event(const std::string& name) {
  return "{\"event\": \"" + name + "\", \"data\": {}}\n";
}

// Every call of one kind in a run interrupted in turn (the stream's open
// and reads, the store's openat and more where the build adds its own):
// the host and the store retry each, and the crash is reported and
// recorded as if none had been. (The launch of the notifier is the
// launcher's to judge: the plug-in tells nothing of a failed one.)
class HostInterruptedCallTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HostInterruptedCallTest, EachIsRetried) {
  const std::string call = GetParam();
  testenv::TempDir scratch;
  const std::string events = scratch.Path() + "/events.jsonl";
  testenv::WriteFile(events,
                     R"({"event": "index_crashed", "data": {"path": "/volume1/music/a.flac"}})"
                     "\n");
  bool failed = true;
  int k = 0;
  for (; failed; ++k) {
    SCOPED_TRACE(call + " " + std::to_string(k) + " interrupted");
    const testenv::Platform platform;
    HostRun run;
    {
      const FailingCallsInPrograms failing(FailRule(call, EINTR, 1, k), kHost);
      run = testenv::RunHost({testenv::PluginPath(), "--events", events});
      failed = failing.Failed();
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "fileindex-host: event 1 \"index_crashed\" ok\n");
    for (const std::string& line : Lines(run.err)) {
      EXPECT_FALSE(StartsWith(line, "fileindex-host: ")) << line;
    }
    EXPECT_EQ(platform.Status("music"), 3);
  }
  EXPECT_GT(k, 1) << "no " << call << " was interrupted";
}

INSTANTIATE_TEST_SUITE_P(Calls, HostInterruptedCallTest,
                         ::testing::Values("open", "openat", "read"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param);
                         });

// A standard descriptor closed at the start gets /dev/null; when that
// cannot be opened, the host says so where it still can and runs nothing.
struct NoDevNullCase : testenv::NamedRow<NoDevNullCase> {
  Stream in;
  Stream out;
  Stream err;
  std::string report;  // on standard error
};

class HostNoDevNullTest : public ::testing::TestWithParam<NoDevNullCase> {};

TEST_P(HostNoDevNullTest, IsToldAndNothingRuns) {
  const NoDevNullCase& c = GetParam();
  const testenv::Platform platform;
  testenv::HostIo io;
  io.in = c.in;
  io.out = c.out;
  io.err = c.err;
  HostRun run;
  {
    const FailingCallsInPrograms failing(FailRule("open", EMFILE, 1), kHost);
    run = testenv::RunHost(
        {testenv::PluginPath(), "index_crashed", R"({"path": "/volume1/music/a.flac"})"}, io);
    EXPECT_TRUE(failing.Failed());
  }
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.report);
  EXPECT_EQ(platform.Status("music"), -1) << "nothing dispatched";
}

INSTANTIATE_TEST_SUITE_P(
    ClosedAtStart, HostNoDevNullTest,
    ::testing::Values(
        NoDevNullCase{"Input", Stream::kClosed, Stream::kGiven, Stream::kGiven,
                      "fileindex-host: cannot open /dev/null for the closed standard input: Too "
                      "many open files\n"},
        NoDevNullCase{"Output", Stream::kGiven, Stream::kClosed, Stream::kGiven,
                      "fileindex-host: cannot open /dev/null for the closed standard output: Too "
                      "many open files\n"},
        NoDevNullCase{"Error", Stream::kGiven, Stream::kGiven, Stream::kClosed, ""}),
    testenv::RowName());

// The wait of a non-blocking standard stream, interrupted or failing.
struct WaitCase : testenv::NamedRow<WaitCase> {
  std::string rule;  // for the host's poll
  int status;
  std::string report;  // the host's last line, when the wait failed
};

// The host with the test plug-in, which records each event it is handed.
class TestPluginRun : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_.Path() + "/record.jsonl";
    ASSERT_EQ(setenv("HOST_TEST_PLUGIN_RECORD", record_.c_str(), 1), 0);
  }
  void TearDown() override { unsetenv("HOST_TEST_PLUGIN_RECORD"); }

  std::size_t Dispatched() const { return Lines(testenv::ReadFile(record_)).size(); }

  testenv::TempDir dir_;
  std::string record_;
  const testenv::Platform platform_;
};

class HostInputWaitTest : public TestPluginRun, public ::testing::WithParamInterface<WaitCase> {};
class HostOutputWaitTest : public TestPluginRun, public ::testing::WithParamInterface<WaitCase> {};

// A plug-in that closes the stream stdout leaves the report no descriptor:
// the host tells it on standard error and runs no further event.
TEST_F(TestPluginRun, StandardOutputClosedByThePluginIsTold) {
  const std::string file = dir_.Path() + "/events.jsonl";
  testenv::WriteFile(file, Event("close_stdout") + Event("after"));
  const HostRun run = testenv::RunHost({TestPluginPath(), "--events", file});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "fileindex-host: cannot write the report: Bad file descriptor\n");
  EXPECT_EQ(Dispatched(), 1u);
}

// The first event makes the pipe the host reads non-blocking; the second
// line is written only once the host's wait for it has failed, so the host
// has found no input and waited.
TEST_P(HostInputWaitTest, GoesOnAfterAnInterruptionAndTellsAFailure) {
  const WaitCase& c = GetParam();
  const std::string script =
      "{ printf '%s' \"$1\"; i=0;"
      "  until [ -e \"$VAKO_FAILED_MARK\" ] || [ $i -ge 1000 ]; do sleep 0.01; i=$((i + 1)); done;"
      "  sleep 0.1; printf '%s' \"$2\"; } | exec \"$3\" \"$4\" --events -";
  HostRun run;
  {
    const FailingCallsInPrograms failing(c.rule, kHost);
    run = testenv::RunChild({"/bin/sh", "-c", script, "sh", Event("nonblock_stdin"), Event("after"),
                             testenv::HostPath(), TestPluginPath()},
                            "", dir_.Path());
    EXPECT_TRUE(failing.Failed());
  }
  EXPECT_EQ(run.status, c.status) << run.err;
  const std::string first = "fileindex-host: event 1 \"nonblock_stdin\" ok\n";
  if (c.report.empty()) {
    EXPECT_EQ(run.out, first + "fileindex-host: event 2 \"after\" ok\n");
    EXPECT_EQ(Dispatched(), 2u);
  } else {
    EXPECT_EQ(run.out, first);
    EXPECT_EQ(Dispatched(), 1u);
  }
  EXPECT_EQ(run.err, c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Polls, HostInputWaitTest,
    ::testing::Values(WaitCase{"Interrupted", FailRule("poll", EINTR, 1), 0, ""},
                      WaitCase{"Failing", FailRule("poll", ENOMEM), 2,
                               "fileindex-host: cannot read -: Cannot allocate memory\n"}),
    testenv::RowName());

// The first event makes standard output and error, one pipe, non-blocking;
// its reader starts only once the host's wait for room in the full pipe
// has failed. An interrupted wait goes on; a failed one ends the report
// with the line that could not be written lost, and says why.
TEST_P(HostOutputWaitTest, GoesOnAfterAnInterruptionAndTellsAFailure) {
  const WaitCase& c = GetParam();
  constexpr int kEvents = 3000;
  std::string events = Event("nonblock_output");
  std::vector<std::string> expected{"fileindex-host: event 1 \"nonblock_output\" ok"};
  for (int i = 2; i <= kEvents; ++i) {
    events += Event("after");
    expected.push_back("fileindex-host: event " + std::to_string(i) + " \"after\" ok");
  }
  const std::string file = dir_.Path() + "/events.jsonl";
  testenv::WriteFile(file, events);
  const std::string status = dir_.Path() + "/status";
  const std::string script =
      "{ \"$0\" \"$1\" --events \"$2\" 2>&1; echo $? > \"$3\"; } | { i=0;"
      "  until [ -e \"$VAKO_FAILED_MARK\" ] || [ $i -ge 1000 ]; do sleep 0.01; i=$((i + 1)); done;"
      "  cat; }";
  HostRun run;
  {
    const FailingCallsInPrograms failing(c.rule, kHost);
    run = testenv::RunChild(
        {"/bin/sh", "-c", script, testenv::HostPath(), TestPluginPath(), file, status}, "",
        dir_.Path());
    EXPECT_TRUE(failing.Failed());
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testenv::ReadFile(status), std::to_string(c.status) + "\n");
  std::vector<std::string> out = Lines(run.out);
  if (c.report.empty()) {
    EXPECT_EQ(out, expected);
    return;
  }
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), c.report);
  out.pop_back();
  ASSERT_LT(out.size(), expected.size());
  EXPECT_FALSE(out.empty()) << "the pipe took no line before it was full";
  expected.resize(out.size());
  EXPECT_EQ(out, expected);
  // The event whose line was lost ran; none after it.
  EXPECT_EQ(Dispatched(), out.size() + 1);
}

// The report's one wait that fails is the first: telling it waits too.
INSTANTIATE_TEST_SUITE_P(
    Polls, HostOutputWaitTest,
    ::testing::Values(WaitCase{"Interrupted", FailRule("poll", EINTR, 1), 0, ""},
                      WaitCase{"Failing", FailRule("poll", ENOMEM, 1), 2,
                               "fileindex-host: cannot write the report: Cannot allocate memory"}),
    testenv::RowName());

}  // namespace
