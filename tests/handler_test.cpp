// The plug-in as the service drives it: loaded with dlopen, called through
// Handler, its effects observed in syslog, the status store and the
// notification spool of the stand-in platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/error.h"
#include "testenv/forked_child.h"
#include "testenv/named_row.h"
#include "testenv/platform_spy.h"
#include "testenv/test_env.h"
#include "vakohost/plugin.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Builds the smallest payload that passes the checks: an object whose one member is "path". The
// path travels as std::string, so an embedded NUL byte survives, which the test of a throwing
// lookup relies on.
Json::Value Payload(const std::string& path) {
  Json::Value data(Json::objectValue);
  data["path"] = path;
  return data;
}

// Returns a regular expression, not plain text, so the dot and the parentheses of the log line are
// escaped. The source line number is left open as digits, while the process id and effective user
// id are those of the process running the test.
std::string LogPrefix() {
  return "fileindex_event_handler\\.cpp:[0-9]+ \\(" + std::to_string(getpid()) + ", " +
         std::to_string(geteuid()) + "\\) \\(HandleIndexCrashed\\) ";
}

// Each test gets a fresh platform and a freshly constructed plug-in. The spy's records and errno
// are shared by the whole process instead, so SetUp has to clear them.
class HandlerTest : public ::testing::Test {
 protected:
  // Runs after platform_ and plugin_ have been constructed, so whatever their construction left in
  // the spy or in errno is gone before the test body. A leftover errno would otherwise add an
  // "[err: ...]" suffix to the crash log line.
  void SetUp() override {
    spy::Reset();
    errno = 0;
  }

  void Call(const std::string& event, const Json::Value& data) { plugin_.Handler()(event, data); }

  // Declared before plugin_, so it is constructed first and destroyed last: the platform is there
  // for the plug-in's whole lifetime.
  testenv::Platform platform_;
  vakohost::Plugin plugin_{testenv::PluginPath()};
};

TEST_F(HandlerTest, CrashEventLogsRecordsAndNotifiesInOrder) {
  Call("index_crashed", Payload("/volume1/music/albums/a.flac"));

  EXPECT_EQ(errno, 0);
  // The order matters as well as the set of steps: the log line comes before the store is touched,
  // and the store is released before the notifier is launched.
  EXPECT_THAT(spy::Sequence(),
              ElementsAre("lookup /volume1/music/albums/a.flac", "log", "store created",
                          "status set music 3", "store released", "launch"));

  const auto logs = spy::Logs();
  ASSERT_EQ(logs.size(), 1u);
  // The comparison is exact: a facility combined into the priority, such as LOG_USER, would give
  // 11 instead of 3.
  EXPECT_EQ(logs[0].priority, LOG_ERR) << "no facility bits of its own";
  // MatchesRegex has to match the whole text, so this also shows that nothing follows the share
  // name when errno was 0.
  EXPECT_THAT(logs[0].text, MatchesRegex(LogPrefix() + "index crashed, share=music"));

  EXPECT_EQ(platform_.Status("music"), 3);
  EXPECT_GT(platform_.StatusStore()["shares"]["music"]["time"].asInt64(), 0);

  const auto launches = spy::Launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].path, testenv::kNotifierLaunchPath);
  EXPECT_EQ(launches[0].flags, 187);
  EXPECT_THAT(launches[0].args, ElementsAreArray(testenv::NotifierArgs()));
  EXPECT_EQ(launches[0].result, 0);

  // A launch result of 0 covers just the start; the arguments are compared again below as the
  // started program recorded them.
  const auto records = platform_.Notifications(1);
  ASSERT_EQ(records.size(), 1u) << "the notifier ran and delivered";
  std::vector<std::string> delivered;
  for (const auto& arg : records[0]["argv"]) delivered.push_back(arg.asString());
  EXPECT_THAT(delivered, ElementsAreArray(testenv::NotifierArgs()));
}

TEST_F(HandlerTest, PendingErrnoIsReportedInTheLineAndCleared) {
  // Set after SetUp has zeroed errno and directly before the call, because a library call in
  // between could replace the value.
  errno = EACCES;
  Call("index_crashed", Payload("/volume2/photo/x.jpg"));

  EXPECT_EQ(errno, 0);
  const auto logs = spy::Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].priority, LOG_ERR);
  EXPECT_THAT(logs[0].text, MatchesRegex(LogPrefix() + ".*"));
  // The suffix is compared literally, since its brackets and the system's error text could be read
  // as regular expression syntax. The expression above therefore checks just the prefix.
  EXPECT_THAT(logs[0].text, ::testing::EndsWith("index crashed, share=photo [err: " +
                                                std::string(std::strerror(EACCES)) + "]"));
  EXPECT_EQ(platform_.Status("photo"), 3);
  EXPECT_EQ(spy::Launches().size(), 1u);
}

// A path in no share has the empty share name, which the store refuses: the
// crash is logged, the store's error passes through Handler as it came, and
// nothing is recorded or sent.
std::string NoShareError(const testenv::Platform& platform) {
  return "status store: cannot update " + platform.StatusFile() +
         ": the share name is empty (the path lies in no share)";
}

TEST_F(HandlerTest, PathInNoShareIsLoggedAndRefusedByTheStore) {
  try {
    Call("index_crashed", Payload("/tmp/elsewhere"));
    FAIL() << "no exception";
  } catch (const vakotrovik::Error& e) {
    // Error derives from std::runtime_error, so its handler has to stand first; with the two
    // swapped, the wider one would accept an Error as well.
    FAIL() << "Error " << e.GetCode() << ": " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), NoShareError(platform_));
  }

  const auto logs = spy::Logs();
  ASSERT_EQ(logs.size(), 1u);
  // The pattern ends right after "share=", and the whole line must match, so the share name is
  // shown to be empty.
  EXPECT_THAT(logs[0].text, MatchesRegex(LogPrefix() + "index crashed, share="));
  // The store is released although the update failed, and no launch follows.
  EXPECT_THAT(spy::Sequence(), ElementsAre("lookup /tmp/elsewhere", "log", "store created",
                                           "status failed", "store released"));
  EXPECT_TRUE(platform_.StatusStore().isNull()) << "nothing recorded";
  EXPECT_TRUE(spy::Launches().empty());
}

TEST_F(HandlerTest, OtherMembersOfThePayloadAreIgnored) {
  // The added members contradict the call on purpose: the event still comes from the argument, the
  // share from the path, and the recorded status is 3, not 7.
  Json::Value data = Payload("/volume1/video/m.mkv");
  data["event"] = "something else";
  data["share"] = Json::Value(Json::arrayValue);
  data["status"] = 7;
  Call("index_crashed", data);

  EXPECT_THAT(spy::Sequence(), ElementsAre("lookup /volume1/video/m.mkv", "log", "store created",
                                           "status set video 3", "store released", "launch"));
}

// Names that are not exactly "index_crashed": the path is still required and
// looked up, and nothing else happens.
class OtherEventTest : public HandlerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(OtherEventTest, OnlyLooksUpTheShare) {
  Call(GetParam(), Payload("/volume1/music/a.flac"));

  EXPECT_EQ(errno, 0);
  EXPECT_THAT(spy::Sequence(), ElementsAre("lookup /volume1/music/a.flac"));
  EXPECT_TRUE(platform_.StatusStore().isNull()) << "no store was even opened";
}

// The names differ from the real one by case, surrounding space, length or a trailing NUL. The
// explicit length 14 keeps that NUL in the string; a comparison that stopped at the first NUL
// would take it for "index_crashed".
INSTANTIATE_TEST_SUITE_P(Names, OtherEventTest,
                         ::testing::Values("Index_crashed", "INDEX_CRASHED", "index_crashed ",
                                           " index_crashed", "index_crash", "index_crashed2", "",
                                           std::string("index_crashed\0", 14), "index_rebuilt"));

TEST_F(HandlerTest, OtherEventsKeepThePendingErrno) {
  // The counterpart of the crash case, where errno ends up 0: for this event the caller's value
  // has to survive the call.
  errno = EIO;
  Call("index_rebuilt", Payload("/volume1/music/a.flac"));
  EXPECT_EQ(errno, EIO);
}

// A "path" that is a number, a boolean or null passes the string test and is
// looked up as the text jsoncpp gives it.
struct ScalarPath : testenv::NamedRow<ScalarPath> {
  // A null here is still a present member, so it gets past the check that rejects {} as "Missing
  // property".
  Json::Value path;
  const char* lookedUp;
};

class ScalarPathTest : public HandlerTest, public ::testing::WithParamInterface<ScalarPath> {};

TEST_P(ScalarPathTest, IsLookedUpAsText) {
  Json::Value data(Json::objectValue);
  data["path"] = GetParam().path;
  // As text it is a path in no share.
  try {
    Call("index_crashed", data);
    FAIL() << "no exception";
  } catch (const vakotrovik::Error& e) {
    FAIL() << "Error " << e.GetCode() << ": " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), NoShareError(platform_));
  }
  // Just the first entry is compared, since the steps after the lookup are covered by the test of
  // a path in no share. The number 12 gives "lookup 12", and null gives "lookup " with nothing
  // after it.
  EXPECT_EQ(spy::Sequence().front(), std::string("lookup ") + GetParam().lookedUp);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScalarPathTest,
                         ::testing::Values(ScalarPath{"Int", Json::Value(12), "12"},
                                           ScalarPath{"Negative", Json::Value(-3), "-3"},
                                           ScalarPath{"True", Json::Value(true), "true"},
                                           ScalarPath{"Null", Json::Value(), ""}),
                         testenv::RowName());

// Payloads without a usable "path" are refused with Error 120 for every event
// name, before anything else happens.
struct BadPayload : testenv::NamedRow<BadPayload> {
  const char* json;
  // The full text expected from Error::what(), including the payload as the plug-in writes it
  // back.
  std::string reason;
};

// Each payload is combined with both event names, so eight payloads make sixteen tests, which
// shows that validation does not depend on the event.
class BadPayloadTest : public HandlerTest,
                       public ::testing::WithParamInterface<std::tuple<BadPayload, const char*>> {};

TEST_P(BadPayloadTest, IsRefusedWithNoEffect) {
  const BadPayload& bad = std::get<0>(GetParam());
  const Json::Value data = testenv::ParseJson(bad.json);
  try {
    Call(std::get<1>(GetParam()), data);
    FAIL() << "no exception";
  } catch (const vakotrovik::Error& e) {
    EXPECT_EQ(e.GetCode(), 120);
    EXPECT_EQ(std::string(e.what()), bad.reason);
    // The qualified call bypasses the override and reads the text held by the base class. For {}
    // the override gives "Missing property: path, data={}", while the base wraps it as "VakoTrovik
    // error, code=120, reason=[Missing property: path, data={}]".
    EXPECT_EQ(std::string(e.std::runtime_error::what()),
              "VakoTrovik error, code=120, reason=[" + bad.reason + "]");
  }
  EXPECT_THAT(spy::Sequence(), IsEmpty());
  EXPECT_TRUE(platform_.StatusStore().isNull());
}

// The rows follow the three refusals: not an object, no "path" member, and a "path" that is an
// array or object. "Path" and "paths" show that the member name must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Payloads, BadPayloadTest,
    ::testing::Combine(
        ::testing::Values(
            BadPayload{"Array", R"(["path"])", R"(Not an object, data=["path"])"},
            BadPayload{"String", R"("/volume1/music")", R"(Not an object, data="/volume1/music")"},
            BadPayload{"Number", "7", "Not an object, data=7"},
            BadPayload{"Null", "null", "Not an object, data=null"},
            BadPayload{"Empty", "{}", "Missing property: path, data={}"},
            BadPayload{"OtherMembers", R"({"Path":"/volume1/a","paths":1})",
                       R"(Missing property: path, data={"Path":"/volume1/a","paths":1})"},
            BadPayload{"PathArray", R"({"path":["/volume1/a"]})",
                       R"(Not a string, data={"path":["/volume1/a"]})"},
            BadPayload{"PathObject", R"({"path":{"p":"/volume1/a"}})",
                       R"(Not a string, data={"path":{"p":"/volume1/a"}})"}),
        ::testing::Values("index_crashed", "index_rebuilt")),
    [](const auto& row) {
      // Test names must be unique, so the event is added as a suffix, as in "EmptyCrash" and
      // "EmptyOther". The conversion to std::string makes this compare text rather than pointers.
      return std::string(std::get<0>(row.param).name) +
             (std::string(std::get<1>(row.param)) == "index_crashed" ? "Crash" : "Other");
    });

// How the crash response behaves when the platform fails under it.

// The reason of a refused payload quotes it whole, as the plug-in's own
// writer gives it: every kind of value, every escape, the gaps of an array
// built by index, and nothing of its comments.
TEST_F(HandlerTest, RefusedPayloadIsQuotedWholeInTheReason) {
  Json::Value data = testenv::ParseJson(
      R"(["q\" b\\ \b\f\n\r\t\u0001/",-3,18446744073709551615,0.5,true,false,null,[],{},)"
      R"({"k":{"":[1]}}])");
  // append returns a reference to the stored element, so the next line changes the array inside
  // data. Assigning index 2 of an empty array makes its size 3, and the two unset places are
  // expected as null.
  Json::Value& sparse = data.append(Json::Value(Json::arrayValue));
  sparse[2] = "x";
  data[1].setComment(std::string("// note"), Json::commentAfterOnSameLine);
  // A string value without storage writes as nothing, as jsoncpp's writer has it.
  data.append(Json::Value(Json::StaticString(nullptr)));
  // The text ends in ",]" because the separator is written before the last element, which itself
  // adds nothing. The "// note" attached to -3 must not appear.
  const std::string reason =
      R"(Not an object, data=["q\" b\\ \b\f\n\r\t\u0001/",-3,18446744073709551615,0.5,true,false,)"
      R"(null,[],{},{"k":{"":[1]}},[null,null,"x"],])";
  try {
    Call("index_crashed", data);
    FAIL() << "no exception";
  } catch (const vakotrovik::Error& e) {
    EXPECT_EQ(e.GetCode(), 120);
    EXPECT_EQ(std::string(e.what()), reason);
  }
  EXPECT_THAT(spy::Sequence(), IsEmpty());
}

TEST_F(HandlerTest, LookupThatThrowsStopsBeforeTheEventIsLookedAt) {
  // The length 15 keeps the NUL and the "sic" behind it; without it the string would end at
  // "/volume1/mu" and be an ordinary path.
  EXPECT_THROW(Call("index_crashed", Payload(std::string("/volume1/mu\0sic", 15))),
               std::invalid_argument);
  EXPECT_EQ(spy::Sequence().size(), 1u) << "only the lookup ran";
  EXPECT_TRUE(spy::Logs().empty());
  EXPECT_TRUE(platform_.StatusStore().isNull());
}

TEST_F(HandlerTest, StoreThatCannotBeOpenedStopsAfterTheLogLine) {
  // Redirects the store to a directory that does not exist, so that opening it fails after the
  // share has been looked up and the crash logged.
  setenv("VAKO_STATE_DIR", (platform_.StateDir() + "/missing").c_str(), 1);
  try {
    Call("index_crashed", Payload("/volume1/music/a.flac"));
    FAIL() << "no exception";
  } catch (const vakotrovik::Error&) {
    FAIL() << "a store failure is not an input error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("share_status.json"));
  }
  // The entry is "store failed" in place of "store created", and no release follows, as no store
  // was opened.
  EXPECT_THAT(spy::Sequence(), ElementsAre("lookup /volume1/music/a.flac", "log", "store failed"));
  EXPECT_TRUE(spy::Launches().empty());
}

TEST_F(HandlerTest, FailedStatusWriteReleasesTheStoreAndSendsNothing) {
  // A first successful crash gives the status file real content, so the comparison after the
  // failed write has something to lose.
  Call("index_crashed", Payload("/volume1/photo/a.jpg"));
  const std::string before = testenv::ReadFile(platform_.StatusFile());
  // The store writes through a temporary file beside the real one; a
  // directory in its way makes the write fail even for root.
  ASSERT_EQ(mkdir((platform_.StatusFile() + ".tmp").c_str(), 0700), 0);
  // Drops the entries of the first call, so that the sequence checked below belongs to the failing
  // one alone.
  spy::Reset();

  EXPECT_THROW(Call("index_crashed", Payload("/volume1/music/a.flac")), std::runtime_error);

  EXPECT_THAT(spy::Sequence(), ElementsAre("lookup /volume1/music/a.flac", "log", "store created",
                                           "status failed", "store released"));
  EXPECT_EQ(testenv::ReadFile(platform_.StatusFile()), before) << "nothing half-written";
  // Status gives -1 here for a share with no recorded status.
  EXPECT_EQ(platform_.Status("music"), -1);
}

TEST_F(HandlerTest, NotifierThatCannotStartLeavesLogAndStatus) {
  setenv("VAKO_ROOT", (platform_.Root() + "/nowhere").c_str(), 1);

  // A notifier that fails to start does not reach the caller as an exception, unlike a store that
  // fails. The status is already recorded and the store released by then, so both stay as they
  // are.
  EXPECT_NO_THROW(Call("index_crashed", Payload("/volume1/music/a.flac")));

  EXPECT_THAT(spy::Sequence(), ElementsAre("lookup /volume1/music/a.flac", "log", "store created",
                                           "status set music 3", "store released", "launch"));
  ASSERT_EQ(spy::Launches().size(), 1u);
  EXPECT_EQ(spy::Launches()[0].result, -1);
  EXPECT_EQ(platform_.Status("music"), 3);
}

// Calls from many threads, and from many processes, each for its own shares:
// every status is recorded and every notification delivered.
TEST_F(HandlerTest, ConcurrentCallsInThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEvents = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The paths
    // give each call its own share: thread 3, event 7 uses "/volume1/t3s7/f" and so share "t3s7".
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEvents; ++i) {
        Call("index_crashed",
             Payload("/volume1/t" + std::to_string(t) + "s" + std::to_string(i) + "/f"));
      }
    });
  }
  // The results are read after all threads have ended, so no call is still writing.
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEvents; ++i) {
      // All 80 calls update the same status store, so an update that overwrote another thread's
      // entry would show up here as a share without status 3.
      EXPECT_EQ(platform_.Status("t" + std::to_string(t) + "s" + std::to_string(i)), 3);
    }
  }
  EXPECT_EQ(spy::Logs().size(), static_cast<std::size_t>(kThreads) * kEvents);
  EXPECT_EQ(platform_.Notifications(static_cast<std::size_t>(kThreads) * kEvents).size(),
            static_cast<std::size_t>(kThreads) * kEvents);
}

TEST_F(HandlerTest, ConcurrentCallsInProcessesLoseNothing) {
  constexpr int kProcesses = 6;
  constexpr int kEvents = 10;
  // Each child runs the handler in its own process, so a lock held just within one process would
  // not be enough to keep the 60 updates apart.
  const std::vector<int> statuses = testenv::RunInChildren(kProcesses, [&](int p) {
    for (int i = 0; i < kEvents; ++i) {
      Call("index_crashed",
           Payload("/volume3/p" + std::to_string(p) + "s" + std::to_string(i) + "/f"));
    }
  });
  for (const int status : statuses) {
    // A child's failure is visible to the parent through its exit status, so this is checked
    // before the shared results.
    EXPECT_EQ(status, 0);
  }

  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kEvents; ++i) {
      EXPECT_EQ(platform_.Status("p" + std::to_string(p) + "s" + std::to_string(i)), 3);
    }
  }
  // The parent counts deliveries from the spool, which the children's notifiers fill, and expects
  // 6 times 10, one for each call.
  EXPECT_EQ(platform_.Notifications(static_cast<std::size_t>(kProcesses) * kEvents).size(),
            static_cast<std::size_t>(kProcesses) * kEvents);
}

}  // namespace
