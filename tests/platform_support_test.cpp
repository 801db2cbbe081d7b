// Tests of the POSIX and jsoncpp pieces the stand-ins share
// (platform/support): the state-directory rule, write-all, the EINTR retry,
// the one-line parse-error text and the lock files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "support/json_errors.h"
#include "support/lock_file.h"
#include "support/retry.h"
#include "support/state_dir.h"
#include "support/unique_fd.h"
#include "support/write_all.h"
#include "testenv/forked_child.h"
#include "testenv/named_row.h"
#include "testenv/temp_dir.h"

namespace {

struct StateDirCase : testenv::NamedRow<StateDirCase> {
  const char* variable;  // nullptr: unset
  const char* dir;
  const char* file;  // InDir(dir, "f")
};

class StateDirTest : public ::testing::TestWithParam<StateDirCase> {
 protected:
  void TearDown() override { unsetenv("VAKO_STATE_DIR"); }
};

TEST_P(StateDirTest, NamesOneDirectoryWithoutTrailingSlashes) {
  const StateDirCase& c = GetParam();
  if (c.variable == nullptr) {
    ASSERT_EQ(unsetenv("VAKO_STATE_DIR"), 0);
  } else {
    ASSERT_EQ(setenv("VAKO_STATE_DIR", c.variable, 1), 0);
  }
  const std::string dir = vakoplatform::StateDir();
  EXPECT_EQ(dir, c.dir);
  EXPECT_EQ(vakoplatform::InDir(dir, "f"), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateDirTest,
    ::testing::Values(StateDirCase{"Unset", nullptr, "/var/lib/vako", "/var/lib/vako/f"},
                      StateDirCase{"Empty", "", "/var/lib/vako", "/var/lib/vako/f"},
                      StateDirCase{"Plain", "/srv/state", "/srv/state", "/srv/state/f"},
                      StateDirCase{"TrailingSlash", "/srv/state/", "/srv/state", "/srv/state/f"},
                      StateDirCase{"TrailingSlashes", "/srv/state///", "/srv/state",
                                   "/srv/state/f"},
                      StateDirCase{"Root", "/", "/", "/f"},
                      StateDirCase{"DoubleRoot", "//", "/", "/f"},
                      StateDirCase{"Relative", "state/", "state", "state/f"},
                      StateDirCase{"InnerSlashesKept", "/a//b", "/a//b", "/a//b/f"}),
    testenv::RowName());

// A pipe whose write end takes only a little at a time: what WriteAll
// sends through it in several short writes must arrive whole.
TEST(WriteAllTest, WritesEverythingThroughShortWrites) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  vakoplatform::UniqueFd readEnd(ends[0]);
  vakoplatform::UniqueFd writeEnd(ends[1]);
  // Larger than a pipe's buffer, so the writer blocks and resumes.
  const std::string data(1 << 20, 'x');
  std::string received;
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    writeEnd.Reset();
    char buffer[4096];
    std::size_t total = 0;
    for (ssize_t n; (n = read(readEnd.Get(), buffer, sizeof buffer)) > 0;) {
      total += static_cast<std::size_t>(n);
    }
    _exit(total == data.size() ? 0 : 1);
  }
  readEnd.Reset();
  EXPECT_EQ(vakoplatform::WriteAll(writeEnd.Get(), data), 0);
  writeEnd.Reset();
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got a short count";
}

TEST(WriteAllTest, ReturnsTheErrnoThatStoppedIt) {
  const vakoplatform::UniqueFd readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(readOnly.Valid());
  EXPECT_EQ(vakoplatform::WriteAll(readOnly.Get(), std::string("x")), EBADF);
  const vakoplatform::UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full.Valid()) {
    EXPECT_EQ(vakoplatform::WriteAll(full.Get(), std::string("x")), ENOSPC);
  }
}

TEST(RetryOnEintrTest, RetriesInterruptedCallsOnlyAndKeepsErrno) {
  int calls = 0;
  EXPECT_EQ(vakoplatform::RetryOnEintr([&] {
              ++calls;
              errno = EINTR;
              return calls < 3 ? -1 : 7;
            }),
            7);
  EXPECT_EQ(calls, 3);

  calls = 0;
  EXPECT_EQ(vakoplatform::RetryOnEintr([&] {
              ++calls;
              errno = ENOENT;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errno, ENOENT);
}

// What strict jsoncpp reports for `text`, flattened.
std::string FlattenedErrorsOf(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  EXPECT_FALSE(reader->parse(text.data(), text.data() + text.size(), &root, &errors));
  return vakoplatform::FlattenJsonErrors(errors);
}

struct FlattenCase : testenv::NamedRow<FlattenCase> {
  const char* messages;
  const char* flat;
};

class FlattenJsonErrorsTest : public ::testing::TestWithParam<FlattenCase> {};

TEST_P(FlattenJsonErrorsTest, GivesOneLine) {
  EXPECT_EQ(vakoplatform::FlattenJsonErrors(GetParam().messages), GetParam().flat);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlattenJsonErrorsTest,
    ::testing::Values(FlattenCase{"OneError", "* Line 1, Column 2\n  Syntax error\n",
                                  "Line 1, Column 2: Syntax error"},
                      FlattenCase{"TwoErrors", "* Line 1, Column 2\n  A\n* Line 3, Column 4\n  B\n",
                                  "Line 1, Column 2: A; Line 3, Column 4: B"},
                      FlattenCase{
                          "SeeAlsoLine",
                          "* Line 1, Column 9\n  Missing '}'\nSee Line 1, Column 1 for detail.\n",
                          "Line 1, Column 9: Missing '}': See Line 1, Column 1 for detail."},
                      FlattenCase{"BlanksAroundLinesTrimmed", " * Line 1\t\r\n \t Problem  \r\n",
                                  "Line 1: Problem"},
                      FlattenCase{"NoMarkers", "Exceeded stackLimit in readValue().",
                                  "Exceeded stackLimit in readValue()."},
                      FlattenCase{"LoneStarIsText", "*\n  x\n", "*: x"},
                      FlattenCase{"EmptyStaysEmpty", "", ""},
                      FlattenCase{"OnlyBlanksKeptAsGiven", " \n ", " \n "}),
    testenv::RowName());

TEST(FlattenJsonErrorsTest, FlattensWhatJsoncppReports) {
  EXPECT_EQ(FlattenedErrorsOf("{"), "Line 1, Column 2: Missing '}' or object member name");
  const std::string two = FlattenedErrorsOf("{\"a\":1 \"b\"}");
  EXPECT_EQ(two.find('\n'), std::string::npos) << two;
  EXPECT_EQ(two.rfind("Line 1, Column ", 0), 0u) << two;
}

// A fresh directory for the lock-file tests, opened, removed afterwards.
class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dirFd_.Reset(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dirFd_.Valid());
  }
  std::string Lock() const { return dir_ + "/x.lock"; }
  mode_t ModeOf(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  testenv::TempDir temp_;
  const std::string dir_ = temp_.Path();
  vakoplatform::UniqueFd dirFd_;
};

TEST_F(LockFileTest, IsCreatedPrivateAndAnOlderOneMadePrivate) {
  std::string problem;
  const mode_t previous = umask(0);
  EXPECT_TRUE(vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "x.lock", problem).Valid())
      << problem;
  umask(previous);
  EXPECT_EQ(ModeOf(Lock()), 0600U);

  ASSERT_EQ(chmod(Lock().c_str(), 0644), 0);
  EXPECT_TRUE(vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "x.lock", problem).Valid())
      << problem;
  EXPECT_EQ(ModeOf(Lock()), 0600U);
}

struct RefusedLockCase : testenv::NamedRow<RefusedLockCase> {
  std::function<void(const std::string& lock)> plant;
  const char* problem;
  bool needsRoot;
};

class RefusedLockFileTest : public LockFileTest,
                            public ::testing::WithParamInterface<RefusedLockCase> {};

TEST_P(RefusedLockFileTest, IsNotOpenedAndLeftAsItIs) {
  const RefusedLockCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  GetParam().plant(Lock());
  struct stat before {};
  ASSERT_EQ(lstat(Lock().c_str(), &before), 0);
  std::string problem;
  EXPECT_FALSE(vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "x.lock", problem).Valid());
  EXPECT_EQ(problem, c.problem);
  struct stat after {};
  ASSERT_EQ(lstat(Lock().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, RefusedLockFileTest,
    ::testing::Values(
        RefusedLockCase{
            "Symlink",
            [](const std::string& lock) { ASSERT_EQ(symlink("/etc/passwd", lock.c_str()), 0); },
            "Too many levels of symbolic links", false},
        RefusedLockCase{"Fifo",
                        [](const std::string& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
                        "it is not a regular file", false},
        RefusedLockCase{"AnotherUsers",
                        [](const std::string& lock) {
                          const int fd = open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                          ASSERT_GE(fd, 0);
                          close(fd);
                          ASSERT_EQ(chown(lock.c_str(), testenv::kNobody, testenv::kNobody), 0);
                        },
                        "it belongs to uid 65534, not to uid 0", true}),
    testenv::RowName());

// Another open file description holds the lock, as another process would.
TEST_F(LockFileTest, WaitIsBoundedAndEndsWhenTheHolderLetsGo) {
  std::string problem;
  const vakoplatform::UniqueFd ours =
      vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "x.lock", problem);
  ASSERT_TRUE(ours.Valid()) << problem;
  vakoplatform::UniqueFd holder(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(holder.Get(), LOCK_EX), 0);

  constexpr std::chrono::milliseconds kBound(200);
  int error = -1;
  const auto start = std::chrono::steady_clock::now();
  { const vakoplatform::ExclusiveFlock lock(ours.Get(), kBound, error); }
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBound);

  // Let go well within a long bound: the waiter gets the lock, and holds it
  // until its end.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.Reset();
  });
  {
    const vakoplatform::ExclusiveFlock lock(ours.Get(), std::chrono::seconds(60), error);
    release.join();
    EXPECT_EQ(error, 0);
    const vakoplatform::UniqueFd other(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_NE(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "not held";
  }
  const vakoplatform::UniqueFd other(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "not released";
}

}  // namespace
