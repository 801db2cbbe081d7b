// Tests of the program launch of libvakocore: real programs (/bin/sh, /bin/true)
// are started and what they observe about themselves is checked.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "vakocore/vlibc_exec.h"

#include "testenv/failing_calls.h"
#include "testenv/forked_child.h"
#include "testenv/named_row.h"
#include "testenv/temp_dir.h"
#include "testenv/test_env.h"

#if defined(__SANITIZE_THREAD__)
#define VAKO_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VAKO_TEST_TSAN 1
#endif
#endif

namespace {

// What makes a vfork a plain fork in this build, for the skips to name it.
#if defined(VAKO_TEST_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(VAKO_TEST_EMULATED)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

using testenv::ReadFile;
using testenv::StartsWith;

namespace fs = std::filesystem;

// Whether this process runs under valgrind, whose preloaded library says so.
bool UnderValgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Whether valgrind runs the programs this process launches as well (its
// --trace-children), where they see valgrind's view, not the launcher's.
// Without it valgrind takes its preload out of a launched program's
// environment, and the program runs natively.
bool ValgrindTracesLaunchedPrograms() {
  static const bool traced =
      UnderValgrind() &&
      VLIBCExecl("/bin/sh", 0, "-c", "case \"$LD_PRELOAD\" in *vgpreload*) exit 0;; esac; exit 1",
                 static_cast<const char*>(nullptr)) == 0;
  return traced;
}

// Why a case that watches the launched program from inside it cannot be
// judged under valgrind.
constexpr const char* kValgrindTracesTheProgram =
    "under valgrind, which traces the launched program, that program sees valgrind's command "
    "line, descriptors and exit status, not what the launcher gave it";

// Whether a vfork child here runs in the caller's memory, as a real vfork
// does and an emulator's (which makes it a plain fork) does not.
bool VforkSharesMemory() {
  static volatile int seen = 0;
  seen = 0;
  const pid_t pid = vfork();
  if (pid == 0) {
    seen = 1;
    _exit(0);
  }
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return seen == 1;
}

// Whether posix_spawn here reports a failed exec, as the launcher asks it:
// where it does not, the launcher forks and hears of the exec through a pipe.
bool SpawnReportsExecErrors() {
  pid_t pid = -1;
  char empty[] = "";
  char* const argv[] = {empty, nullptr};
  if (posix_spawn(&pid, empty, nullptr, nullptr, argv, environ) != 0) {
    return true;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return false;
}

// Who makes a vfork a plain fork here, for a skip to say: ThreadSanitizer's
// interceptor, valgrind, or the emulator of a cross build.
std::string WhoMakesVforkAFork() {
  if (kThreadSanitizer) {
    return "ThreadSanitizer's vfork interceptor";
  }
  if (UnderValgrind()) {
    return "valgrind";
  }
  if (kEmulated) {
    return "the emulator the cross build's tests run under";
  }
  return "something unknown on this machine";
}

constexpr char kSh[] = "/bin/sh";

// Waits generously for a file the program writes after the launch returned.
bool WaitForFile(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

// Launches /bin/sh -c SCRIPT sh ARGS... through VLIBCExecv.
int RunShell(int flags, const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<const char*> argv = {"-c", script.c_str(), "sh"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  argv.push_back(nullptr);
  return VLIBCExecv(kSh, flags, argv.data());
}

// Gives descriptors 0..2 of the test process to `replacement` (closes them
// when it is -1) for the lifetime of the object.
class StandardStreamsSwap {
 public:
  explicit StandardStreamsSwap(int replacement) {
    for (int fd = 0; fd < 3; ++fd) {
      saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      if (replacement >= 0) {
        dup2(replacement, fd);
      } else {
        close(fd);
      }
    }
  }
  ~StandardStreamsSwap() {
    for (int fd = 0; fd < 3; ++fd) {
      if (saved_[fd] >= 0) {
        dup2(saved_[fd], fd);
        close(saved_[fd]);
      } else {
        close(fd);
      }
    }
  }
  StandardStreamsSwap(const StandardStreamsSwap&) = delete;
  StandardStreamsSwap& operator=(const StandardStreamsSwap&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

class VlibcExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("VAKO_ROOT");
    hadRoot_ = root != nullptr;
    if (hadRoot_) {
      savedRoot_ = root;
    }
    unsetenv("VAKO_ROOT");
  }
  void TearDown() override {
    if (hadRoot_) {
      setenv("VAKO_ROOT", savedRoot_.c_str(), 1);
    } else {
      unsetenv("VAKO_ROOT");
    }
  }

  testenv::TempDir temp_;
  const fs::path dir_ = temp_.Path();

 private:
  bool hadRoot_ = false;
  std::string savedRoot_;
};

// --- Exit status --------------------------------------------------------

struct StatusCase : testenv::NamedRow<StatusCase> {
  const char* script;
  int expected;
};

class VlibcExitStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(VlibcExitStatusTest, WaitingLaunchReturnsTheProgramsStatus) {
  const StatusCase& c = GetParam();
  EXPECT_EQ(VLIBCExecl(kSh, 0, "-c", c.script, static_cast<const char*>(nullptr)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, VlibcExitStatusTest,
    ::testing::Values(StatusCase{"Success", "exit 0", 0}, StatusCase{"ExitSeven", "exit 7", 7},
                      StatusCase{"ExitMax", "exit 255", 255},
                      StatusCase{"KilledByTerm", "kill -TERM $$", 128 + SIGTERM},
                      StatusCase{"KilledByKill", "kill -KILL $$", 128 + SIGKILL}),
    testenv::RowName());

TEST_F(VlibcExecTest, ProgramInheritsTheEnvironment) {
  setenv("VLIBC_TEST_STATUS", "42", 1);
  EXPECT_EQ(RunShell(0, "exit \"$VLIBC_TEST_STATUS\""), 42);
  unsetenv("VLIBC_TEST_STATUS");
}

TEST_F(VlibcExecTest, ConcurrentCallersEachGetTheirOwnStatus) {
  constexpr int kThreads = 8;
  std::vector<int> results(kThreads, -2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &results] {
      results[static_cast<std::size_t>(i)] =
          RunShell(0, "sleep 0.1; exit \"$1\"", {std::to_string(10 + i)});
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)], 10 + i) << "thread " << i;
  }
}

// --- Arguments ------------------------------------------------------------

TEST_F(VlibcExecTest, ArgumentsReachTheProgramVerbatimThroughBothEntries) {
  if (ValgrindTracesLaunchedPrograms()) {
    GTEST_SKIP() << kValgrindTracesTheProgram;
  }
  // Not the last command, so the shell cannot exec cat in its own place.
  const std::string script = "cat /proc/$$/cmdline > \"$1\"; exit $?";
  const fs::path outL = dir_ / "cmdline_l";
  const fs::path outV = dir_ / "cmdline_v";
  const std::vector<std::string> tricky = {"two words", "",     "$HOME",  "'q'\"q\"",
                                           "*",         "a\nb", ";exit 3"};

  ASSERT_EQ(VLIBCExecl(kSh, 0, "-c", script.c_str(), "sh", outL.c_str(), tricky[0].c_str(),
                       tricky[1].c_str(), tricky[2].c_str(), tricky[3].c_str(), tricky[4].c_str(),
                       tricky[5].c_str(), tricky[6].c_str(), static_cast<const char*>(nullptr)),
            0);
  std::vector<std::string> args = {outV.string()};
  args.insert(args.end(), tricky.begin(), tricky.end());
  ASSERT_EQ(RunShell(0, script, args), 0);

  std::vector<std::string> expectedL = {kSh, "-c", script, "sh", outL.string()};
  expectedL.insert(expectedL.end(), tricky.begin(), tricky.end());
  std::vector<std::string> expectedV = expectedL;
  expectedV[4] = outV.string();
  EXPECT_EQ(SplitNul(ReadFile(outL)), expectedL);
  EXPECT_EQ(SplitNul(ReadFile(outV)), expectedV);
}

// 4^5 = 1024 copies of one argument, for the argument limit of VLIBCExecl.
#define VLIBC_TEST_X4(a) a, a, a, a
#define VLIBC_TEST_X1024(a) \
  VLIBC_TEST_X4(VLIBC_TEST_X4(VLIBC_TEST_X4(VLIBC_TEST_X4(VLIBC_TEST_X4(a)))))

TEST_F(VlibcExecTest, ArgumentCountIsLimitedTo1024) {
  EXPECT_EQ(VLIBCExecl("/bin/true", 0, VLIBC_TEST_X1024("x"), static_cast<const char*>(nullptr)),
            0);
  errno = 0;
  EXPECT_EQ(
      VLIBCExecl("/bin/true", 0, VLIBC_TEST_X1024("x"), "x", static_cast<const char*>(nullptr)),
      -1);
  EXPECT_EQ(errno, EINVAL);

  std::vector<const char*> args(1024, "x");
  args.push_back(nullptr);
  EXPECT_EQ(VLIBCExecv("/bin/true", 0, args.data()), 0);
  args.back() = "x";
  args.push_back(nullptr);
  errno = 0;
  EXPECT_EQ(VLIBCExecv("/bin/true", 0, args.data()), -1);
  EXPECT_EQ(errno, EINVAL);

  errno = 0;
  EXPECT_EQ(VLIBCExecv("/bin/true", 0, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// --- Refused requests -----------------------------------------------------

struct InvalidCase : testenv::NamedRow<InvalidCase> {
  const char* path;
  int flags;
};

class VlibcInvalidRequestTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(VlibcInvalidRequestTest, IsRefusedWithEinvalByBothEntries) {
  const InvalidCase& c = GetParam();
  errno = 0;
  EXPECT_EQ(VLIBCExecl(c.path, c.flags, static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(errno, EINVAL);
  const char* const noArgs[] = {nullptr};
  errno = 0;
  EXPECT_EQ(VLIBCExecv(c.path, c.flags, noArgs), -1);
  EXPECT_EQ(errno, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, VlibcInvalidRequestTest,
    ::testing::Values(InvalidCase{"NullPath", nullptr, 0}, InvalidCase{"EmptyPath", "", 0},
                      InvalidCase{"RelativePath", "bin/true", 0},
                      InvalidCase{"DotRelativePath", "./true", 0},
                      InvalidCase{"ReservedBit04", "/bin/true", 0x04},
                      InvalidCase{"ReservedBit40", "/bin/true", 0x40},
                      InvalidCase{"BitAboveTheKnownOnes", "/bin/true", 0x100},
                      InvalidCase{"DetachedPlusReserved", "/bin/true", VLIBC_EXEC_DETACHED | 0x04},
                      InvalidCase{"NegativeFlags", "/bin/true", -1}),
    testenv::RowName());

// --- Exec failures --------------------------------------------------------

struct ExecErrorCase : testenv::NamedRow<ExecErrorCase> {
  const char* path;  // relative ones are taken below the test directory
  int expectedErrno;
};

class VlibcExecErrorTest : public VlibcExecTest,
                           public ::testing::WithParamInterface<std::tuple<ExecErrorCase, int>> {
 protected:
  void SetUp() override {
    VlibcExecTest::SetUp();
    std::ofstream(dir_ / "not_executable") << "#!/bin/sh\nexit 0\n";
    std::ofstream(dir_ / "unknown_format") << "\x01\x02\x03 neither a script nor a binary\n";
    fs::permissions(dir_ / "not_executable", fs::perms(0644));
    fs::permissions(dir_ / "unknown_format", fs::perms(0755));
    fs::create_directory(dir_ / "directory");
  }
};

TEST_P(VlibcExecErrorTest, IsReportedAsMinusOneWithTheExecErrno) {
  const auto& [c, flags] = GetParam();
  const std::string path = c.path[0] == '/' ? std::string(c.path) : (dir_ / c.path).string();
  errno = 0;
  EXPECT_EQ(VLIBCExecl(path.c_str(), flags, "arg", static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(errno, c.expectedErrno) << std::strerror(errno);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VlibcExecErrorTest,
    ::testing::Combine(
        ::testing::Values(ExecErrorCase{"MissingProgram", "/nonexistent/vako-test-program", ENOENT},
                          ExecErrorCase{"NotExecutable", "not_executable", EACCES},
                          ExecErrorCase{"Directory", "directory", EACCES},
                          ExecErrorCase{"UnknownFormat", "unknown_format", ENOEXEC},
                          ExecErrorCase{"PathThroughAFile", "/etc/passwd/program", ENOTDIR}),
        ::testing::Values(0, VLIBC_EXEC_DETACHED)),
    [](const ::testing::TestParamInfo<std::tuple<ExecErrorCase, int>>& row) {
      return std::string(std::get<0>(row.param).name) +
             (std::get<1>(row.param) == 0 ? "Waiting" : "Detached");
    });

// --- No descriptor left -----------------------------------------------------

// A caller at its limit of descriptors: a launch that needs none (a vfork
// that shares the caller's memory) runs the program; the fork-and-pipe way
// cannot make its pipe, or move it off the standard numbers the caller left
// free, and says so with EMFILE. Either way the caller gets back every
// descriptor number it had free, and its closed standard ones stay closed.
TEST_F(VlibcExecTest, CallerWithNoDescriptorLeft) {
  const bool needsAPipe = !SpawnReportsExecErrors();
  // Only 0-2 reach the program, which opens its own libraries under the
  // limit it inherits: the caller holds enough below it to leave room.
  constexpr int kHeld = 16;
  for (const bool closedInAndOut : {false, true}) {
    for (const int flags :
         {static_cast<int>(VLIBC_EXEC_CLOSE_FDS), VLIBC_EXEC_CLOSE_FDS | VLIBC_EXEC_DETACHED}) {
      SCOPED_TRACE(std::string((flags & VLIBC_EXEC_DETACHED) == 0 ? "waiting" : "detached") +
                   (closedInAndOut ? ", standard input and output closed" : ""));
      const int result = testenv::RunForked([flags, needsAPipe, closedInAndOut] {
        while (fcntl(2, F_DUPFD_CLOEXEC, 0) < kHeld) {
        }
        // The launch of these flags made once before, so that what the limit
        // meets is the launch, not the first making of its request.
        if (VLIBCExecl("/bin/true", flags, static_cast<const char*>(nullptr)) != 0) {
          return 10;
        }
        const int lowestFree = fcntl(2, F_DUPFD_CLOEXEC, 3);
        close(lowestFree);
        if (closedInAndOut) {
          close(0);
          close(1);
        }
        rlimit before{};
        getrlimit(RLIMIT_NOFILE, &before);
        const rlimit full{static_cast<rlim_t>(lowestFree), before.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &full) != 0) {
          return 10;
        }
        errno = 0;
        const int status = VLIBCExecl("/bin/true", flags, static_cast<const char*>(nullptr));
        const int error = errno;
        setrlimit(RLIMIT_NOFILE, &before);
        if (fcntl(2, F_DUPFD_CLOEXEC, 3) != lowestFree ||
            (closedInAndOut && (fcntl(0, F_GETFD) != -1 || fcntl(1, F_GETFD) != -1))) {
          return 11;
        }
        if (needsAPipe) {
          return status == -1 && error == EMFILE ? 0 : 12;
        }
        return status == 0 ? 0 : 13;
      });
      EXPECT_EQ(result, 0) << "10: not set up, 11: a descriptor left open, 12: not EMFILE from "
                              "the fork-and-pipe way, 13: the program did not run";
    }
  }
}

// A caller that may start no more processes (its user at RLIMIT_NPROC):
// both ways of launching say so with EAGAIN, and nothing is left to reap.
// The limit binds every user but root, so root plays another user for the
// launch, and takes its own identity back to end as it began.
TEST_F(VlibcExecTest, CallerThatMayStartNoProcess) {
  for (const int flags : {0, static_cast<int>(VLIBC_EXEC_DETACHED)}) {
    SCOPED_TRACE(flags == 0 ? "waiting" : "detached");
    const int result = testenv::RunForked([flags] {
      // Launched once before, so that the limit meets the launch, not the
      // first-call look at how this machine's posix_spawn behaves.
      if (VLIBCExecl("/bin/true", flags, static_cast<const char*>(nullptr)) != 0) {
        return 10;
      }
      const bool root = geteuid() == 0;
      const rlimit none{0, 0};
      if ((root && setresuid(testenv::kNobody, testenv::kNobody, 0) != 0) ||
          setrlimit(RLIMIT_NPROC, &none) != 0) {
        return 10;
      }
      errno = 0;
      const int status = VLIBCExecl("/bin/true", flags, static_cast<const char*>(nullptr));
      const int error = errno;
      const bool noChild = waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
      if (root && setresuid(0, 0, 0) != 0) {
        return 10;
      }
      if (status != -1 || error != EAGAIN) {
        return 11;
      }
      return noChild ? 0 : 12;
    });
    EXPECT_EQ(result, 0) << "10: not set up, 11: not -1 with EAGAIN, 12: a child left";
  }
}

// --- A step that fails ----------------------------------------------------

// Every descriptor this process has open, as one line.
std::string OpenDescriptors() {
  std::set<int> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    open.insert(std::stoi(entry.path().filename().string()));
  }
  std::string list;
  for (const int fd : open) {
    list += " " + std::to_string(fd);
  }
  return list;
}

// The size of this process's address space, in KiB.
long AddressSpaceKib() {
  std::istringstream status(ReadFile("/proc/self/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (StartsWith(line, "VmSize:")) {
      return std::stol(line.substr(7));
    }
  }
  return -1;
}

// The notifier's usual launch (every stream on /dev/null, no other
// descriptor, a session of the program's own), but waiting for the program.
constexpr int kQuietWaiting = VLIBC_EXEC_DETACHED & ~VLIBC_EXEC_NOWAIT;
// A process prepares the request of a set of flags once, at its first
// launch with them: a launch no other test of this program makes (the
// notifier's, but keeping the caller's standard input) is prepared afresh
// in each new process of a sweep, however the tests before it launched.
constexpr int kFirstOfItsKind = VLIBC_EXEC_DETACHED & ~VLIBC_EXEC_STDIN_NULL;
constexpr int kFirstOfItsKindWaiting = kFirstOfItsKind & ~VLIBC_EXEC_NOWAIT;

struct FailedStepCase : testenv::NamedRow<FailedStepCase> {
  const char* call;
  int error;
  int flags;
  bool forkWayOnly;  // made only where the launcher forks and executes itself
  bool stdinClosed;  // the caller runs with its standard input closed
};

class VlibcFailedStepTest : public VlibcExecTest,
                            public ::testing::WithParamInterface<FailedStepCase> {};

// Each call of the row's kind that a launch makes is failed in turn, in a
// new process each time (a launch prepares what the flags ask once per
// process): the launch either fails with that call's errno, running
// nothing, or, once past the last such call, runs the program. Either way
// it leaves no descriptor, child or mapping behind.
TEST_P(VlibcFailedStepTest, IsReportedWithItsErrnoAndLeavesNothingBehind) {
  const FailedStepCase& c = GetParam();
  if (c.forkWayOnly && SpawnReportsExecErrors()) {
    GTEST_SKIP() << "posix_spawn reports a failed exec here, so the launcher leaves " << c.call
                 << " to the C library's own code inside posix_spawn, out of this test's reach";
  }
  const bool detached = (c.flags & VLIBC_EXEC_NOWAIT) != 0;
  // A leaked mapping of a detached launch is a page and a stack: each launch
  // is made a few times, so that what they leave stands out from the heap's
  // own growth.
  const int launches = detached ? 8 : 1;
  constexpr long kLeakKib = 1024;
  constexpr long kMostSteps = 32;
  long failedSteps = 0;
  for (long step = 0; step < kMostSteps; ++step) {
    SCOPED_TRACE(std::string(c.call) + " call " + std::to_string(step) + " failing");
    const fs::path ran = dir_ / ("ran" + std::to_string(step));
    const int result = testenv::RunForked([&] {
      if (c.stdinClosed) {
        close(0);
      }
      const std::string descriptors = OpenDescriptors();
      const long space = AddressSpaceKib();
      int outcome = -1;  // 0: the program ran, 1: the launch failed
      for (int i = 0; i < launches; ++i) {
        int status = 0;
        int error = 0;
        long failed = 0;
        {
          const testenv::FailingCalls failing(testenv::FailRule(c.call, c.error, 1, step));
          errno = 0;
          status = RunShell(c.flags, "echo ran > \"$1\"", {ran.string()});
          error = errno;
          failed = failing.Failed();
        }
        int now = 1;
        if (status == -1) {
          if (error != c.error) {
            return 20;
          }
          if (fs::exists(ran)) {
            return 21;
          }
        } else {
          if (status != 0 || !(detached ? WaitForFile(ran) : fs::exists(ran))) {
            return 22;
          }
          if (failed > 0) {
            return 23;
          }
          fs::remove(ran);
          now = 0;
        }
        if (outcome >= 0 && now != outcome) {
          return 24;
        }
        outcome = now;
      }
      if (OpenDescriptors() != descriptors) {
        return 30;
      }
      if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) {
        return 31;
      }
      if (AddressSpaceKib() - space >= kLeakKib) {
        return 32;
      }
      return outcome;
    });
    if (result == 0) {
      break;
    }
    ASSERT_EQ(result, 1) << "20: -1 with another errno, 21: the program ran although the "
                            "launch failed, 22: the program did not run, 23: a failed call went "
                            "unreported, 24: the same launch ended two ways, 30: a descriptor "
                            "left open, 31: a child left, 32: a mapping left";
    ++failedSteps;
    ASSERT_LT(step + 1, kMostSteps) << "the launch still fails past its last " << c.call;
  }
  EXPECT_GT(failedSteps, 0) << "no launch met a failing " << c.call;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, VlibcFailedStepTest,
    ::testing::Values(
        FailedStepCase{"SpawnAttributes", "posix_spawnattr_init", ENOMEM, kFirstOfItsKindWaiting,
                       false, false},
        FailedStepCase{"FileActions", "posix_spawn_file_actions_init", ENOMEM,
                       kFirstOfItsKindWaiting, false, false},
        FailedStepCase{"OpenAction", "posix_spawn_file_actions_addopen", ENOMEM,
                       kFirstOfItsKindWaiting, false, false},
        FailedStepCase{"Dup2Actions", "posix_spawn_file_actions_adddup2", ENOMEM,
                       kFirstOfItsKindWaiting, false, false},
        FailedStepCase{"CloseFromAction", "posix_spawn_file_actions_addclosefrom_np", ENOMEM,
                       kFirstOfItsKind, false, false},
        FailedStepCase{"ReportPage", "mmap", ENOMEM, VLIBC_EXEC_DETACHED, false, false},
        FailedStepCase{"ReportPipe", "pipe2", EMFILE, kQuietWaiting, true, false},
        FailedStepCase{"IntermediatesReportPipe", "pipe2", ENFILE, VLIBC_EXEC_DETACHED, true,
                       false},
        FailedStepCase{"Session", "setsid", EPERM, kQuietWaiting, true, false},
        FailedStepCase{"DevNull", "open", ENFILE, VLIBC_EXEC_DETACHED, true, false},
        FailedStepCase{"StreamCopies", "dup2", EBUSY, kFirstOfItsKindWaiting, true, true}),
    testenv::RowName());

// --- errno ----------------------------------------------------------------

TEST_F(VlibcExecTest, ErrnoIsKeptOnSuccess) {
  errno = EDOM;
  EXPECT_EQ(VLIBCExecl("/bin/true", 0, static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(errno, EDOM);
  errno = EDOM;
  EXPECT_EQ(VLIBCExecl("/bin/false", 0, static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(errno, EDOM);
  errno = ERANGE;
  EXPECT_EQ(VLIBCExecl("/bin/true", VLIBC_EXEC_DETACHED, static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(errno, ERANGE);
  const char* const noArgs[] = {nullptr};
  errno = EILSEQ;
  EXPECT_EQ(VLIBCExecv("/bin/true", VLIBC_EXEC_CLOSE_FDS, noArgs), 0);
  EXPECT_EQ(errno, EILSEQ);
}

// A caller that lets the kernel reap its children cannot learn an exit
// status, but a detached launch still succeeds and leaves errno alone.
TEST_F(VlibcExecTest, CallerIgnoringSigchld) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  errno = EDOM;
  const int detached =
      VLIBCExecl("/bin/true", VLIBC_EXEC_DETACHED, static_cast<const char*>(nullptr));
  const int detachedErrno = errno;
  const int missing =
      VLIBCExecl("/nonexistent/program", VLIBC_EXEC_DETACHED, static_cast<const char*>(nullptr));
  const int missingErrno = errno;
  const int waiting = VLIBCExecl("/bin/true", 0, static_cast<const char*>(nullptr));
  const int waitingErrno = errno;
  sigaction(SIGCHLD, &previous, nullptr);

  EXPECT_EQ(detached, 0);
  EXPECT_EQ(detachedErrno, EDOM);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(missingErrno, ENOENT);
  EXPECT_EQ(waiting, -1);
  EXPECT_EQ(waitingErrno, ECHILD);
}

// --- Detached launch ------------------------------------------------------

TEST_F(VlibcExecTest, NowaitReturnsAtOnceAndLeavesNoChildToReap) {
  const fs::path go = dir_ / "go";
  const fs::path marker = dir_ / "marker";
  // The program outlives the call: it goes on only once the test says so,
  // and gives up after a minute so a broken launch cannot hang the test.
  const std::string script =
      "i=0; while [ ! -e \"$1\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "set -- \"$2\" $(cat /proc/$$/stat)\n"
      "printf '%s %s\\n' \"$5\" \"$7\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
  ASSERT_EQ(RunShell(VLIBC_EXEC_DETACHED, script, {go.string(), marker.string()}), 0);

  // The program is still waiting here, so were it our child, waitpid would
  // find it.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(fs::exists(marker));

  std::ofstream(go).put('\n');
  ASSERT_TRUE(WaitForFile(marker));
  std::istringstream fields(ReadFile(marker));
  long parent = 0;
  long session = 0;
  fields >> parent >> session;
  EXPECT_NE(parent, static_cast<long>(getpid())) << "the program was not reparented";
  EXPECT_NE(session, static_cast<long>(getsid(0))) << "the program shares our session";
}

// The system calls only a detached launch's intermediate process makes: it
// creates the program (clone3, where posix_spawn reports a failed exec) or
// its report pipe (pipe2, where the launcher forks and executes itself).
// A filter that kills whichever process makes one kills the intermediate
// before it can tell whether the program runs.
#if defined(__x86_64__)
constexpr std::uint32_t kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kSeccompArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t kSeccompArch = AUDIT_ARCH_ARM;
#else
constexpr std::uint32_t kSeccompArch = 0;  // a target of none of those
#endif

bool KillWhoeverStartsTheProgram() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pipe2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// An intermediate process killed before it reported (by the OOM killer, or
// an administrator's kill of the process group) leaves the caller unable
// to say whether the program runs: EIO, with nothing left to reap.
TEST_F(VlibcExecTest, DetachedLaunchWhoseIntermediateIsKilledSaysEio) {
  if (kSeccompArch == 0) {
    GTEST_SKIP() << "no seccomp architecture is known here for the filter to name";
  }
  const fs::path ran = dir_ / "ran";
  const int result = testenv::RunForked([&ran] {
    // The request made, and what this machine's posix_spawn does asked,
    // before the filter.
    if (VLIBCExecl("/bin/true", VLIBC_EXEC_DETACHED, static_cast<const char*>(nullptr)) != 0) {
      return 10;
    }
    if (!KillWhoeverStartsTheProgram()) {
      return 11;
    }
    errno = 0;
    const int status = RunShell(VLIBC_EXEC_DETACHED, "echo ran > \"$1\"", {ran.string()});
    const int error = errno;
    if (status != -1 || error != EIO) {
      return 12;
    }
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 13;
  });
  if (result == 11) {
    GTEST_SKIP() << "this machine refuses a seccomp filter (qemu-user does, to keep the system "
                    "calls it makes for the program it runs)";
  }
  EXPECT_EQ(result, 0) << "10: not set up, 12: not -1 with EIO, 13: a child left";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(ran)) << "the program ran";
}

// A caller that is a child subreaper (or init) is where orphans below it go,
// the detached programs it launches included: they become its children, for
// it to reap as it reaps every orphan. The launch leaves nothing else behind.
TEST_F(VlibcExecTest, SubreaperCallerAdoptsItsDetachedPrograms) {
  const int result = testenv::RunForked([] {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      return 10;
    }
    const std::set<int> expected = {3, 4, 5};
    for (const int status : expected) {
      const std::string script = "exit " + std::to_string(status);
      if (VLIBCExecl(kSh, VLIBC_EXEC_DETACHED, "-c", script.c_str(),
                     static_cast<const char*>(nullptr)) != 0) {
        return 11;
      }
    }
    // Only the programs remain to be reaped: their statuses, none of the
    // intermediate processes' 0.
    alarm(30);
    std::set<int> reaped;
    int status = 0;
    while (waitpid(-1, &status, 0) > 0) {
      reaped.insert(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return errno == ECHILD && reaped == expected ? 0 : 12;
  });
  if (result == 10) {
    GTEST_SKIP() << "this machine does not let a process be a child subreaper (an emulator)";
  }
  EXPECT_EQ(result, 0) << "11: launch failed, 12: other children reaped";
}

TEST_F(VlibcExecTest, SetsidGivesTheProgramASessionOfItsOwn) {
  const std::string script =
      "out=$1; set -- $(cat /proc/$$/stat); printf '%s %s\\n' \"$$\" \"$6\" > \"$out\"";
  const fs::path own = dir_ / "own";
  const fs::path shared = dir_ / "shared";
  ASSERT_EQ(RunShell(VLIBC_EXEC_SETSID, script, {own.string()}), 0);
  ASSERT_EQ(RunShell(0, script, {shared.string()}), 0);

  long pid = 0;
  long session = 0;
  std::istringstream(ReadFile(own)) >> pid >> session;
  EXPECT_EQ(session, pid);
  std::istringstream(ReadFile(shared)) >> pid >> session;
  EXPECT_EQ(session, static_cast<long>(getsid(0)));
}

// --- Descriptors ----------------------------------------------------------

// Reports which of the given descriptor numbers are open in the program,
// using builtins only so that the shell opens nothing while it looks.
constexpr char kOpenFdsScript[] =
    "out=$1; shift; open=''\n"
    "for n; do if [ -e /proc/$$/fd/$n ]; then open=\"$open $n\"; fi; done\n"
    "printf '%s' \"$open\" > \"$out\"";

TEST_F(VlibcExecTest, CloseFdsLeavesOnlyTheStandardDescriptors) {
  if (ValgrindTracesLaunchedPrograms()) {
    GTEST_SKIP() << kValgrindTracesTheProgram;
  }
  const int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  ASSERT_EQ(dup2(inherited, 47), 47);
  close(inherited);
  const int closeOnExec = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(closeOnExec, 0);
  ASSERT_EQ(dup2(closeOnExec, 48), 48);
  ASSERT_EQ(fcntl(48, F_SETFD, FD_CLOEXEC), 0);
  close(closeOnExec);

  // Every descriptor number this process might hand on, ours and inherited.
  std::vector<std::string> candidates;
  for (int fd = 3; fd < 64; ++fd) {
    candidates.push_back(std::to_string(fd));
  }
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd >= 64) {
      candidates.push_back(std::to_string(fd));
    }
  }

  const fs::path kept = dir_ / "kept";
  const fs::path closed = dir_ / "closed";
  std::vector<std::string> args = {kept.string()};
  args.insert(args.end(), candidates.begin(), candidates.end());
  ASSERT_EQ(RunShell(0, kOpenFdsScript, args), 0);
  args[0] = closed.string();
  ASSERT_EQ(RunShell(VLIBC_EXEC_CLOSE_FDS, kOpenFdsScript, args), 0);
  close(47);
  close(48);

  const std::string keptList = ReadFile(kept) + " ";
  EXPECT_NE(keptList.find(" 47 "), std::string::npos) << keptList;
  EXPECT_EQ(keptList.find(" 48 "), std::string::npos) << keptList;
  EXPECT_EQ(ReadFile(closed), "");
}

// Tells for descriptors 0, 1 and 2 of the program whether each is closed,
// /dev/null or something else, with builtins only: a pipe or redirection of
// the shell itself would take the lowest free descriptor and blur the answer.
constexpr char kStdStreamsScript[] =
    "out=$1; r=''\n"
    "for n in 0 1 2; do\n"
    "  if [ ! -e /proc/$$/fd/$n ]; then r=\"$r closed\"\n"
    "  elif [ /proc/$$/fd/$n -ef /dev/null ]; then r=\"$r null\"\n"
    "  else r=\"$r other\"; fi\n"
    "done\n"
    "printf '%s' \"$r\" > \"$out\"";

struct StreamCase : testenv::NamedRow<StreamCase> {
  int flags;
  const char* expected;  // what kStdStreamsScript reports
};

class VlibcStandardStreamsTest : public VlibcExecTest,
                                 public ::testing::WithParamInterface<StreamCase> {};

TEST_P(VlibcStandardStreamsTest, OnlyTheRequestedStreamsGoToDevNull) {
  const StreamCase& c = GetParam();
  const fs::path callerStreams = dir_ / "caller_streams";
  const fs::path out = dir_ / "links";
  const int file = open(callerStreams.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  int result = 0;
  {
    const StandardStreamsSwap swap(file);
    result = RunShell(c.flags, kStdStreamsScript, {out.string()});
  }
  close(file);
  ASSERT_EQ(result, 0);

  EXPECT_EQ(ReadFile(out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, VlibcStandardStreamsTest,
    ::testing::Values(StreamCase{"None", 0, " other other other"},
                      StreamCase{"Stdin", VLIBC_EXEC_STDIN_NULL, " null other other"},
                      StreamCase{"Stdout", VLIBC_EXEC_STDOUT_NULL, " other null other"},
                      StreamCase{"Stderr", VLIBC_EXEC_STDERR_NULL, " other other null"},
                      StreamCase{"AllWithCloseFds",
                                 VLIBC_EXEC_STDIN_NULL | VLIBC_EXEC_STDOUT_NULL |
                                     VLIBC_EXEC_STDERR_NULL | VLIBC_EXEC_CLOSE_FDS,
                                 " null null null"}),
    testenv::RowName());

// Which of descriptors 0, 1 and 2 are open in the process $2, looked up from
// the program while the caller waits for it.
constexpr char kCallerStreamsScript[] =
    "out=$1; r=''\n"
    "for n in 0 1 2; do\n"
    "  if [ -e /proc/$2/fd/$n ]; then r=\"$r open\"; else r=\"$r closed\"; fi\n"
    "done\n"
    "printf '%s' \"$r\" > \"$out\"";

// A daemon may run with its standard descriptors closed. Whatever the
// launcher opened would land there, where another thread's writes to
// stdout or reads from stdin would reach it, so it opens nothing.
TEST_F(VlibcExecTest, CallerWithClosedStandardDescriptors) {
  if (ValgrindTracesLaunchedPrograms()) {
    GTEST_SKIP() << kValgrindTracesTheProgram;
  }
  const fs::path stderrOnly = dir_ / "stderr_only";
  const fs::path all = dir_ / "all";
  const fs::path caller = dir_ / "caller";
  int callerStreams = 0;
  int onlyStderr = 0;
  int allStreams = 0;
  int missingWaiting = 0;
  int missingWaitingErrno = 0;
  int missingDetached = 0;
  int missingDetachedErrno = 0;
  {
    const StandardStreamsSwap swap(-1);
    callerStreams = RunShell(0, kCallerStreamsScript, {caller.string(), std::to_string(getpid())});
    // /dev/null opens on descriptor 1 here, which was not asked for.
    onlyStderr = RunShell(VLIBC_EXEC_STDERR_NULL, kStdStreamsScript, {stderrOnly.string()});
    allStreams =
        RunShell(VLIBC_EXEC_DETACHED & ~VLIBC_EXEC_NOWAIT, kStdStreamsScript, {all.string()});
    missingWaiting = VLIBCExecl("/nonexistent/program", VLIBC_EXEC_DETACHED & ~VLIBC_EXEC_NOWAIT,
                                static_cast<const char*>(nullptr));
    missingWaitingErrno = errno;
    missingDetached =
        VLIBCExecl("/nonexistent/program", VLIBC_EXEC_DETACHED, static_cast<const char*>(nullptr));
    missingDetachedErrno = errno;
  }
  EXPECT_EQ(callerStreams, 0);
  EXPECT_EQ(ReadFile(caller), " closed closed closed");
  EXPECT_EQ(onlyStderr, 0);
  EXPECT_EQ(ReadFile(stderrOnly), " closed closed null");
  EXPECT_EQ(allStreams, 0);
  EXPECT_EQ(ReadFile(all), " null null null");
  EXPECT_EQ(missingWaiting, -1);
  EXPECT_EQ(missingWaitingErrno, ENOENT);
  EXPECT_EQ(missingDetached, -1);
  EXPECT_EQ(missingDetachedErrno, ENOENT);
}

// A caller with only its standard input closed: where the launcher forks
// and executes itself, the intermediate's report pipe takes 0 and 3 and
// is moved off 0, so the descriptor to keep through the closing is 3 itself.
// The program still gets the three streams on /dev/null and nothing more.
TEST_F(VlibcExecTest, DetachedLaunchFromACallerWithOnlyStandardInputClosed) {
  if (ValgrindTracesLaunchedPrograms()) {
    GTEST_SKIP() << kValgrindTracesTheProgram;
  }
  const fs::path out = dir_ / "reached";
  const std::string script =
      "out=$1; shift; r=''\n"
      "for n in 0 1 2; do\n"
      "  if [ ! -e /proc/$$/fd/$n ]; then r=\"$r closed\"\n"
      "  elif [ /proc/$$/fd/$n -ef /dev/null ]; then r=\"$r null\"\n"
      "  else r=\"$r other\"; fi\n"
      "done\n"
      "for n; do if [ -e /proc/$$/fd/$n ]; then r=\"$r $n\"; fi; done\n"
      "printf '%s' \"$r\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"";
  std::vector<std::string> args = {out.string()};
  for (int fd = 3; fd < 64; ++fd) {
    args.push_back(std::to_string(fd));
  }
  const int result = testenv::RunForked([&] {
    close(0);
    close(3);  // whatever the test's runner may have left there
    return RunShell(VLIBC_EXEC_DETACHED, script, args) == 0 ? 0 : 10;
  });
  ASSERT_EQ(result, 0) << "the launch failed";
  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFile(out), " null null null");
}

// --- Signals --------------------------------------------------------------

TEST_F(VlibcExecTest, ProgramStartsWithDefaultSignalsAndCallerKeepsItsOwn) {
  sigset_t usr1;
  sigset_t previousMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &previousMask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousPipe {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);

  // grep itself is the program, with its output on our swapped standard
  // streams: a shell in between would block signals of its own around forks.
  const fs::path out = dir_ / "signals";
  const int file = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  int result = 0;
  {
    const StandardStreamsSwap swap(file);
    result = VLIBCExecl("/bin/grep", 0, "-E", "^Sig(Blk|Ign):", "/proc/self/status",
                        static_cast<const char*>(nullptr));
  }
  close(file);

  sigset_t maskAfter;
  pthread_sigmask(SIG_SETMASK, &previousMask, &maskAfter);
  struct sigaction pipeAfter {};
  sigaction(SIGPIPE, &previousPipe, &pipeAfter);

  ASSERT_EQ(result, 0);
  EXPECT_EQ(ReadFile(out), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  EXPECT_EQ(sigismember(&maskAfter, SIGUSR1), 1);
  EXPECT_EQ(pipeAfter.sa_handler, SIG_IGN);
}

// --- Neighbours -----------------------------------------------------------

// Another thread of the caller that keeps forking children which sleep 20 s
// without exec, as a careless part of a service may: each child holds a
// copy of every descriptor the caller had open at that instant.
class ForkingNeighbour {
 public:
  ForkingNeighbour() : thread_([this] { Run(); }) {
    while (forks_.load() == 0) {
      std::this_thread::yield();
    }
  }
  ~ForkingNeighbour() {
    stop_ = true;
    thread_.join();
    for (const pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  ForkingNeighbour(const ForkingNeighbour&) = delete;
  ForkingNeighbour& operator=(const ForkingNeighbour&) = delete;

 private:
  static constexpr std::size_t kMaxChildren = 1000;

  void Run() {
    while (!stop_ && children_.size() < kMaxChildren) {
      const pid_t pid = fork();
      if (pid == 0) {
        timespec rest{20, 0};
        nanosleep(&rest, nullptr);
        _exit(0);
      }
      if (pid > 0) {
        children_.push_back(pid);
        ++forks_;
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> forks_{0};
  std::vector<pid_t> children_;  // the thread's alone until it is joined
  std::thread thread_;
};

TEST_F(VlibcExecTest, NeighboursForksDoNotDelayALaunch) {
  if (!SpawnReportsExecErrors()) {
    GTEST_SKIP() << "a vfork runs as a plain fork here (" << WhoMakesVforkAFork()
                 << "), so posix_spawn cannot report a failed exec: the launcher then hears "
                    "of it through a pipe, which a neighbour's fork can hold";
  }
  struct Kind {
    const char* name;
    const char* path;
    int flags;
    int expected;
    int expectedErrno;
  };
  const Kind kinds[] = {
      {"waiting", "/bin/true", 0, 0, 0},
      {"detached", "/bin/true", VLIBC_EXEC_DETACHED, 0, 0},
      {"waiting, missing program", "/nonexistent/program", 0, -1, ENOENT},
      {"detached, missing program", "/nonexistent/program", VLIBC_EXEC_DETACHED, -1, ENOENT},
  };
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 5;
  const auto ms = [](std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  // A held launch lasts as long as the neighbour's child (20 s): one that
  // takes a second is held, whatever the machine's load. Below that, the
  // 100 ms bound is judged against the same launches alone, and a loaded
  // machine gets three tries, since one scheduling delay is not a hold.
  constexpr double kHeldMs = 1000.0;
  std::string lastExcess;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The slowest of each kind, alone and then beside the neighbour.
    std::chrono::nanoseconds slowest[2][std::size(kinds)] = {};
    for (int withNeighbour = 0; withNeighbour < 2; ++withNeighbour) {
      std::unique_ptr<ForkingNeighbour> neighbour;
      if (withNeighbour == 1) {
        neighbour = std::make_unique<ForkingNeighbour>();
      }
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
          const Kind& kind = kinds[k];
          SCOPED_TRACE(kind.name);
          errno = 0;
          const auto start = Clock::now();
          const int result = VLIBCExecl(kind.path, kind.flags, static_cast<const char*>(nullptr));
          const auto took = Clock::now() - start;
          const int error = errno;
          ASSERT_EQ(result, kind.expected);
          if (kind.expected < 0) {
            ASSERT_EQ(error, kind.expectedErrno);
          }
          ASSERT_LT(ms(took), kHeldMs) << "the launch was held";
          slowest[withNeighbour][k] = std::max(slowest[withNeighbour][k], took);
        }
      }
    }
    lastExcess.clear();
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      if (ms(slowest[1][k]) > ms(slowest[0][k]) + 100.0) {
        lastExcess += std::string(kinds[k].name) + ": " + std::to_string(ms(slowest[1][k])) +
                      " ms beside the neighbour, " + std::to_string(ms(slowest[0][k])) +
                      " ms alone; ";
      }
    }
    if (lastExcess.empty()) {
      return;
    }
  }
  ADD_FAILURE() << lastExcess;
}

// A service holds much memory: a detached launch must not copy its page
// tables, after which each page it writes would fault to be copied.
TEST_F(VlibcExecTest, DetachedLaunchLeavesNoPageOfTheCallerToFault) {
  if (!VforkSharesMemory()) {
    GTEST_SKIP() << "a vfork runs as a plain fork here (" << WhoMakesVforkAFork()
                 << "), so every launch copies the caller";
  }
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<char> heap(kBytes, 1);  // every page touched
  ASSERT_EQ(VLIBCExecl("/bin/true", VLIBC_EXEC_DETACHED, static_cast<const char*>(nullptr)), 0);
  rusage before{};
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
  volatile char* const bytes = heap.data();  // every write made, none folded away
  for (std::size_t i = 0; i < kBytes; i += static_cast<std::size_t>(page)) {
    bytes[i] = 2;
  }
  rusage after{};
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
  const long pages = static_cast<long>(kBytes) / page;
  // A copy of the caller makes every one of them fault; a few may fault
  // for other reasons (the kernel's own work on the heap).
  EXPECT_LT(after.ru_minflt - before.ru_minflt, pages / 100)
      << "of " << pages << " pages rewritten after the launch";
}

// --- VAKO_ROOT --------------------------------------------------------------

class VlibcRootTest : public VlibcExecTest {
 protected:
  void SetUp() override {
    VlibcExecTest::SetUp();
    fs::create_directories(dir_ / "usr/vako/bin");
    fs::create_symlink(kSh, dir_ / "usr/vako/bin/tool");
  }
};

TEST_F(VlibcRootTest, ProgramIsFoundBelowTheRootAndKeepsItsPathAsArgv0) {
  if (ValgrindTracesLaunchedPrograms()) {
    GTEST_SKIP() << kValgrindTracesTheProgram;
  }
  for (const std::string& root : {dir_.string(), dir_.string() + "/"}) {
    SCOPED_TRACE(root);
    setenv("VAKO_ROOT", root.c_str(), 1);
    const fs::path out = dir_ / "argv0";
    ASSERT_EQ(VLIBCExecl("/usr/vako/bin/tool", 0, "-c",
                         "tr '\\0' '\\n' < /proc/$$/cmdline > \"$1\"; exit $?", "sh", out.c_str(),
                         static_cast<const char*>(nullptr)),
              0);
    std::istringstream lines(ReadFile(out));
    std::string argv0;
    std::getline(lines, argv0);
    EXPECT_EQ(argv0, "/usr/vako/bin/tool");
  }
}

TEST_F(VlibcRootTest, RootedPathDoesNotFallBackToTheRealRoot) {
  setenv("VAKO_ROOT", dir_.c_str(), 1);
  errno = 0;
  EXPECT_EQ(VLIBCExecl("/bin/true", 0, static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(VLIBCExecl("/bin/true", VLIBC_EXEC_DETACHED, static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(VlibcRootTest, EmptyRootMeansTheRealRoot) {
  setenv("VAKO_ROOT", "", 1);
  EXPECT_EQ(VLIBCExecl("/bin/sh", 0, "-c", "exit 5", static_cast<const char*>(nullptr)), 5);
}

}  // namespace
