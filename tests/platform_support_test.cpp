// Tests of the POSIX and jsoncpp pieces the stand-ins share
// (platform/support): the state directory and its rule, descriptors above
// the standard streams, write-all, the EINTR retry, the one-line parse-error
// text, the lock files and their named lock; what each does when the
// system calls it makes fail (testenv/failing_calls.h).
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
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
#include "support/state_lock.h"
#include "support/unique_fd.h"
#include "support/write_all.h"
#include "testenv/failing_calls.h"
#include "testenv/forked_child.h"
#include "testenv/named_row.h"
#include "testenv/stdio_neighbour.h"
#include "testenv/temp_dir.h"
#include "testenv/test_env.h"

namespace {

// Each row sets one value of VAKO_STATE_DIR and gives the two paths expected from it. Unset and
// empty are separate rows because the environment tells them apart, yet both must give
// /var/lib/vako.
struct StateDirCase : testenv::NamedRow<StateDirCase> {
  const char* variable;  // nullptr: unset
  const char* dir;
  const char* file;  // InDir(dir, "f")
};

class StateDirTest : public ::testing::TestWithParam<StateDirCase> {
 protected:
  // The environment belongs to the whole process, so the variable is removed after each row;
  // otherwise later tests in this binary would see the last row's directory.
  void TearDown() override { unsetenv("VAKO_STATE_DIR"); }
};

// Stripping stops at a lone slash: "/srv/state///" becomes "/srv/state", but "//" becomes "/" and
// not the empty string. InDir must not double that slash either, so "/" and "f" give "/f".
TEST_P(StateDirTest, NamesOneDirectoryWithoutTrailingSlashes) {
  const StateDirCase& c = GetParam();
  // setenv has no way to express an absent variable, so the null row takes its own branch.
  if (c.variable == nullptr) {
    ASSERT_EQ(unsetenv("VAKO_STATE_DIR"), 0);
  } else {
    ASSERT_EQ(setenv("VAKO_STATE_DIR", c.variable, 1), 0);
  }
  const std::string dir = vakoplatform::StateDir();
  EXPECT_EQ(dir, c.dir);
  // InDir gets what StateDir returned, not the row's expected text, so the two are checked as
  // callers chain them.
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
        // Sticky alone shares nothing: a directory there is judged as any.
        PathRuleCase{
            "StickyDirectoryClosedToOthers",
            [](const std::string& top) {
              const std::string sticky = MakeDir(top, "sticky", 01755);
              return MakeDir(MakeDir(sticky, "theirs", 0755, testenv::kNobody), "state", 0700);
            },
            [](const std::string& top) {
              return "the directory " + top + "/sticky/theirs on its path belongs to uid 65534";
            }},
        // "." is no step, and ".." at the root stays there: neither shows in
        // the name of the directory refused.
        PathRuleCase{"DotStepsThroughAnOpenDirectory",
                     [](const std::string& top) {
                       MakeDir(MakeDir(top, "open", 0777), "state", 0700);
                       return top + "/./open/./state";
                     },
                     [](const std::string& top) {
                       return "the directory " + top +
                              "/open on its path is writable by its group or by others (mode "
                              "0777)";
                     }},
        PathRuleCase{"DotDotAtTheRootThenAnOpenDirectory",
                     [](const std::string& top) {
                       MakeDir(MakeDir(top, "open", 0777), "state", 0700);
                       return "/.." + top + "/open/state";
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
    // The openers under test take a directory descriptor and a bare name, so most tests of this
    // fixture work through dirFd_, while PathOf gives the full path for planting and inspecting.
    // O_DIRECTORY makes the open fail on anything but a directory.
    dirFd_.Reset(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dirFd_.Valid());
  }
  std::string PathOf(const char* name) const { return dir_ + "/" + name; }
  std::string Lock() const { return PathOf("x.lock"); }
  // lstat looks at the name itself and does not follow a link. The mask 07777 keeps the
  // permission, set-id and sticky bits and drops the file type, so a regular file with st_mode
  // 0100644 gives 0644. If lstat fails, the failure is recorded and the result is 0.
  mode_t ModeOf(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // The order of these members matters: dir_ is initialised from temp_, so temp_ must come first.
  // Destruction runs backwards, so the descriptor goes before the directory it refers to.
  testenv::TempDir temp_;
  const std::string dir_ = temp_.Path();
  vakoplatform::UniqueFd dirFd_;
};

// Makes `path` a regular file holding "keep" with exactly `mode`.
void PlantFile(const std::string& path, mode_t mode) {
  // O_EXCL makes the open fail if the name is already taken, so a row never reuses a file with
  // some other mode or content.
  const vakoplatform::UniqueFd fd(
      open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
  ASSERT_TRUE(fd.Valid()) << path;
  // The four bytes let a caller notice truncation: the size must still be 4 after the file was
  // judged.
  ASSERT_EQ(write(fd.Get(), "keep", 4), 4);
  // The mode given to open is cut by the umask: under 022, 0664 would arrive as 0644 and the
  // group-writable row would no longer test its case. fchmod ignores the umask.
  ASSERT_EQ(fchmod(fd.Get(), mode), 0);
}

struct StateDirRuleCase : testenv::NamedRow<StateDirRuleCase> {
  // Makes the state directory below `top` and returns its path.
  std::function<std::string(const std::string& top)> make;
  const char* reason;  // "" when the directory is accepted
  // Giving a directory away needs privilege, and the row's expected text names uid 0 as the
  // effective user, so it can only match when the test runs as root.
  bool needsRoot;
};

class StateDirRuleTest : public ::testing::TestWithParam<StateDirRuleCase> {};

// Each row builds its directory under a fresh top and opens it once. Acceptance and reason must
// agree: a valid descriptor goes with an empty reason, a refusal with the exact text, including
// the mode in octal.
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
  // mkdir's mode is subject to the umask, so the directory starts at 0700 and chmod then sets the
  // exact bits, the sticky bit of 01777 included.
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
                           // The link's target is a directory the rule accepts, so only the link
                           // itself can cause the refusal. The target "state" is relative and
                           // resolves against the directory that holds the link.
                           DirWithMode(top, 0700);
                           EXPECT_EQ(symlink("state", (top + "/link").c_str()), 0);
                           return top + "/link";
                         },
                         "it is a symbolic link", false},
        StateDirRuleCase{"Missing", [](const std::string& top) { return top + "/missing"; },
                         "No such file or directory", false},
        StateDirRuleCase{"AnotherUsers",
                         [](const std::string& top) {
                           // Mode 0755 passes the check on write permission, which leaves the
                           // owner as the only ground for refusal.
                           std::string dir = DirWithMode(top, 0755);
                           EXPECT_EQ(chown(dir.c_str(), testenv::kNobody, testenv::kNobody), 0);
                           return dir;
                         },
                         "it belongs to uid 65534, not to uid 0", true}),
    testenv::RowName());

// `top`/`name` made with `mode` by this process's user; its path.
std::string OwnDir(const std::string& top, const char* name, mode_t mode) {
  std::string dir = top + "/" + name;
  EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  EXPECT_EQ(chmod(dir.c_str(), mode), 0) << dir;
  return dir;
}

std::string OpenDirReason(const std::string& top) {
  return "the directory " + top +
         "/open on its path is writable by its group or by others (mode 0777)";
}

// The working directory, taken back when it goes.
class WorkingDirectory {
 public:
  WorkingDirectory() : saved_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~WorkingDirectory() { EXPECT_EQ(fchdir(saved_.Get()), 0); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  vakoplatform::UniqueFd saved_;
};

// A relative state directory: its path is judged from the working
// directory, which must be named for that.
struct RelativeCase : testenv::NamedRow<RelativeCase> {
  // Lays out directories below `top` and enters the working directory.
  std::function<void(const std::string& top)> enter;
  const char* dir;
  // What the refusal says, from `top`; "" when the directory is accepted.
  std::function<std::string(const std::string& top)> reason;
  int error;            // problem.error
  std::string failing;  // the rule armed around the open, "" for none
};

class RelativeStateDirTest : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeStateDirTest, IsJudgedFromTheWorkingDirectory) {
  const RelativeCase& c = GetParam();
  const testenv::TempDir top;
  const WorkingDirectory back;
  c.enter(top.Path());
  vakoplatform::StateProblem problem;
  std::optional<testenv::FailingCalls> armed;
  if (!c.failing.empty()) {
    armed.emplace(c.failing);
  }
  const vakoplatform::UniqueFd fd = vakoplatform::OpenStateDir(c.dir, problem);
  const long failed = armed ? armed->Failed() : 0;
  armed.reset();
  EXPECT_EQ(failed > 0, !c.failing.empty());
  const std::string reason = c.reason(top.Path());
  EXPECT_EQ(problem.reason, reason);
  EXPECT_EQ(problem.error, c.error);
  EXPECT_EQ(fd.Valid(), reason.empty());
}

void EnterReal(const std::string& top) {
  OwnDir(OwnDir(top, "real", 0755), "state", 0700);
  OwnDir(OwnDir(top, "open", 0777), "state", 0700);
  ASSERT_EQ(chdir((top + "/real").c_str()), 0);
}

void EnterOpen(const std::string& top) {
  EnterReal(top);
  ASSERT_EQ(chdir("../open"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, RelativeStateDirTest,
    ::testing::Values(
        RelativeCase{"Sound", EnterReal, "state", Sound, 0, ""},
        RelativeCase{"InAnOpenWorkingDirectory", EnterOpen, "state", OpenDirReason, 0, ""},
        RelativeCase{"UpAndIntoAnOpenDirectory", EnterReal, "../open/state", OpenDirReason, 0, ""},
        RelativeCase{"Empty", EnterReal, "",
                     [](const std::string&) { return std::string(std::strerror(ENOENT)); }, ENOENT,
                     ""},
        RelativeCase{"WorkingDirectoryRemoved",
                     [](const std::string& top) {
                       const std::string gone = OwnDir(top, "gone", 0755);
                       ASSERT_EQ(chdir(gone.c_str()), 0);
                       ASSERT_EQ(rmdir(gone.c_str()), 0);
                     },
                     "state",
                     [](const std::string&) {
                       return "the working directory cannot be named: " +
                              std::string(std::strerror(ENOENT));
                     },
                     ENOENT, ""},
        // Too deep to name, say: its path is unknown, and so not sound.
        RelativeCase{"WorkingDirectoryCannotBeNamed", EnterOpen, "state",
                     [](const std::string&) {
                       return "the working directory cannot be named: " +
                              std::string(std::strerror(ERANGE));
                     },
                     ERANGE, testenv::FailRule("getcwd", ERANGE)}),
    testenv::RowName());

// While it lives, this process acts as `user` (its effective ids), when it
// is root; any other user it stays.
class ActingAs {
 public:
  explicit ActingAs(uid_t user) : root_(geteuid() == 0) {
    if (root_) {
      EXPECT_EQ(setegid(user), 0);
      EXPECT_EQ(seteuid(user), 0);
    }
  }
  ~ActingAs() {
    if (root_) {
      EXPECT_EQ(seteuid(0), 0);
      EXPECT_EQ(setegid(0), 0);
    }
  }
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

 private:
  bool root_;
};

// As a user other than root: the directories of that user on the way are
// theirs to trust, and a directory of theirs they may not create files in
// is refused with the errno of the check.
TEST(StateDirUserTest, AnUnprivilegedUserTrustsTheirOwnAndNeedsWriteAccess) {
  const testenv::TempDir top;
  const uid_t user = geteuid() == 0 ? testenv::kNobody : geteuid();
  ASSERT_EQ(chown(top.Path().c_str(), user, geteuid() == 0 ? testenv::kNobody : getegid()), 0);
  const ActingAs acting(user);
  ASSERT_EQ(geteuid(), user);
  const std::string mine = OwnDir(top.Path(), "mine", 0755);
  vakoplatform::StateProblem problem;
  EXPECT_TRUE(vakoplatform::OpenStateDir(OwnDir(mine, "state", 0700), problem).Valid())
      << problem.reason;
  EXPECT_FALSE(vakoplatform::OpenStateDir(OwnDir(mine, "readonly", 0500), problem).Valid());
  EXPECT_EQ(problem.reason, std::strerror(EACCES));
  EXPECT_EQ(problem.error, EACCES);
}

// A sound verdict is kept for the life of the process, for a few paths
// only: one that opens many state directories goes on judging the others.
TEST(StateDirVerdictTest, IsKeptForAFewPathsOnly) {
  constexpr int kPaths = 9;  // one more than are kept
  const testenv::TempDir top;
  std::vector<std::string> parents;
  for (int i = 0; i < kPaths; ++i) {
    parents.push_back(OwnDir(top.Path(), ("p" + std::to_string(i)).c_str(), 0755));
    vakoplatform::StateProblem problem;
    ASSERT_TRUE(vakoplatform::OpenStateDir(OwnDir(parents.back(), "state", 0700), problem).Valid())
        << problem.reason;
  }
  // Each parent opened to all: only a kept verdict still accepts its path.
  std::vector<bool> kept;
  for (const std::string& parent : parents) {
    ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
    vakoplatform::StateProblem problem;
    kept.push_back(vakoplatform::OpenStateDir(parent + "/state", problem).Valid());
  }
  const auto firstJudged = std::find(kept.begin(), kept.end(), false);
  EXPECT_EQ(std::find(firstJudged, kept.end(), true), kept.end()) << "kept after one judged again";
  EXPECT_FALSE(kept.back()) << "all " << kPaths << " verdicts kept";
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    // Alone in its process, so no other case took a place.
    EXPECT_EQ(firstJudged - kept.begin(), kPaths - 1);
  }
}

// Why a call of `call` cannot be failed in this build, or "": under
// ThreadSanitizer, the stat calls' interceptors call the C library's own
// stat call, past the failing-calls library.
std::string WhyItCannotFail(const std::string& call) {
  if (call != "fstat" && call != "fstatat") {
    return std::string();
  }
  const vakoplatform::UniqueFd fd(open("/", O_PATH | O_CLOEXEC));
  struct stat st {};
  int result = 0;
  {
    const testenv::FailingCalls armed(testenv::FailRule(call, EIO));
    result = call == "fstat" ? fstat(fd.Get(), &st) : fstatat(fd.Get(), "", &st, AT_EMPTY_PATH);
  }
  if (result != 0) {
    return std::string();
  }
#if defined(__SANITIZE_THREAD__)
  return "ThreadSanitizer's " + call +
         " interceptor calls the C library's own stat call, which no rule can fail";
#else
  return call + " does not reach the failing-calls library in this build";
#endif
}

// The most calls of one name a sweep visits: more means the run never ends.
constexpr long kMostSweptCalls = 64;

// Fails the k-th call of `call` with EIO, k = 0, 1, ... in turn. `attempt`
// makes a fresh case, arms `rule` around the operation under test only,
// judges what it did and returns whether a call failed; the sweep ends with
// the first run that failed none, which must come after one that did.
void SweepCalls(const std::string& call,
                const std::function<bool(const std::string& rule)>& attempt) {
  long k = 0;
  while (k < kMostSweptCalls && attempt(testenv::FailRule(call, EIO, 1, k))) {
    ++k;
  }
  EXPECT_GT(k, 0) << "no call of " << call << " to fail";
  EXPECT_LT(k, kMostSweptCalls) << call << " never stopped failing";
}

// Every look on the way to the state directory failing in turn: a sound
// path is accepted or refused with the errno of the look, an unsound one
// is refused whatever failed, never taken as sound for want of a look.
struct DirSweepCase : testenv::NamedRow<DirSweepCase> {
  const char* call;
  bool sound;
};

class StateDirSweepTest : public ::testing::TestWithParam<DirSweepCase> {};

TEST_P(StateDirSweepTest, AFailedLookNeverPassesAPath) {
  const DirSweepCase& c = GetParam();
  if (const std::string why = WhyItCannotFail(c.call); !why.empty()) {
    GTEST_SKIP() << why;
  }
  SweepCalls(c.call, [&c](const std::string& rule) {
    SCOPED_TRACE(rule);
    // Both kinds of link on the way: top/abs -> top/link -> real or open.
    const testenv::TempDir top;
    const char* last = c.sound ? "real" : "open";
    OwnDir(OwnDir(top.Path(), last, c.sound ? 0755 : 0777), "state", 0700);
    EXPECT_EQ(symlink(last, (top.Path() + "/link").c_str()), 0);
    EXPECT_EQ(symlink((top.Path() + "/link").c_str(), (top.Path() + "/abs").c_str()), 0);
    vakoplatform::StateProblem problem;
    long failed = 0;
    vakoplatform::UniqueFd fd;
    {
      const testenv::FailingCalls armed(rule);
      fd = vakoplatform::OpenStateDir(top.Path() + "/abs/state", problem);
      failed = armed.Failed();
    }
    const bool lookFailed = problem.error == EIO && problem.reason == std::strerror(EIO);
    if (c.sound) {
      EXPECT_TRUE(fd.Valid() ? problem.reason.empty() : lookFailed) << problem.reason;
    } else {
      EXPECT_FALSE(fd.Valid()) << "an open directory on the way passed";
      EXPECT_TRUE(lookFailed || problem.reason == OpenDirReason(top.Path())) << problem.reason;
    }
    return failed > 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Calls, StateDirSweepTest,
                         ::testing::Values(DirSweepCase{"SoundOpenat", "openat", true},
                                           DirSweepCase{"SoundFstat", "fstat", true},
                                           DirSweepCase{"SoundFstatat", "fstatat", true},
                                           DirSweepCase{"SoundReadlinkat", "readlinkat", true},
                                           DirSweepCase{"SoundFaccessat", "faccessat", true},
                                           DirSweepCase{"OpenOpenat", "openat", false},
                                           DirSweepCase{"OpenFstat", "fstat", false},
                                           DirSweepCase{"OpenFstatat", "fstatat", false},
                                           DirSweepCase{"OpenReadlinkat", "readlinkat", false}),
                         testenv::RowName());

// A file found at the name: what the rule says of it, for a file opened for
// appending (as the spool is), or for a lock file.
struct StateFileRuleCase : testenv::NamedRow<StateFileRuleCase> {
  // Receives the full path of the name "f" and must leave something there; it may also create a
  // neighbour such as "f.elsewhere".
  std::function<void(const std::string& path)> plant;
  bool lock;           // opened with OpenPrivateLockFile
  const char* reason;  // "" when the file is accepted
  bool needsRoot;
};

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base and make its members ambiguous.
class StateFileRuleTest : public StateFileTest,
                          public ::testing::WithParamInterface<StateFileRuleCase> {};

// The file is examined before and after the open, so a row fails not only on a wrong verdict but
// also when the open repairs, truncates or re-owns what it found.
TEST_P(StateFileRuleTest, JudgesTheFileAsFoundAndLeavesItAsItIs) {
  const StateFileRuleCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  c.plant(PathOf("f"));
  struct stat before {};
  // A failed assertion inside a plant function only returns from that function, so this check also
  // stops the test when nothing was planted. lstat records a symbolic link itself, not its target.
  ASSERT_EQ(lstat(PathOf("f").c_str(), &before), 0);
  vakoplatform::StateProblem problem;
  // O_CREAT and 0644 must have no effect here, since the name exists. The accepted lock row is
  // planted with 0600 because OpenPrivateLockFile narrows an older 0644 lock file, which would
  // break the unchanged-mode check below.
  const vakoplatform::UniqueFd fd =
      c.lock ? vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "f", problem.reason)
             : vakoplatform::OpenStateFile(dirFd_.Get(), "f", O_RDWR | O_APPEND | O_CREAT, 0644,
                                           problem);
  EXPECT_EQ(fd.Valid(), *c.reason == '\0');
  EXPECT_EQ(problem.reason, c.reason);
  struct stat after {};
  ASSERT_EQ(lstat(PathOf("f").c_str(), &after), 0);
  // st_mode holds the file type as well as the permissions, so replacing a link or a FIFO with a
  // regular file would show here too.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_size, before.st_size);
}

// Two names for one inode give a link count of 2, the number in the expected text. The other name
// lies in the same directory because a hard link cannot cross file systems.
void PlantLinked(const std::string& f, mode_t mode) {
  PlantFile(f + ".elsewhere", mode);
  ASSERT_EQ(link((f + ".elsewhere").c_str(), f.c_str()), 0);
}

// Mode 0644 satisfies the check on write permission, so the owner alone decides. The chown needs
// root, hence needsRoot in the rows that use this.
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
                            // The target would be accepted if it were opened directly, so the row
                            // fails if the link is followed.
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
  // A umask of 077 would cut 0644 down to 0600, so the mode expected below can only come about if
  // it is set apart from the creating open.
  const mode_t previous = umask(077);
  const vakoplatform::UniqueFd fd =
      vakoplatform::OpenStateFile(dirFd_.Get(), "f", O_RDWR | O_CREAT, 0644, problem);
  // The umask is shared by the whole process, so it is put back before the assertion, which may
  // leave the test early.
  umask(previous);
  ASSERT_TRUE(fd.Valid()) << problem.reason;
  EXPECT_EQ(ModeOf(PathOf("f")), 0644U);
}

// The file `name` of `dir` as a test reads it back: whether it is there,
// its mode and what it holds.
struct FileSeen {
  bool there = false;
  mode_t mode = 0;
  std::string text;
};

FileSeen SeeFile(const std::string& path) {
  FileSeen seen;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return seen;
  }
  seen.there = true;
  seen.mode = st.st_mode & 07777;
  seen.text = testenv::ReadFile(path);
  return seen;
}

// Every call of opening a file of the rule failing in turn: it opens, with
// its mode, or fails with the errno and leaves a file found as it was and
// nothing the next open refuses.
struct FileSweepCase : testenv::NamedRow<FileSweepCase> {
  const char* call;
  bool lock;   // OpenPrivateLockFile, else OpenStateFile(O_RDWR | O_CREAT, 0644)
  bool found;  // a file of mode 0644 holding "keep" is there already
};

class StateFileSweepTest : public ::testing::TestWithParam<FileSweepCase> {};

TEST_P(StateFileSweepTest, FailsWithTheErrnoAndLeavesWhatWasThere) {
  const FileSweepCase& c = GetParam();
  if (const std::string why = WhyItCannotFail(c.call); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const mode_t mode = c.lock ? 0600 : 0644;
  const auto openFile = [&c](int dirFd, std::string& reason) {
    if (c.lock) {
      return vakoplatform::OpenPrivateLockFile(dirFd, "f", reason);
    }
    vakoplatform::StateProblem problem;
    vakoplatform::UniqueFd fd =
        vakoplatform::OpenStateFile(dirFd, "f", O_RDWR | O_CREAT, 0644, problem);
    reason = problem.reason;
    return fd;
  };
  SweepCalls(c.call, [&](const std::string& rule) {
    SCOPED_TRACE(rule);
    const testenv::TempDir dir;
    const std::string path = dir.Path() + "/f";
    if (c.found) {
      PlantFile(path, 0644);
    }
    const vakoplatform::UniqueFd dirFd(
        open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string reason;
    long failed = 0;
    const mode_t previous = umask(077);
    {
      const testenv::FailingCalls armed(rule);
      const vakoplatform::UniqueFd fd = openFile(dirFd.Get(), reason);
      failed = armed.Failed();
      EXPECT_EQ(fd.Valid(), reason.empty());
    }
    umask(previous);
    const FileSeen seen = SeeFile(path);
    if (reason.empty()) {
      EXPECT_TRUE(seen.there);
      EXPECT_EQ(seen.mode, mode);
    } else {
      const std::string eio = std::strerror(EIO);
      EXPECT_TRUE(reason == eio || (c.lock && reason == "cannot make it private: " + eio))
          << reason;
      if (c.found) {
        EXPECT_EQ(seen.mode, 0644U) << "changed, though refused";
      }
      // Whatever is left, the next open takes.
      std::string again;
      EXPECT_TRUE(openFile(dirFd.Get(), again).Valid()) << again;
    }
    EXPECT_EQ(SeeFile(path).text, c.found ? "keep" : "");
    return failed > 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Calls, StateFileSweepTest,
                         ::testing::Values(FileSweepCase{"MissingOpenat", "openat", false, false},
                                           FileSweepCase{"MissingFchmod", "fchmod", false, false},
                                           FileSweepCase{"MissingFstat", "fstat", false, false},
                                           FileSweepCase{"FoundOpenat", "openat", false, true},
                                           FileSweepCase{"FoundFstat", "fstat", false, true},
                                           FileSweepCase{"LockMissingFchmod", "fchmod", true,
                                                         false},
                                           FileSweepCase{"LockFoundOpenat", "openat", true, true},
                                           FileSweepCase{"LockFoundFchmod", "fchmod", true, true},
                                           FileSweepCase{"LockFoundFstat", "fstat", true, true}),
                         testenv::RowName());

// A missing file is made by an exclusive create, and one that a cleaner
// removes between that and the open of the one found is made after all; a
// name that keeps vanishing (the directory itself removed) is given up
// after a few rounds.
struct CreateRoundCase : testenv::NamedRow<CreateRoundCase> {
  std::string failing;  // the rule armed around the open, "" for none
  bool removeDir;       // the state directory removed while open
  const char* reason;   // "" when the file is made
};

class CreateRoundTest : public StateFileTest,
                        public ::testing::WithParamInterface<CreateRoundCase> {};

TEST_P(CreateRoundTest, AFileRemovedMeanwhileIsMadeAfterAll) {
  const CreateRoundCase& c = GetParam();
  if (c.removeDir) {
    ASSERT_EQ(rmdir(dir_.c_str()), 0);
  }
  vakoplatform::StateProblem problem;
  long failed = 0;
  const mode_t previous = umask(077);
  {
    const testenv::FailingCalls armed(c.failing);
    const vakoplatform::UniqueFd fd =
        vakoplatform::OpenStateFile(dirFd_.Get(), "f", O_RDWR | O_CREAT, 0644, problem);
    failed = armed.Failed();
    EXPECT_EQ(fd.Valid(), *c.reason == '\0');
  }
  umask(previous);
  EXPECT_EQ(failed > 0, !c.failing.empty());
  EXPECT_EQ(problem.reason, c.reason);
  const FileSeen seen = SeeFile(PathOf("f"));
  EXPECT_EQ(seen.there, *c.reason == '\0');
  if (seen.there) {
    EXPECT_EQ(seen.mode, 0644U);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, CreateRoundTest,
    ::testing::Values(CreateRoundCase{"RemovedBetweenTheOpens",
                                      testenv::FailRule("openat", EEXIST, 1), false, ""},
                      CreateRoundCase{"DirectoryRemoved", "", true, "No such file or directory"},
                      // Whatever keeps the name from opening, the rounds end.
                      CreateRoundCase{"NeverOpens", testenv::FailRule("openat", EEXIST), false,
                                      "File exists"}),
    testenv::RowName());

// The descriptors 0-2 closed, as a service may run: in a child, whose exit
// status says what went wrong.
enum StdioFault {
  kFine,
  kNotOpened,
  kOnAStandardStream,
  kReserveKept,
  kNeighbourTextInOurFile,
  kNoCallFailed,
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
    case kNoCallFailed:
      return "the rule failed no call";
    default:
      return "the child did not exit";
  }
}

// Closing happens in the forked child only, so the test program keeps its own output. With its
// streams closed the child could not print an assertion's message, so a probe returns a code and
// the parent does the checking.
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
    // open gives the lowest free number, so with 0, 1 and 2 closed a plain open here would return
    // 0. All three openers are put through that situation in turn.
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
    // F_GETFD fails on a closed descriptor, so success means that something still occupies a
    // standard number after the opens, for example one taken only to keep the files off it.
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
    // Standard input is the lowest free number, so this open must return 0. The descriptor stays
    // open until the child ends, which leaves 1 as the next free one.
    if (open("/dev/null", O_RDONLY) != 0) {
      // The lambda also returns the int `fault`, and a deduced return type needs the same type in
      // every return statement, hence the casts.
      return static_cast<int>(kNotOpened);
    }
    vakoplatform::StateProblem problem;
    const vakoplatform::UniqueFd dirFd = vakoplatform::OpenStateDir(dir.Path(), problem);
    if (!dirFd.Valid()) {
      return static_cast<int>(kNotOpened);
    }
    // Lives until the lambda returns, so the neighbour is there through all the rounds. The
    // directory is opened before it starts.
    const testenv::StdioNeighbour neighbour;
    int fault = kFine;
    // The window between an open and a move is very short, so one round would prove little; the
    // loop repeats it up to 2000 times and stops at the first fault.
    for (int i = 0; i < 2000 && fault == kFine; ++i) {
      // O_EXCL guarantees a new, empty file in each round. The probe itself writes nothing, so a
      // size other than 0 means that foreign text arrived.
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
      // Frees the name for the next round's O_EXCL open, which would otherwise fail with EEXIST
      // and be reported as kNotOpened.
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

// Whether each of 0-2 is open (`open`) or each is free.
bool StandardNumbers(bool open) {
  for (int fd = 0; fd < 3; ++fd) {
    if ((fcntl(fd, F_GETFD) != -1) != open) {
      return false;
    }
  }
  return true;
}

// Reserves that live at once share the placeholders: the end of an inner
// one leaves 0-2 taken, the end of the last frees them.
TEST(AboveStdioTest, PlaceholdersStayUntilTheLastReserveEnds) {
  const int status = WithStdioClosed([] {
    bool takenAfterInner = false;
    {
      const vakoplatform::StdioReserve outer;
      { const vakoplatform::StdioReserve inner; }
      takenAfterInner = StandardNumbers(true);
    }
    return takenAfterInner && StandardNumbers(false) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// A child of fork() keeps none of the placeholders of its parent's reserve:
// 0-2 are free in it, as they were before the reserve.
TEST(AboveStdioTest, AChildOfForkStartsWithoutPlaceholders) {
  const int status = WithStdioClosed([] {
    const vakoplatform::StdioReserve reserve;
    const int child = testenv::RunForked([] { return StandardNumbers(false) ? 0 : 1; });
    return child == 0 && StandardNumbers(true) ? 0 : child == 0 ? 2 : 1;
  });
  EXPECT_EQ(status, 0) << (status == 1 ? "the child kept its parent's placeholders"
                                       : "the parent lost its placeholders");
}

// Without placeholders (the look at 0-2 fails, or no placeholder can be
// opened) a file opened for writing still lands above the standard
// streams, made exclusively or found, and 0-2 are free again afterwards.
struct NoPlaceholderCase : testenv::NamedRow<NoPlaceholderCase> {
  std::string failing;
  int flags;
};

class NoPlaceholderTest : public ::testing::TestWithParam<NoPlaceholderCase> {};

TEST_P(NoPlaceholderTest, AFileForWritingStillLandsAboveTheStandardStreams) {
  const NoPlaceholderCase& c = GetParam();
  const testenv::TempDir dir;
  const int status = WithStdioClosed([&] {
    const vakoplatform::UniqueFd dirFd =
        vakoplatform::OpenAt(AT_FDCWD, dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    vakoplatform::UniqueFd file;
    long failed = 0;
    {
      const testenv::FailingCalls armed(c.failing);
      file = vakoplatform::OpenAt(dirFd.Get(), "f", c.flags, 0600);
      failed = armed.Failed();
    }
    struct stat st {};
    if (!dirFd.Valid() || !file.Valid() || fstat(file.Get(), &st) != 0 ||
        fstatat(dirFd.Get(), "f", &st, 0) != 0) {
      return kNotOpened;
    }
    if (file.Get() < 3) {
      return kOnAStandardStream;
    }
    if (!StandardNumbers(false)) {
      return kReserveKept;
    }
    return failed > 0 ? kFine : kNoCallFailed;
  });
  EXPECT_EQ(status, kFine) << StdioFaultText(status);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, NoPlaceholderTest,
    ::testing::Values(NoPlaceholderCase{"NoLookAtTheStandardStreams",
                                        testenv::FailRule("poll", EIO),
                                        O_WRONLY | O_CREAT | O_EXCL},
                      NoPlaceholderCase{"NoPlaceholderOpens", testenv::FailRule("open", EMFILE),
                                        O_WRONLY | O_CREAT | O_EXCL},
                      NoPlaceholderCase{"NoLookForAFileFoundOrMade", testenv::FailRule("poll", EIO),
                                        O_WRONLY | O_CREAT}),
    testenv::RowName());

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

  // An interrupted close is no failure: Linux has let the descriptor go
  // all the same, as the failing call does.
  const int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(spare, 0);
  vakoplatform::UniqueFd interrupted(spare);
  int result = -1;
  long failed = 0;
  {
    const testenv::FailingCalls armed(testenv::FailRule("close", EINTR, 1));
    result = interrupted.Close();
    failed = armed.Failed();
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(interrupted.Valid());
  EXPECT_EQ(fcntl(spare, F_GETFD), -1) << "the descriptor was kept";
}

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
    // The child has its own copy of the write end. Left open, it would keep read from ever
    // reporting the end of the data, and the parent would hang in waitpid.
    writeEnd.Reset();
    char buffer[4096];
    std::size_t total = 0;
    for (ssize_t n; (n = read(readEnd.Get(), buffer, sizeof buffer)) > 0;) {
      total += static_cast<std::size_t>(n);
    }
    // _exit skips the exit handlers and the flushing of buffers inherited from the test program,
    // which belong to the parent.
    _exit(total == data.size() ? 0 : 1);
  }
  // With the parent's copy closed, the child is the only reader: if it dies, the write fails
  // instead of blocking for good on a full pipe.
  readEnd.Reset();
  EXPECT_EQ(vakoplatform::WriteAll(writeEnd.Get(), data), 0);
  // Closing the last write end is what ends the child's read loop, so it must come before waitpid.
  writeEnd.Reset();
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got a short count";
}

TEST(WriteAllTest, ReturnsTheErrnoThatStoppedIt) {
  // Writing to a descriptor opened for reading fails at once with EBADF, whatever the device
  // behind it.
  const vakoplatform::UniqueFd readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(readOnly.Valid());
  EXPECT_EQ(vakoplatform::WriteAll(readOnly.Get(), std::string("x")), EBADF);
  const vakoplatform::UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  // /dev/full fails every write with ENOSPC but is not present on every system, so the check
  // applies only where it opens.
  if (full.Valid()) {
    EXPECT_EQ(vakoplatform::WriteAll(full.Get(), std::string("x")), ENOSPC);
  }
}

TEST(RetryOnEintrTest, RetriesInterruptedCallsOnlyAndKeepsErrno) {
  int calls = 0;
  EXPECT_EQ(vakoplatform::RetryOnEintr([&] {
              ++calls;
              errno = EINTR;
              // Calls 1 and 2 return -1 with EINTR and are repeated; call 3 returns 7. errno is
              // still EINTR then, so the retry must look at the return value first and consult
              // errno only after -1.
              return calls < 3 ? -1 : 7;
            }),
            7);
  EXPECT_EQ(calls, 3);

  // Any other error must come back after a single call, with errno as the call left it.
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
  // The text must be invalid JSON: a successful parse is a test failure and would leave no message
  // to flatten.
  EXPECT_FALSE(reader->parse(text.data(), text.data() + text.size(), &root, &errors));
  return vakoplatform::FlattenJsonErrors(errors);
}

struct FlattenCase : testenv::NamedRow<FlattenCase> {
  const char* messages;
  const char* flat;
};

class FlattenJsonErrorsTest : public ::testing::TestWithParam<FlattenCase> {};

// A line starting with "* " opens a new error, joined to the one before by "; ", while other lines
// are joined by ": ". So "* P\n  A\n* Q\n  B\n" becomes "P: A; Q: B". A star with no text after it
// is kept as text, and input made of blanks alone comes back untouched.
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
  // For two faults in one text the library's exact wording is not pinned down; only the single
  // line and its start are checked. rfind with position 0 matches at the beginning or not at all.
  EXPECT_EQ(two.find('\n'), std::string::npos) << two;
  EXPECT_EQ(two.rfind("Line 1, Column ", 0), 0u) << two;
}

class LockFileTest : public StateFileTest {};

TEST_F(LockFileTest, IsCreatedPrivateAndAnOlderOneMadePrivate) {
  std::string problem;
  // With an empty umask nothing trims the mode on creation, so 0600 must come from the opener
  // itself.
  const mode_t previous = umask(0);
  EXPECT_TRUE(vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "x.lock", problem).Valid())
      << problem;
  umask(previous);
  EXPECT_EQ(ModeOf(Lock()), 0600U);

  // Stands for a lock file left with wider permissions. Opening it again must narrow 0644 to 0600,
  // not refuse it.
  ASSERT_EQ(chmod(Lock().c_str(), 0644), 0);
  EXPECT_TRUE(vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "x.lock", problem).Valid())
      << problem;
  EXPECT_EQ(ModeOf(Lock()), 0600U);
}

// What flock says is what the lock says: an interrupted try is tried
// again, any other failure is the caller's to name, and nothing is held.
struct FlockCase : testenv::NamedRow<FlockCase> {
  std::string failing;  // the rule armed around the lock, "" for none
  bool pathOnly;        // an O_PATH descriptor, which flock refuses
  int error;
};

class ExclusiveFlockTest : public StateFileTest, public ::testing::WithParamInterface<FlockCase> {};

TEST_P(ExclusiveFlockTest, ReportsWhatFlockSaid) {
  const FlockCase& c = GetParam();
  std::string problem;
  const vakoplatform::UniqueFd lockFd =
      vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "x.lock", problem);
  ASSERT_TRUE(lockFd.Valid()) << problem;
  const vakoplatform::UniqueFd pathFd(open(Lock().c_str(), O_PATH | O_CLOEXEC));
  int error = -1;
  std::optional<vakoplatform::ExclusiveFlock> lock;
  {
    const testenv::FailingCalls armed(c.failing);
    lock.emplace(c.pathOnly ? pathFd.Get() : lockFd.Get(), std::chrono::seconds(5), error);
    EXPECT_EQ(armed.Failed() > 0, !c.failing.empty());
  }
  EXPECT_EQ(error, c.error);
  const vakoplatform::UniqueFd other(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB) == 0, c.error != 0) << "held: " << (c.error == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ExclusiveFlockTest,
    ::testing::Values(
        FlockCase{"InterruptedTryIsTriedAgain", testenv::FailRule("flock", EINTR, 1), false, 0},
        FlockCase{"FailureIsReported", testenv::FailRule("flock", EIO, 1), false, EIO},
        FlockCase{"DescriptorWithoutAccess", "", true, EBADF}),
    testenv::RowName());

// A lock whose file cannot be looked at by its name is not taken: the look
// fails the lock with its errno, and a name that seems gone at every look
// is opened again only until the bound passes. Neither ends held.
TEST_F(LockFileTest, ANameThatCannotBeLookedAtGivesNoLock) {
  const std::string why = WhyItCannotFail("fstatat");
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    int failing;
    int error;
  } cases[] = {{EIO, EIO}, {ENOENT, ETIMEDOUT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.failing));
    std::string problem;
    vakoplatform::NamedLockFile lock;
    ASSERT_TRUE(lock.Open(dirFd_.Get(), "x.lock", problem)) << problem;
    int error = 0;
    {
      const testenv::FailingCalls armed(testenv::FailRule("fstatat", c.failing));
      error = lock.Lock(std::chrono::milliseconds(100), problem);
    }
    EXPECT_EQ(error, c.error) << problem;
    const vakoplatform::UniqueFd other(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "the lock was kept";
  }
}

// Threads of one process that lock one file take turns at its gate: a
// wait there is bounded as well, and ends with the lock once it is let go.
TEST_F(LockFileTest, WaitIsBoundedWithinTheProcessToo) {
  std::string problem;
  vakoplatform::NamedLockFile holder;
  vakoplatform::NamedLockFile waiter;
  ASSERT_TRUE(holder.Open(dirFd_.Get(), "x.lock", problem)) << problem;
  ASSERT_TRUE(waiter.Open(dirFd_.Get(), "x.lock", problem)) << problem;
  ASSERT_EQ(holder.Lock(std::chrono::seconds(5), problem), 0) << problem;

  constexpr std::chrono::milliseconds kBound(200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter.Lock(kBound, problem), ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBound);
  const vakoplatform::UniqueFd other(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "the holder's lock was let go";

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.Unlock();
  });
  EXPECT_EQ(waiter.Lock(std::chrono::seconds(60), problem), 0) << problem;
  release.join();
  waiter.Unlock();
}

// A child of fork() does not inherit a gate that its parent holds closed:
// once the lock its parent held is let go in the child, it takes it.
TEST_F(LockFileTest, AChildOfForkStartsWithEveryGateOpen) {
  std::string problem;
  vakoplatform::NamedLockFile parents;
  ASSERT_TRUE(parents.Open(dirFd_.Get(), "x.lock", problem)) << problem;
  ASSERT_EQ(parents.Lock(std::chrono::seconds(5), problem), 0) << problem;
  struct stat lock {};
  ASSERT_EQ(stat(Lock().c_str(), &lock), 0);
  const int dirFd = dirFd_.Get();
  const int status = testenv::RunForked([&] {
    // The parent's open file description is this child's too: unlocked
    // here, the file is free, and only a gate left closed could stop us.
    for (int fd = 3; fd < 1024; ++fd) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && st.st_dev == lock.st_dev && st.st_ino == lock.st_ino) {
        flock(fd, LOCK_UN);
      }
    }
    std::string why;
    vakoplatform::NamedLockFile childs;
    if (!childs.Open(dirFd, "x.lock", why)) {
      return 2;
    }
    return childs.Lock(std::chrono::seconds(2), why) == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << (status == 1 ? "the child waited on its parent's gate" : "not opened");
}

// A directory on another file system than `path`'s, made for the test, or
// nothing when there is none to be had.
std::unique_ptr<testenv::TempDir> DirElsewhere(const std::string& path) {
  struct stat here {};
  if (stat(path.c_str(), &here) != 0) {
    return nullptr;
  }
  for (const char* base : {"/dev/shm", "/run", "/dev"}) {
    struct stat there {};
    if (stat(base, &there) == 0 && there.st_dev != here.st_dev && access(base, W_OK) == 0) {
      return std::make_unique<testenv::TempDir>(base);
    }
  }
  return nullptr;
}

// A lock file whose name comes to lead to a file of another file system (a
// mount over it) was replaced: the one locked is let go, and the file now
// at the name is locked instead. In a child with a mount namespace of its
// own, so that the mount is seen nowhere else.
TEST_F(LockFileTest, ALockFileMountedOverIsLetGoForTheOneAtItsName) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a file over the lock file";
  }
  const std::unique_ptr<testenv::TempDir> elsewhere = DirElsewhere(dir_);
  if (!elsewhere) {
    GTEST_SKIP() << "no other file system to mount a file from beside " << dir_;
  }
  const std::string over = elsewhere->Path() + "/over.lock";
  PlantFile(over, 0600);
  // What the child says; a failed mount says kMountFailed + its errno.
  enum {
    kLockMoved,
    kLockFailed,
    kLockNotOpened,
    kLockLeftUnder,
    kRootNoMountPoint,  // making the mounts private: "/" is no mount point
    kMountFailed = 64
  };
  const std::string path = Lock();
  const int status = testenv::RunForked([&] {
    // Neither change of a mount reads its type (nor a source, to make the
    // mounts private), but valgrind checks each string all the same.
    if (unshare(CLONE_NEWNS) != 0) {
      return kMountFailed + errno;
    }
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
      return errno == EINVAL ? static_cast<int>(kRootNoMountPoint) : kMountFailed + errno;
    }
    // Opened in the new namespace: one opened before sees none of its mounts.
    const vakoplatform::UniqueFd dirFd(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string why;
    vakoplatform::NamedLockFile lock;
    if (!lock.Open(dirFd.Get(), "x.lock", why)) {
      return static_cast<int>(kLockNotOpened);
    }
    const vakoplatform::UniqueFd before(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (mount(over.c_str(), path.c_str(), "none", MS_BIND, nullptr) != 0) {
      return kMountFailed + errno;
    }
    if (lock.Lock(std::chrono::seconds(5), why) != 0) {
      return static_cast<int>(kLockFailed);
    }
    const vakoplatform::UniqueFd now(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const bool nowHeld = flock(now.Get(), LOCK_EX | LOCK_NB) != 0;
    const bool beforeFree = flock(before.Get(), LOCK_EX | LOCK_NB) == 0;
    return static_cast<int>(nowHeld && beforeFree ? kLockMoved : kLockLeftUnder);
  });
  if (status == kRootNoMountPoint) {
    GTEST_SKIP() << "the root directory is no mount point here (a chroot), so the test's "
                    "mounts could not be kept from the rest of the system";
  }
  if (status == kMountFailed + EPERM) {
    GTEST_SKIP() << "not allowed to mount in a mount namespace of its own here (no "
                    "CAP_SYS_ADMIN)";
  }
  ASSERT_FALSE(status >= kMountFailed) << "mount: " << std::strerror(status - kMountFailed);
  EXPECT_EQ(status, kLockMoved) << (status == kLockLeftUnder
                                        ? "the lock stayed on the file under the mount"
                                        : "the lock file was not opened or locked");
}

// Another open file description holds the lock, as another process would.
TEST_F(LockFileTest, WaitIsBoundedAndEndsWhenTheHolderLetsGo) {
  std::string problem;
  const vakoplatform::UniqueFd ours =
      vakoplatform::OpenPrivateLockFile(dirFd_.Get(), "x.lock", problem);
  ASSERT_TRUE(ours.Valid()) << problem;
  // flock belongs to the open file description, so a second open of the same file conflicts with
  // `ours` even within one process. Read access is enough to take the lock.
  vakoplatform::UniqueFd holder(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(holder.Get(), LOCK_EX), 0);

  constexpr std::chrono::milliseconds kBound(200);
  // Starts at a value that is neither expected result, so the guard has to write the outcome
  // itself.
  int error = -1;
  const auto start = std::chrono::steady_clock::now();
  { const vakoplatform::ExclusiveFlock lock(ours.Get(), kBound, error); }
  EXPECT_EQ(error, ETIMEDOUT);
  // Only the lower bound is checked, on a clock that cannot be set back; an upper one would depend
  // on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBound);

  // Let go well within a long bound: the waiter gets the lock, and holds it
  // until its end.
  std::thread release([&] {
    // The pause makes it likely that the main thread is already waiting when the lock is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.Reset();
  });
  {
    const vakoplatform::ExclusiveFlock lock(ours.Get(), std::chrono::seconds(60), error);
    // The thread changes `holder` and must be joined before the test leaves; by now it has closed
    // that descriptor, since the lock could not have been gained otherwise.
    release.join();
    // The variable still held ETIMEDOUT from the first wait, so 0 shows that success is reported
    // too.
    EXPECT_EQ(error, 0);
    const vakoplatform::UniqueFd other(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_NE(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "not held";
  }
  // `ours` is still open here, so the lock can only have been freed by the guard's end and not by
  // closing the file.
  const vakoplatform::UniqueFd other(open(Lock().c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "not released";
}

}  // namespace
