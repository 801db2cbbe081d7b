// Tests of the POSIX and jsoncpp pieces the stand-ins share
// (platform/support): the state directory and its rule, descriptors above
// the standard streams, write-all, the EINTR retry, the one-line parse-error
// text and the lock files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/above_stdio.h"
#include "support/json_errors.h"
#include "support/lock_file.h"
#include "support/retry.h"
#include "support/state_dir.h"
#include "support/unique_fd.h"
#include "support/write_all.h"
#include "testenv/forked_child.h"
#include "testenv/named_row.h"
#include "testenv/stdio_neighbour.h"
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

// The way to the state directory: every directory on it must belong to root
// or to us and let nobody else change its entries (but their own, where it
// is sticky), and no symbolic link on it may belong to another user.
struct PathRuleCase : testenv::NamedRow<PathRuleCase> {
  // Lays out a path below `top` and returns the state directory's.
  std::function<std::string(const std::string& top)> make;
  // What the refusal says after the directory's name, from `top`; "" when
  // the path is sound.
  std::function<std::string(const std::string& top)> reason;
};

class PathRuleTest : public ::testing::TestWithParam<PathRuleCase> {};

TEST_P(PathRuleTest, JudgesEveryStepOfThePath) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a directory or a link to another user";
  }
  const testenv::TempDir top;
  const std::string dir = GetParam().make(top.Path());
  vakoplatform::StateProblem problem;
  const vakoplatform::UniqueFd fd = vakoplatform::OpenStateDir(dir, problem);
  const std::string reason = GetParam().reason(top.Path());
  EXPECT_EQ(problem.reason, reason);
  EXPECT_EQ(fd.Valid(), reason.empty());
}

// `top`/`name` made with `mode`, given to `owner`; its path.
std::string MakeDir(const std::string& top, const char* name, mode_t mode, uid_t owner = 0) {
  std::string dir = top + "/" + name;
  EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_EQ(chmod(dir.c_str(), mode), 0);
  EXPECT_EQ(chown(dir.c_str(), owner, owner), 0);
  return dir;
}

std::string Sound(const std::string&) { return std::string(); }

INSTANTIATE_TEST_SUITE_P(
    Paths, PathRuleTest,
    ::testing::Values(
        PathRuleCase{"StickyParentAsTmpIs",
                     [](const std::string& top) {
                       return MakeDir(MakeDir(top, "tmp", 01777), "state", 0700);
                     },
                     Sound},
        PathRuleCase{"ParentWritableByOthers",
                     [](const std::string& top) {
                       return MakeDir(MakeDir(top, "open", 0777), "state", 0700);
                     },
                     [](const std::string& top) {
                       return "the directory " + top +
                              "/open on its path is writable by its group or by others (mode "
                              "0777)";
                     }},
        PathRuleCase{"GrandparentOfAnotherUser",
                     [](const std::string& top) {
                       const std::string theirs = MakeDir(top, "theirs", 0755, testenv::kNobody);
                       const std::string mid = MakeDir(top, "mid", 0755);
                       EXPECT_EQ(rename(mid.c_str(), (theirs + "/mid").c_str()), 0);
                       return MakeDir(theirs + "/mid", "state", 0700);
                     },
                     [](const std::string& top) {
                       return "the directory " + top + "/theirs on its path belongs to uid 65534";
                     }},
        PathRuleCase{"OurLinkOnThePath",
                     [](const std::string& top) {
                       MakeDir(MakeDir(top, "real", 0755), "state", 0700);
                       EXPECT_EQ(symlink("real", (top + "/link").c_str()), 0);
                       return top + "/link/state";
                     },
                     Sound},
        PathRuleCase{"LinkOfAnotherUserOnThePath",
                     [](const std::string& top) {
                       const std::string tmp = MakeDir(top, "tmp", 01777);
                       MakeDir(MakeDir(top, "real", 0755), "state", 0700);
                       EXPECT_EQ(symlink("../real", (tmp + "/link").c_str()), 0);
                       EXPECT_EQ(
                           lchown((tmp + "/link").c_str(), testenv::kNobody, testenv::kNobody), 0);
                       return tmp + "/link/state";
                     },
                     [](const std::string& top) {
                       return top +
                              "/tmp/link on its path belongs to uid 65534, in a directory where "
                              "everyone may make entries";
                     }},
        PathRuleCase{"LinkOfAnotherUserInOurDirectory",
                     [](const std::string& top) {
                       MakeDir(MakeDir(top, "real", 0755), "state", 0700);
                       EXPECT_EQ(symlink("real", (top + "/link").c_str()), 0);
                       EXPECT_EQ(
                           lchown((top + "/link").c_str(), testenv::kNobody, testenv::kNobody), 0);
                       return top + "/link/state";
                     },
                     [](const std::string& top) {
                       return "the symbolic link " + top + "/link on its path belongs to uid 65534";
                     }},
        // An absolute target is walked from the root again, and named so.
        PathRuleCase{"AbsoluteLinkIntoAnOpenDirectory",
                     [](const std::string& top) {
                       MakeDir(MakeDir(top, "open", 0777), "state", 0700);
                       EXPECT_EQ(symlink((top + "/open").c_str(), (top + "/link").c_str()), 0);
                       return top + "/link/state";
                     },
                     [](const std::string& top) {
                       return "the directory " + top +
                              "/open on its path is writable by its group or by others (mode "
                              "0777)";
                     }},
        PathRuleCase{"OurAbsoluteLinkOnThePath",
                     [](const std::string& top) {
                       MakeDir(MakeDir(top, "real", 0755), "state", 0700);
                       EXPECT_EQ(symlink((top + "/real").c_str(), (top + "/link").c_str()), 0);
                       return top + "/link/state";
                     },
                     Sound},
        // ".." steps back out of the directory named before it.
        PathRuleCase{"DotDotIntoAnOpenDirectory",
                     [](const std::string& top) {
                       MakeDir(top, "real", 0755);
                       MakeDir(MakeDir(top, "open", 0777), "state", 0700);
                       return top + "/real/../open/state";
                     },
                     [](const std::string& top) {
                       return "the directory " + top +
                              "/open on its path is writable by its group or by others (mode "
                              "0777)";
                     }},
        // What the walk cannot follow is left to the open, which names it.
        PathRuleCase{"LinkLoopOnThePath",
                     [](const std::string& top) {
                       EXPECT_EQ(symlink("b", (top + "/a").c_str()), 0);
                       EXPECT_EQ(symlink("a", (top + "/b").c_str()), 0);
                       return top + "/a/state";
                     },
                     [](const std::string&) { return std::string("it is a symbolic link"); }},
        PathRuleCase{"FileOnThePath",
                     [](const std::string& top) {
                       std::ofstream(top + "/file") << "x";
                       return top + "/file/state";
                     },
                     [](const std::string&) { return std::string(std::strerror(ENOTDIR)); }}),
    testenv::RowName());

// A fresh directory, opened, for the tests of the rule's files and of the
// lock files; removed afterwards.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dirFd_.Reset(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dirFd_.Valid());
  }
  std::string PathOf(const char* name) const { return dir_ + "/" + name; }
  std::string Lock() const { return PathOf("x.lock"); }
  mode_t ModeOf(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  testenv::TempDir temp_;
  const std::string dir_ = temp_.Path();
  vakoplatform::UniqueFd dirFd_;
};

// Makes `path` a regular file holding "keep" with exactly `mode`.
void PlantFile(const std::string& path, mode_t mode) {
  const vakoplatform::UniqueFd fd(
      open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
  ASSERT_TRUE(fd.Valid()) << path;
  ASSERT_EQ(write(fd.Get(), "keep", 4), 4);
  ASSERT_EQ(fchmod(fd.Get(), mode), 0);
}

struct StateDirRuleCase : testenv::NamedRow<StateDirRuleCase> {
  // Makes the state directory below `top` and returns its path.
  std::function<std::string(const std::string& top)> make;
  const char* reason;  // "" when the directory is accepted
  bool needsRoot;
};

class StateDirRuleTest : public ::testing::TestWithParam<StateDirRuleCase> {};

TEST_P(StateDirRuleTest, AcceptsOnlyAPrivateDirectoryOfTheEffectiveUser) {
  const StateDirRuleCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the directory to another user";
  }
  const testenv::TempDir top;
  const std::string dir = c.make(top.Path());
  vakoplatform::StateProblem problem;
  const vakoplatform::UniqueFd fd = vakoplatform::OpenStateDir(dir, problem);
  EXPECT_EQ(fd.Valid(), *c.reason == '\0');
  EXPECT_EQ(problem.reason, c.reason);
}

// The state directory `state` below `top`, made with `mode` exactly.
std::string DirWithMode(const std::string& top, mode_t mode) {
  std::string dir = top + "/state";
  EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_EQ(chmod(dir.c_str(), mode), 0);
  return dir;
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, StateDirRuleTest,
    ::testing::Values(
        StateDirRuleCase{"OwnerOnly", [](const std::string& top) { return DirWithMode(top, 0700); },
                         "", false},
        StateDirRuleCase{"ReadableByAll",
                         [](const std::string& top) { return DirWithMode(top, 0755); }, "", false},
        StateDirRuleCase{"WritableByGroup",
                         [](const std::string& top) { return DirWithMode(top, 0770); },
                         "it is writable by its group or by others (mode 0770)", false},
        StateDirRuleCase{"WritableByAll",
                         [](const std::string& top) { return DirWithMode(top, 0777); },
                         "it is writable by its group or by others (mode 0777)", false},
        StateDirRuleCase{"WritableByAllAndSticky",
                         [](const std::string& top) { return DirWithMode(top, 01777); },
                         "it is writable by its group or by others (mode 1777)", false},
        StateDirRuleCase{"SymbolicLink",
                         [](const std::string& top) {
                           DirWithMode(top, 0700);
                           EXPECT_EQ(symlink("state", (top + "/link").c_str()), 0);
                           return top + "/link";
                         },
                         "it is a symbolic link", false},
        StateDirRuleCase{"Missing", [](const std::string& top) { return top + "/missing"; },
                         "No such file or directory", false},
        StateDirRuleCase{"AnotherUsers",
                         [](const std::string& top) {
                           std::string dir = DirWithMode(top, 0755);
                           EXPECT_EQ(chown(dir.c_str(), testenv::kNobody, testenv::kNobody), 0);
                           return dir;
                         },
                         "it belongs to uid 65534, not to uid 0", true}),
    testenv::RowName());

// A file found at the name: what the rule says of it, for a file opened for
// appending (as the spool is), or for a lock file.
struct StateFileRuleCase : testenv::NamedRow<StateFileRuleCase> {
  std::function<void(const std::string& path)> plant;
  bool lock;           // opened with OpenPrivateLockFile
  const char* reason;  // "" when the file is accepted
  bool needsRoot;
};

class StateFileRuleTest : public StateFileTest,
                          public ::testing::WithParamInterface<StateFileRuleCase> {};

TEST_P(StateFileRuleTest, JudgesTheFileAsFoundAndLeavesItAsItIs) {
  const StateFileRuleCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  c.plant(PathOf("f"));
  struct stat before {};
  ASSERT_EQ(lstat(PathOf("f").c_str(), &before), 0);
  vakoplatform::StateProblem problem;
  const vakoplatform::UniqueFd fd =
      c.lock ? vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "f", problem.reason)
             : vakoplatform::OpenStateFile(dirFd_.Get(), "f", O_RDWR | O_APPEND | O_CREAT, 0644,
                                           problem);
  EXPECT_EQ(fd.Valid(), *c.reason == '\0');
  EXPECT_EQ(problem.reason, c.reason);
  struct stat after {};
  ASSERT_EQ(lstat(PathOf("f").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_size, before.st_size);
}

void PlantLinked(const std::string& f, mode_t mode) {
  PlantFile(f + ".elsewhere", mode);
  ASSERT_EQ(link((f + ".elsewhere").c_str(), f.c_str()), 0);
}

void PlantForeign(const std::string& f) {
  PlantFile(f, 0644);
  ASSERT_EQ(chown(f.c_str(), testenv::kNobody, testenv::kNobody), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, StateFileRuleTest,
    ::testing::Values(
        StateFileRuleCase{"Private", [](const std::string& f) { PlantFile(f, 0600); }, false, "",
                          false},
        StateFileRuleCase{"ReadableByAll", [](const std::string& f) { PlantFile(f, 0644); }, false,
                          "", false},
        StateFileRuleCase{"WritableByGroup", [](const std::string& f) { PlantFile(f, 0664); },
                          false, "it is writable by its group or by others (mode 0664)", false},
        StateFileRuleCase{"WritableByOthers", [](const std::string& f) { PlantFile(f, 0606); },
                          false, "it is writable by its group or by others (mode 0606)", false},
        StateFileRuleCase{"HardLinked", [](const std::string& f) { PlantLinked(f, 0644); }, false,
                          "it has 2 hard links, not 1", false},
        StateFileRuleCase{"SymbolicLink",
                          [](const std::string& f) {
                            PlantFile(f + ".elsewhere", 0644);
                            ASSERT_EQ(symlink((f + ".elsewhere").c_str(), f.c_str()), 0);
                          },
                          false, "it is a symbolic link", false},
        StateFileRuleCase{"Fifo",
                          [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); },
                          false, "it is not a regular file", false},
        StateFileRuleCase{"Directory",
                          [](const std::string& f) { ASSERT_EQ(mkdir(f.c_str(), 0755), 0); }, false,
                          "Is a directory", false},
        StateFileRuleCase{"AnotherUsers", PlantForeign, false,
                          "it belongs to uid 65534, not to uid 0", true},
        StateFileRuleCase{"LockPrivate", [](const std::string& f) { PlantFile(f, 0600); }, true, "",
                          false},
        StateFileRuleCase{
            "LockSymlink",
            [](const std::string& f) { ASSERT_EQ(symlink("/etc/passwd", f.c_str()), 0); }, true,
            "it is a symbolic link", false},
        StateFileRuleCase{"LockFifo",
                          [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, true,
                          "it is not a regular file", false},
        StateFileRuleCase{"LockOfAnotherUser", PlantForeign, true,
                          "it belongs to uid 65534, not to uid 0", true},
        StateFileRuleCase{"LockHardLinked", [](const std::string& f) { PlantLinked(f, 0644); },
                          true, "it has 2 hard links, not 1", false}),
    testenv::RowName());

TEST_F(StateFileTest, AMissingFileIsCreatedWithItsModeWhateverTheUmask) {
  vakoplatform::StateProblem problem;
  const mode_t previous = umask(077);
  const vakoplatform::UniqueFd fd =
      vakoplatform::OpenStateFile(dirFd_.Get(), "f", O_RDWR | O_CREAT, 0644, problem);
  umask(previous);
  ASSERT_TRUE(fd.Valid()) << problem.reason;
  EXPECT_EQ(ModeOf(PathOf("f")), 0644U);
}

// The descriptors 0-2 closed, as a service may run: in a child, whose exit
// status says what went wrong.
enum StdioFault {
  kFine,
  kNotOpened,
  kOnAStandardStream,
  kReserveKept,
  kNeighbourTextInOurFile,
};

const char* StdioFaultText(int status) {
  switch (status) {
    case kFine:
      return "fine";
    case kNotOpened:
      return "a file could not be opened";
    case kOnAStandardStream:
      return "a file took descriptor 0, 1 or 2";
    case kReserveKept:
      return "0-2 still held after the open";
    case kNeighbourTextInOurFile:
      return "a neighbour's write to 1 or 2 landed in our file";
    default:
      return "the child did not exit";
  }
}

int WithStdioClosed(const std::function<int()>& probe) {
  return testenv::RunForked([&] {
    testenv::CloseStandardStreams();
    return probe();
  });
}

TEST(AboveStdioTest, NoFileOfTheRuleTakesAStandardStream) {
  const testenv::TempDir dir;
  const int status = WithStdioClosed([&] {
    vakoplatform::StateProblem problem;
    const vakoplatform::UniqueFd dirFd = vakoplatform::OpenStateDir(dir.Path(), problem);
    std::string lockProblem;
    const vakoplatform::UniqueFd lock =
        vakoplatform::OpenPrivateLockFile(dirFd.Get(), "x.lock", lockProblem);
    const vakoplatform::UniqueFd file =
        vakoplatform::OpenStateFile(dirFd.Get(), "f", O_RDWR | O_CREAT, 0644, problem);
    if (!dirFd.Valid() || !lock.Valid() || !file.Valid()) {
      return kNotOpened;
    }
    for (const int fd : {dirFd.Get(), lock.Get(), file.Get()}) {
      if (fd < 3) {
        return kOnAStandardStream;
      }
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) {
        return kReserveKept;
      }
    }
    return kFine;
  });
  EXPECT_EQ(status, kFine) << StdioFaultText(status);
}

// A neighbour thread writes to the closed standard output and error all
// along, as a service's logging would: none of it may reach a file we
// create, not even in the instant between the open and a move of the
// descriptor. Standard input stays open, so a new descriptor would be 1.
TEST(AboveStdioTest, ANeighboursWritesNeverReachOurFiles) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer reports the neighbour's writes to descriptors that another "
                  "thread opens as a race on them: the very race this test stages";
#endif
  const testenv::TempDir dir;
  const int status = WithStdioClosed([&] {
    if (open("/dev/null", O_RDONLY) != 0) {
      return static_cast<int>(kNotOpened);
    }
    vakoplatform::StateProblem problem;
    const vakoplatform::UniqueFd dirFd = vakoplatform::OpenStateDir(dir.Path(), problem);
    if (!dirFd.Valid()) {
      return static_cast<int>(kNotOpened);
    }
    const testenv::StdioNeighbour neighbour;
    int fault = kFine;
    for (int i = 0; i < 2000 && fault == kFine; ++i) {
      const vakoplatform::UniqueFd file =
          vakoplatform::OpenStateFile(dirFd.Get(), "f", O_WRONLY | O_CREAT | O_EXCL, 0644, problem);
      struct stat st {};
      if (!file.Valid() || fstat(file.Get(), &st) != 0) {
        fault = kNotOpened;
      } else if (file.Get() < 3) {
        fault = kOnAStandardStream;
      } else if (st.st_size != 0) {
        fault = kNeighbourTextInOurFile;
      }
      unlinkat(dirFd.Get(), "f", 0);
    }
    return fault;
  });
  EXPECT_EQ(status, kFine) << StdioFaultText(status);
}

// Both moves, the shared one and the one for a process of one thread: a
// descriptor on 0-2 goes above them and its number is let go; one already
// above, or -1, is returned as it is; a move that finds no number above 2
// returns -1 with the errno of why and still lets the low number go.
struct MoveCase : testenv::NamedRow<MoveCase> {
  int (*move)(int) noexcept;
};

class MoveAboveStdioTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveAboveStdioTest, MovesOnlyLowDescriptorsAndLetsTheLowNumberGo) {
  const auto move = GetParam().move;
  const int status = WithStdioClosed([move] {
    const int low = open("/", O_PATH | O_CLOEXEC);  // lands on 0
    const int moved = move(low);
    const bool lowClosed = fcntl(low, F_GETFD) == -1;
    const bool same = move(moved) == moved;
    close(moved);
    return low == 0 && moved >= 3 && lowClosed && same && move(-1) == -1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST_P(MoveAboveStdioTest, NoNumberAboveTheStandardStreamsIsANamedFailure) {
  const auto move = GetParam().move;
  const int status = WithStdioClosed([move] {
    // The hard limit kept: valgrind refuses a change of it.
    rlimit three{};
    getrlimit(RLIMIT_NOFILE, &three);
    three.rlim_cur = 3;
    if (setrlimit(RLIMIT_NOFILE, &three) != 0) {
      return 2;
    }
    const int low = open("/", O_PATH | O_CLOEXEC);  // lands on 0
    errno = 0;
    const int moved = move(low);
    const int error = errno;
    const bool lowClosed = fcntl(low, F_GETFD) == -1;
    // EINVAL from the kernel (no number from 3 below the limit), EMFILE
    // from valgrind, which keeps the limit itself.
    const bool named = error == EINVAL || error == EMFILE;
    return low == 0 && moved == -1 && named && lowClosed ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveAboveStdioTest,
                         ::testing::Values(MoveCase{{"Shared"}, vakoplatform::MoveAboveStdio},
                                           MoveCase{{"Alone"}, vakoplatform::MoveAboveStdioAlone}),
                         testenv::RowName());

// A standard number that becomes free while a reserve lives (an open of
// another thread that failed) is taken by the next move under the reserve
// as well as the one it gives up, and both are free again once the reserve
// ends: no file of ours can land there in between.
TEST(AboveStdioTest, NumbersFreedUnderAReserveStayTakenUntilItEnds) {
  const int status = WithStdioClosed([] {
    for (int fd = 0; fd < 3; ++fd) {
      if (open("/dev/null", O_RDONLY | O_CLOEXEC) != fd) {
        return 2;
      }
    }
    bool takenInside = false;
    int moved = -1;
    {
      const vakoplatform::StdioReserve reserve;
      close(1);
      close(2);
      const int low = open("/", O_PATH | O_CLOEXEC);  // lands on 1, 2 stays free
      moved = vakoplatform::MoveAboveStdio(low);
      takenInside = low == 1 && fcntl(1, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1;
    }
    const bool freeAfter = fcntl(1, F_GETFD) == -1 && fcntl(2, F_GETFD) == -1;
    const bool movedOpen = moved >= 3 && fcntl(moved, F_GETFD) != -1;
    return takenInside && freeAfter && movedOpen ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// A pipe whose write end takes only a little at a time: what WriteAll
// sends through it in several short writes must arrive whole.
// The owner closes its descriptor once and tells why a close failed; a move
// onto itself keeps the descriptor open.
TEST(UniqueFdTest, ClosesOnceAndReportsTheCloseError) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  vakoplatform::UniqueFd kept(ends[0]);
  vakoplatform::UniqueFd& same = kept;
  kept = std::move(same);
  EXPECT_NE(fcntl(ends[0], F_GETFD), -1) << "a move onto itself closed the descriptor";
  EXPECT_EQ(kept.Close(), 0);
  EXPECT_FALSE(kept.Valid());
  EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);
  EXPECT_EQ(kept.Close(), 0) << "closed twice";

  // A number the process no longer has open: close says EBADF.
  ASSERT_EQ(close(ends[1]), 0);
  vakoplatform::UniqueFd stale(ends[1]);
  EXPECT_EQ(stale.Close(), EBADF);
  EXPECT_FALSE(stale.Valid());
}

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
                      // The marker's blank is trimmed with the line's: no error follows.
                      FlattenCase{"StarAndBlankIsText", "* \n  x\n", "*: x"},
                      FlattenCase{"EmptyStaysEmpty", "", ""},
                      FlattenCase{"OnlyBlanksKeptAsGiven", " \n ", " \n "}),
    testenv::RowName());

TEST(FlattenJsonErrorsTest, FlattensWhatJsoncppReports) {
  EXPECT_EQ(FlattenedErrorsOf("{"), "Line 1, Column 2: Missing '}' or object member name");
  const std::string two = FlattenedErrorsOf("{\"a\":1 \"b\"}");
  EXPECT_EQ(two.find('\n'), std::string::npos) << two;
  EXPECT_EQ(two.rfind("Line 1, Column ", 0), 0u) << two;
}

class LockFileTest : public StateFileTest {};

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
