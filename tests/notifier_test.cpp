// Tests of the notification program: the built vakokronotify is run as the
// plug-in runs it, and its spool, output and exit status are checked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notifier_requests.h"
#include "testenv/child_program.h"
#include "testenv/failing_calls.h"
#include "testenv/file_size_cap.h"
#include "testenv/forked_child.h"
#include "testenv/named_row.h"
#include "testenv/temp_dir.h"
#include "testenv/test_env.h"

namespace {

using testenv::Lines;
using testenv::ReadFile;

namespace fs = std::filesystem;

// Runs the built notifier as a child process and judges it from outside by its exit status, its
// two output streams and the spool file it appends to. The fixture makes a state directory for
// each test and names it in VAKO_STATE_DIR, which must be set before the child is started because
// the child inherits the environment. Run() starts the program and waits for it; tests that need
// several senders at once use Start() and Finish() apart. Status 0 stands for success, 2 for a
// refused command line and 1 for a failed delivery. Later tests prepare links, owners, modes and
// locks in the state directory first, then check that the notifier refuses or copes.
constexpr char kUsageLine[] =
    "Usage: vakokronotify -c APP_ID [-b true|false] [-e true|false] "
    "ADDRESSEE TITLE_KEY MESSAGE_KEY [LINK_OPEN LINK_CLOSE]\n";

// Parses one spool line. A line that is not JSON, such as a torn one, is recorded as a failure of
// the calling test, and the caller still gets a value to go on with.
Json::Value ParseRecord(const std::string& line) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors)) {
    // Not a fatal assertion, as those return without a value and so cannot be used in a function
    // that returns one.
    ADD_FAILURE() << "not JSON (" << errors << "): " << line;
  }
  return value;
}

using Outcome = testenv::ChildResult;

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so a program that was not built
    // gives one clear message with its path.
    ASSERT_TRUE(fs::exists(program_)) << program_;
    stateDir_ = dir_ / "state";
    fs::create_directory(stateDir_);
    // Whatever the umask: a directory others may write to is refused.
    fs::permissions(stateDir_, fs::perms(0755));
    spool_ = stateDir_ / "notifications.jsonl";
    // Set in the test process itself; some tests set it again to point the notifier elsewhere.
    setenv("VAKO_STATE_DIR", stateDir_.c_str(), 1);
  }
  void TearDown() override { unsetenv("VAKO_STATE_DIR"); }

  // Starts the notifier with `args`.
  std::unique_ptr<testenv::ChildProgram> Start(const std::vector<std::string>& args) const {
    // argv[0] is the program's path and the given arguments follow it; the "argv" of a record is
    // later compared with the arguments alone.
    std::vector<std::string> argv = {program_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<testenv::ChildProgram>(argv);
  }

  // Waits for the notifier, at most kDeadline: one that hangs is killed and
  // fails the test rather than hanging it.
  static Outcome Finish(testenv::ChildProgram& notifier) {
    // Longer than the 10 s for which the notifier waits on a busy lock, so that a sender held up
    // by the lock ends by itself and is not taken for a hung one.
    constexpr auto kDeadline = std::chrono::seconds(30);
    Outcome outcome = notifier.Wait(kDeadline);
    if (outcome.killed) {
      // Not fatal: the outcome still goes back to the caller, whose own checks then show the
      // output so far.
      ADD_FAILURE() << "the notifier hung";
    }
    return outcome;
  }

  // The temporary child object lives until the end of the full expression, so the reference that
  // Finish() gets stays valid through the wait.
  Outcome Run(const std::vector<std::string>& args) const { return Finish(*Start(args)); }

  // Makes the state directory's lock file, private, and holds its lock as
  // another sender would: `*held` is the descriptor to close to let go.
  void HoldLockFile(int* held) const {
    const fs::path lock = stateDir_ / "notifications.lock";
    std::ofstream(lock) << "";
    fs::permissions(lock, fs::perms(0600));
    *held = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(*held, 0);
    ASSERT_EQ(flock(*held, LOCK_EX), 0);
  }

  // Must stay declared before dir_, which is initialised from it: members are initialised in the
  // order of declaration.
  testenv::TempDir temp_;
  const fs::path program_ = testenv::NotifierPath();
  const fs::path dir_ = temp_.Path();
  fs::path stateDir_;
  fs::path spool_;
};

// --- Usage ----------------------------------------------------------------

struct UsageCase : testenv::NamedRow<UsageCase> {
  std::vector<std::string> args;
  const char* problem;  // the first line of stderr, after "vakokronotify: "
};

// NotifierTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NotifierUsageTest : public NotifierTest, public ::testing::WithParamInterface<UsageCase> {};

// The whole of stderr is compared: the line with the problem, then the usage line. Stdout stays
// empty, so a caller that reads it sees no summary.
TEST_P(NotifierUsageTest, IsRefusedWithExitTwoAndNothingDelivered) {
  const UsageCase& c = GetParam();
  const Outcome outcome = Run(c.args);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, std::string("vakokronotify: ") + c.problem + "\n" + kUsageLine);
  EXPECT_EQ(outcome.out, "");
  EXPECT_FALSE(fs::exists(spool_));
}

// How the program reports a refused command line; every refusal the parser
// knows is in notifier_command_line_test.
INSTANTIATE_TEST_SUITE_P(
    BadUsages, NotifierUsageTest,
    ::testing::Values(
        UsageCase{"NoArguments", {}, "option -c APP_ID is required"},
        UsageCase{"UnknownOption", {"-c", "X", "-x", "bob", "a:b", "c:d"}, "unknown option '-x'"},
        UsageCase{"LinkCloseWrong",
                  {"-c", "X", "bob", "a:b", "c:d", "<a>", "</b>"},
                  "LINK_CLOSE '</b>' is not </a>"}),
    testenv::RowName());

TEST_F(NotifierTest, HelpPrintsUsageAndDeliversNothing) {
  const Outcome outcome = Run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  // rfind() with position 0 tries only the start of the text, so this tests for a prefix and
  // leaves room for more help after the usage line.
  EXPECT_EQ(outcome.out.rfind(kUsageLine, 0), 0U) << outcome.out;
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(fs::exists(spool_));
}

// Like help, the version needs no -c and no operands.
TEST_F(NotifierTest, VersionPrintsTheProjectsAndDeliversNothing) {
  const Outcome outcome = Run({"--version"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "vakokronotify " + testenv::ProjectVersion() + "\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(fs::exists(spool_));
}

// --- Delivery -------------------------------------------------------------

class NotifierRequestTest : public NotifierTest,
                            public ::testing::WithParamInterface<notifiertest::RequestCase> {};

// Checks the summary on stdout as well as the record. The clock is read before and after the run,
// in whole seconds, and the record's time must lie between the two, ends included.
TEST_P(NotifierRequestTest, AppendsOneRecordWithEveryField) {
  const notifiertest::RequestCase& c = GetParam();
  const auto before = static_cast<Json::Int64>(std::time(nullptr));
  const Outcome outcome = Run(c.args);
  const auto after = static_cast<Json::Int64>(std::time(nullptr));
  // Fatal, because after a failed delivery there may be no spool to read.
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, c.summary);
  EXPECT_EQ(outcome.err, "");

  const std::vector<std::string> lines = Lines(ReadFile(spool_));
  // One line even for the row whose link tag contains a line feed, so the record has to carry that
  // character escaped. Being fatal, it also guards the access to lines[0].
  ASSERT_EQ(lines.size(), 1U);
  const Json::Value record = ParseRecord(lines[0]);
  EXPECT_EQ(record["app"], c.app);
  // Json::Value compares type as well as content, so the string "true" would not pass for the
  // boolean.
  EXPECT_EQ(record["bubble"], c.bubble);
  EXPECT_EQ(record["email"], c.email);
  EXPECT_EQ(record["to"], c.to);
  EXPECT_EQ(record["title_key"], c.titleKey);
  EXPECT_EQ(record["message_key"], c.messageKey);
  if (c.linkOpen != nullptr) {
    EXPECT_EQ(record["link_open"], c.linkOpen);
    EXPECT_EQ(record["link_close"], "</a>");
  } else {
    // Looking up a missing key in a const Json::Value also gives null. isMember() tells the
    // required explicit null from a key left out.
    EXPECT_TRUE(record.isMember("link_open") && record["link_open"].isNull());
    EXPECT_TRUE(record.isMember("link_close") && record["link_close"].isNull());
  }
  ASSERT_TRUE(record["argv"].isArray());
  std::vector<std::string> argv;
  // Copied into a vector of strings so that order, count and content are compared with the
  // arguments in one step.
  for (const Json::Value& arg : record["argv"]) {
    argv.push_back(arg.asString());
  }
  EXPECT_EQ(argv, c.args);
  EXPECT_TRUE(record["pid"].isIntegral());
  EXPECT_GT(record["pid"].asInt64(), 0);
  EXPECT_TRUE(record["time"].isIntegral());
  EXPECT_GE(record["time"].asInt64(), before);
  EXPECT_LE(record["time"].asInt64(), after);
  // Eight fields of the request, then argv, pid and time make 11. A field added to the record
  // fails here until the test is extended.
  EXPECT_EQ(record.size(), 11U) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Requests, NotifierRequestTest,
                         ::testing::ValuesIn(notifiertest::kRequests), testenv::RowName());

TEST_F(NotifierTest, SpoolIsCreatedWithMode0644WhateverTheUmask) {
  // The umask is inherited by the child. With 077 a file created as 0644 ends up as 0600, so the
  // notifier has to set the mode apart from creating the file.
  const mode_t previous = umask(077);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  // Restored before the first assertion, which may leave the test early; the umask belongs to the
  // whole process and would affect later tests.
  umask(previous);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(fs::status(spool_).permissions(), fs::perms(0644));
}

TEST_F(NotifierTest, AppendsAfterExistingRecordsAndEndsATornLine) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the notifier starts. The second record has no line end: appending straight to it would give
  // two lines, not three, and spoil the new record.
  std::ofstream(spool_) << "{\"old\":1}\n{\"torn\":";
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  const std::vector<std::string> lines = Lines(ReadFile(spool_));
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "{\"old\":1}");
  EXPECT_EQ(lines[1], "{\"torn\":");
  EXPECT_EQ(ParseRecord(lines[2])["message_key"], "c:d");
}

TEST_F(NotifierTest, ConcurrentSendersEachAppendOneWholeLine) {
  constexpr int kSenders = 20;
  // Records far larger than a pipe buffer, so that unlocked writers would
  // interleave.
  const std::string link = "<a data-pad=\"" + std::string(16384, 'p') + "\">";
  std::vector<std::unique_ptr<testenv::ChildProgram>> senders;
  for (int i = 0; i < kSenders; ++i) {
    // The senders are all started before the first is waited for, so that they overlap. Each has
    // its own message key, "m:0" to "m:19", by which its record is recognised.
    senders.push_back(
        Start({"-c", "X", "-b", "true", "@g", "a:b", "m:" + std::to_string(i), link, "</a>"}));
  }
  for (const auto& sender : senders) {
    const Outcome outcome = Finish(*sender);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }

  const std::string text = ReadFile(spool_);
  // Fatal, as back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSenders));
  std::set<std::string> keys;
  for (const std::string& line : lines) {
    const Json::Value record = ParseRecord(line);
    // Comparing the whole 16 KiB link also finds a mixture of two records that still happens to
    // parse.
    EXPECT_EQ(record["link_open"], link);
    keys.insert(record["message_key"].asString());
  }
  // Twenty lines with twenty different keys mean that no record was lost and none was written
  // twice.
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kSenders));
}

// --- Neighbours ------------------------------------------------------------
// Another local user, or what one may leave in the state directory.

using testenv::kNobody;

TEST_F(NotifierTest, SymlinkAtTheSpoolIsNotFollowed) {
  // The target lies outside the state directory and is writable by the test's user, so following
  // the link would succeed and show in its content.
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep\n";
  fs::create_symlink(victim, spool_);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: cannot open " +
                             spool_.string() + ": it is a symbolic link\n");
  EXPECT_EQ(ReadFile(victim), "keep\n");
}

// The refused rows give modeText as four octal digits, "1777" with the sticky bit. It stays empty
// in the delivered rows, where it is not read.
struct StateDirModeCase : testenv::NamedRow<StateDirModeCase> {
  fs::perms mode;
  bool delivered;
  const char* modeText;  // as the refusal gives it
};

class NotifierStateDirModeTest : public NotifierTest,
                                 public ::testing::WithParamInterface<StateDirModeCase> {};

// Where others may write, anybody could plant a link or a file of theirs at
// the spool's name; sticky or not, since a sticky directory still lets them
// create it before the first notification does.
TEST_P(NotifierStateDirModeTest, WritableByNobodyButItsOwner) {
  const StateDirModeCase& c = GetParam();
  // Replaces the 0755 that SetUp() gave the directory.
  fs::permissions(stateDir_, c.mode);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  if (c.delivered) {
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Lines(ReadFile(spool_)).size(), 1U);
  } else {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "vakokronotify: notification not delivered: cannot open " + spool_.string() +
                  ": cannot use state directory " + stateDir_.string() +
                  ": it is writable by its group or by others (mode " + c.modeText + ")\n");
    // The refusal has to come before the spool is created, or a file would be left in a directory
    // open to others.
    EXPECT_FALSE(fs::exists(spool_));
  }
}

// What decides is the write bits of group and others, 022: 0755 has neither of them, 0775 has 020,
// and 01777 has both whatever its sticky bit.
INSTANTIATE_TEST_SUITE_P(
    Modes, NotifierStateDirModeTest,
    ::testing::Values(StateDirModeCase{"OwnerOnly", fs::perms(0700), true, ""},
                      StateDirModeCase{"ReadableByAll", fs::perms(0755), true, ""},
                      StateDirModeCase{"WritableByGroup", fs::perms(0775), false, "0775"},
                      StateDirModeCase{"WritableByAll", fs::perms(0777), false, "0777"},
                      StateDirModeCase{"WritableByAllAndSticky", fs::perms(01777), false, "1777"}),
    testenv::RowName());

TEST_F(NotifierTest, StateDirectoryOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the directory to another user";
  }
  // Root can write to the directory whoever owns it, so the refusal has to come from a check of
  // the owner and not from the file system.
  ASSERT_EQ(chown(stateDir_.c_str(), kNobody, kNobody), 0);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: cannot open " +
                             spool_.string() + ": cannot use state directory " +
                             stateDir_.string() + ": it belongs to uid 65534, not to uid 0\n");
  EXPECT_FALSE(fs::exists(spool_));
}

TEST_F(NotifierTest, SymlinkedStateDirectoryIsNotFollowed) {
  const fs::path link = dir_ / "link";
  fs::create_directory_symlink(stateDir_, link);
  // The link leads to the directory that SetUp() prepared, which by itself is accepted; only the
  // link can be the reason for the refusal.
  setenv("VAKO_STATE_DIR", link.c_str(), 1);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: cannot open " +
                             (link / "notifications.jsonl").string() +
                             ": cannot use state directory " + link.string() +
                             ": it is a symbolic link\n");
  // spool_ is the path through the real directory, so this shows that nothing was written behind
  // the link.
  EXPECT_FALSE(fs::exists(spool_));
}

// A second name of another file at the spool's name: records appended to it
// would land in that file.
TEST_F(NotifierTest, HardLinkedSpoolIsRefused) {
  const fs::path other = stateDir_ / "other";
  std::ofstream(other) << "keep\n";
  // Both names now refer to one file with a link count of 2, and neither is a symbolic link, so a
  // check for those alone would let this pass.
  fs::create_hard_link(other, spool_);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: cannot append to " +
                             spool_.string() + ": it has 2 hard links, not 1\n");
  EXPECT_EQ(ReadFile(other), "keep\n");
}

TEST_F(NotifierTest, SpoolOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the spool to another user";
  }
  // An empty file is enough: the owner is what is checked, and a single byte appended would show
  // below.
  std::ofstream(spool_) << "";
  ASSERT_EQ(chown(spool_.c_str(), kNobody, kNobody), 0);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: cannot append to " +
                             spool_.string() + ": it belongs to uid 65534, not to uid 0\n");
  EXPECT_EQ(ReadFile(spool_), "");
}

// A reader of the spool (which is readable by all) holding a shared lock on
// it used to stall every sender for ever; the senders' own lock file is
// closed to other users.
TEST_F(NotifierTest, AnotherUsersLockOnTheSpoolStallsNoSender) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as a second user";
  }
  // The second user has to pass through this directory to reach the spool.
  fs::permissions(dir_, fs::perms(0755));
  // This first run creates the spool and the lock file, which both have to exist before the
  // neighbour tries to open them.
  ASSERT_EQ(Run({"-c", "X", "bob", "a:b", "c:d"}).status, 0);
  const fs::path lock = stateDir_ / "notifications.lock";
  EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0600));
  // 'y': the neighbour holds the spool shared and the lock file is closed to
  // it; anything else: the setup failed or the lock file is open.
  testenv::HoldingChild holder(
      [&] {
        // The descriptor is left open on purpose, since closing it would drop the lock. Read
        // access is enough for flock().
        const int spoolFd = open(spool_.c_str(), O_RDONLY);
        const bool held = spoolFd >= 0 && flock(spoolFd, LOCK_SH) == 0;
        // EACCES tells a file closed to this user from one that is merely missing.
        const bool lockClosed = open(lock.c_str(), O_RDONLY) < 0 && errno == EACCES;
        return held && lockClosed ? 'y' : 'n';
      },
      testenv::ChildUser::kAsNobody);
  EXPECT_EQ(holder.Answer(), 'y') << "as nobody: the spool not held, or notifications.lock opened";

  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "m:second"});
  // The lock has to be held for the whole of the second run, so the neighbour is ended only after
  // it.
  holder.End();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(Lines(ReadFile(spool_)).size(), 2U);
}

// A sender that holds the lock and never lets go costs the next one the
// bound, not its life.
TEST_F(NotifierTest, LockHeldPastTheBoundFailsTheDeliveryNamingTheLockFile) {
  const fs::path lock = stateDir_ / "notifications.lock";
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(HoldLockFile(&fd));
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  close(fd);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: spool busy: " + lock.string() +
                             " stayed locked for 10 s\n");
  EXPECT_FALSE(fs::exists(spool_));
}

// Started with 0-2 closed, as a service may start it, the notifier must keep
// the state directory, the lock and the spool off them. It is seen from
// outside while it waits for a lock held here.
TEST_F(NotifierTest, FilesStayOffClosedStandardStreams) {
  const fs::path lock = stateDir_ / "notifications.lock";
  int held = -1;
  ASSERT_NO_FATAL_FAILURE(HoldLockFile(&held));
  const std::string program = program_.string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int fd = 0; fd < 3; ++fd) {
      close(fd);
    }
    const char* argv[] = {program.c_str(), "-c", "X", "bob", "a:b", "c:d", nullptr};
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }

  // Its descriptors of the state directory, once it has the directory and
  // the lock file open (before the exec the child holds only our lock).
  std::vector<int> ours;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool waiting = false;
  while (!waiting && std::chrono::steady_clock::now() < deadline) {
    ours.clear();
    bool dirOpen = false;
    bool lockOpen = false;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fds, error)) {
      const fs::path target = fs::read_symlink(entry.path(), error);
      if (!error && target.string().rfind(stateDir_.string(), 0) == 0) {
        ours.push_back(std::stoi(entry.path().filename().string()));
        dirOpen = dirOpen || target == stateDir_;
        lockOpen = lockOpen || target == lock;
      }
    }
    waiting = dirOpen && lockOpen;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(held);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  EXPECT_TRUE(waiting) << "the notifier never opened " << stateDir_ << " and " << lock;
  for (const int fd : ours) {
    EXPECT_GE(fd, 3) << "a file of the state directory on a standard stream";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Lines(ReadFile(spool_)).size(), 1U);
}

// A record the file system takes only in part is taken back whole: the
// spool holds what it held, and the next sender starts on a line of its own.
TEST_F(NotifierTest, RecordTheFileSystemCutsShortIsTakenBack) {
  // Far larger than anything the notifier writes elsewhere (its report, a
  // coverage build's counters), so the cap stops only the record.
  const std::string earlier = std::string(std::size_t{1} << 20, 'x') + "\n";
  testenv::WriteFile(spool_.string(), earlier);
  Outcome outcome;
  {
    const testenv::FileSizeCap cap(earlier.size() + 16);
    outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  }
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: cannot write to " +
                             spool_.string() + ": " + std::strerror(EFBIG) + "\n");
  EXPECT_TRUE(ReadFile(spool_) == earlier) << "a partial record is left";

  EXPECT_EQ(Run({"-c", "X", "bob", "a:b", "c:d"}).status, 0);
  const std::vector<std::string> lines = Lines(ReadFile(spool_));
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(ParseRecord(lines[1])["to"], "bob");
}

// The senders' lock file is one of the state directory's files: one that
// cannot be opened fails the delivery, naming it, before the spool is made.
TEST_F(NotifierTest, LockFileThatCannotBeOpenedFailsNamingIt) {
  const fs::path lock = stateDir_ / "notifications.lock";
  fs::create_directory(lock);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(testenv::StartsWith(
      outcome.err,
      "vakokronotify: notification not delivered: cannot open " + lock.string() + ": "))
      << outcome.err;
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_FALSE(fs::exists(spool_));
}

// The lock file replaced, while a sender waits for it, by something that
// cannot serve as one: once the old file is let go, the sender finds the
// new one at the name and fails naming it, rather than hold a lock on a
// file no other sender would lock.
TEST_F(NotifierTest, LockFileReplacedWhileWaitedForIsTakenByItsName) {
  const fs::path lock = stateDir_ / "notifications.lock";
  int held = -1;
  ASSERT_NO_FATAL_FAILURE(HoldLockFile(&held));
  const std::unique_ptr<testenv::ChildProgram> sender = Start({"-c", "X", "bob", "a:b", "c:d"});

  // Replaced only once the sender has the old file open.
  const fs::path fds = "/proc/" + std::to_string(sender->Pid()) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool opened = false;
  while (!opened && std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fds, error)) {
      opened = opened || fs::read_symlink(entry.path(), error) == lock;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fs::rename(lock, stateDir_ / "old.lock");
  fs::create_directory(lock);
  close(held);
  const Outcome outcome = Finish(*sender);

  ASSERT_TRUE(opened) << "the sender never opened " << lock;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: cannot open " + lock.string() +
                             ": " + std::strerror(EISDIR) + "\n");
  EXPECT_FALSE(fs::exists(spool_));
}

// The disk fails the spool's last steps: the sender says which, and what
// it left, rather than report a delivery.
TEST_F(NotifierTest, FailingDiskIsReportedWithWhatIsLeft) {
  const std::string earlier = std::string(std::size_t{1} << 20, 'x') + "\n";
  const struct {
    const char* calls;
    bool capped;  // the record is cut short, as in a full file system
    std::string cause;
  } cases[] = {
      {"fsync=5", false, "cannot sync " + spool_.string() + ": " + std::strerror(EIO)},
      {"ftruncate=5", true,
       "cannot write to " + spool_.string() + ": " + std::strerror(EFBIG) +
           " (a partial record is left)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    testenv::WriteFile(spool_.string(), earlier);
    Outcome outcome;
    {
      const testenv::FailingCallsInPrograms failing(c.calls);
      const std::optional<testenv::FileSizeCap> cap =
          c.capped ? std::make_optional<testenv::FileSizeCap>(earlier.size() + 16) : std::nullopt;
      outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
      EXPECT_TRUE(failing.Failed());
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "vakokronotify: notification not delivered: " + c.cause + "\n");
    const std::string left = ReadFile(spool_);
    EXPECT_EQ(left.compare(0, earlier.size(), earlier), 0) << "what was there is kept";
    EXPECT_GT(left.size(), earlier.size()) << "the record, whole or in part, stays";
  }
}

// A call a signal interrupts is tried again: the delivery goes through, and
// the torn line the spool ends in is still ended before the record.
TEST_F(NotifierTest, InterruptedCallsAreRetried) {
  for (const char* call : {"flock", "pread", "fsync"}) {
    SCOPED_TRACE(call);
    testenv::WriteFile(spool_.string(), "{\"torn\":");
    Outcome outcome;
    {
      const testenv::FailingCallsInPrograms failing(testenv::FailRule(call, EINTR, 1),
                                                    "vakokronotify");
      outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
      EXPECT_TRUE(failing.Failed());
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const std::vector<std::string> lines = Lines(ReadFile(spool_));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "{\"torn\":");
    EXPECT_EQ(ParseRecord(lines[1])["to"], "bob");
  }
}

// Named after the call it fails.
struct FailedCallCase : testenv::NamedRow<FailedCallCase> {
  int error;
  // What the refusals of the whole sweep say, each followed by ": " and
  // the error's text; {spool}, {lock} and {dir} stand for the spool, the lock
  // file and the state directory.
  std::set<std::string> refusals;
};

class NotifierFailedCallTest : public NotifierTest,
                               public ::testing::WithParamInterface<FailedCallCase> {};

// The system fails one of the sender's calls: each call of the kind in
// turn, the k-th for k = 0, 1, ... until a run fails none. Every time the
// sender either delivers one whole record after what the spool held, or
// says in one line that it did not, naming the file and the cause. The
// spool keeps what it held, with nothing added but a whole record whose
// sync failed.
TEST_P(NotifierFailedCallTest, DeliversWholeOrSaysWhyAndKeepsTheSpool) {
  const FailedCallCase& c = GetParam();
  // A torn line at the end, which a record appended without looking would
  // join.
  const std::string earlier = "{\"old\":1}\n{\"torn\":";
  const fs::path lock = stateDir_ / "notifications.lock";
  std::set<std::string> expected;
  for (std::string refusal : c.refusals) {
    for (const auto& [name, path] : {std::pair<std::string, fs::path>{"{spool}", spool_},
                                     {"{lock}", lock},
                                     {"{dir}", stateDir_}}) {
      if (const auto at = refusal.find(name); at != std::string::npos) {
        refusal.replace(at, name.size(), path.string());
      }
    }
    expected.insert("vakokronotify: notification not delivered: " + refusal + ": " +
                    std::strerror(c.error) + "\n");
  }
  std::set<std::string> refused;
  constexpr long kMostCalls = 64;
  long k = 0;
  for (bool failed = true; failed; ++k) {
    ASSERT_LT(k, kMostCalls) << "the sweep does not end";
    const std::string rule = testenv::FailRule(c.name, c.error, 1, k);
    SCOPED_TRACE(rule);
    // Each run from the same start: the lock file is made anew too.
    testenv::WriteFile(spool_.string(), earlier);
    fs::remove(lock);
    Outcome outcome;
    {
      const testenv::FailingCallsInPrograms failing(rule, "vakokronotify");
      outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
      failed = failing.Failed();
    }
    const std::string text = ReadFile(spool_);
    const std::vector<std::string> lines = Lines(text);
    const bool added = !text.empty() && text.back() == '\n' && lines.size() == 3 &&
                       lines[0] == "{\"old\":1}" && lines[1] == "{\"torn\":" &&
                       ParseRecord(lines[2])["to"] == "bob";
    if (outcome.status == 0) {
      EXPECT_EQ(outcome.err, "");
      EXPECT_TRUE(added) << text;
      continue;
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(expected.count(outcome.err), 1U) << outcome.err;
    refused.insert(outcome.err);
    EXPECT_TRUE(text == earlier || added) << "a part of a record is left: " << text;
  }
  EXPECT_GT(k, 1) << "the notifier never called " << c.name;
  EXPECT_EQ(refused, expected);
}

// The spool exists and the lock file does not: each call that fails the
// state directory's checks, the lock file's making or the record's way in.
// A look that fails (fstatat) judges nothing: neither the path to the
// state directory nor the lock is taken as sound. A failed close never
// stops a delivery.
INSTANTIATE_TEST_SUITE_P(
    Calls, NotifierFailedCallTest,
    ::testing::Values(
        FailedCallCase{"openat",
                       EMFILE,
                       {"cannot open {spool}: cannot use state directory {dir}",
                        "cannot open {lock}", "cannot open {spool}"}},
        FailedCallCase{"fstat",
                       EIO,
                       {"cannot open {spool}: cannot use state directory {dir}",
                        "cannot open {lock}", "cannot open {spool}", "cannot inspect {spool}"}},
        FailedCallCase{
            "fstatat",
            ENOMEM,
            {"cannot open {spool}: cannot use state directory {dir}", "cannot lock {lock}"}},
        FailedCallCase{"fchmod", EIO, {"cannot open {lock}"}},
        FailedCallCase{
            "faccessat", EACCES, {"cannot open {spool}: cannot use state directory {dir}"}},
        FailedCallCase{"flock", ENOLCK, {"cannot lock {lock}"}},
        FailedCallCase{"pread", EIO, {"cannot read {spool}"}},
        FailedCallCase{"fsync", EIO, {"cannot sync {spool}"}}, FailedCallCase{"close", EIO, {}}),
    testenv::RowName());

// The cause is the system's own text for the error and is looked for anywhere in the message, so
// the wording around it is free.
struct DeliveryFailureCase : testenv::NamedRow<DeliveryFailureCase> {
  const char* stateDir;  // below the test directory
  bool spoolIsDirectory;
  const char* cause;
};

class NotifierDeliveryFailureTest : public NotifierTest,
                                    public ::testing::WithParamInterface<DeliveryFailureCase> {};

TEST_P(NotifierDeliveryFailureTest, ExitsOneNamingTheSpoolFile) {
  const DeliveryFailureCase& c = GetParam();
  const fs::path stateDir = dir_ / c.stateDir;
  if (c.spoolIsDirectory) {
    // Creates the state directory along with a directory at the spool's name. In the other row
    // nothing is created, so the state directory itself is missing.
    fs::create_directories(stateDir / "notifications.jsonl");
  }
  setenv("VAKO_STATE_DIR", stateDir.c_str(), 1);
  const Outcome outcome = Run({"-c", "X", "bob", "a:b", "c:d"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  const std::string file = (stateDir / "notifications.jsonl").string();
  EXPECT_NE(outcome.err.find(file), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(c.cause), std::string::npos) << outcome.err;
  // Exactly one line: a failed delivery does not print the usage, unlike a refused command line.
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Failures, NotifierDeliveryFailureTest,
                         ::testing::Values(DeliveryFailureCase{"MissingStateDirectory", "missing",
                                                               false, "No such file or directory"},
                                           DeliveryFailureCase{"SpoolIsADirectory", "odd", true,
                                                               "Is a directory"}),
                         testenv::RowName());

}  // namespace
