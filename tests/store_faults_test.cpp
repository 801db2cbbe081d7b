// The real host runs the real plug-in on a crash while the disk or the
// system fails one call of the status store's: every call of a kind in
// turn, one run each. Whichever fails, the host reports it naming the
// store's file and the cause, and the store holds what it held or the
// update whole, never a part of either, with no temporary file of ours left.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testenv/failing_calls.h"
#include "testenv/host_run.h"
#include "testenv/named_row.h"
#include "testenv/test_env.h"

namespace {

using testenv::StartsWith;

constexpr char kCrash[] = R"({"path": "/volume1/music/a.flac"})";
constexpr char kOk[] = "fileindex-host: event 1 \"index_crashed\" ok";
constexpr char kFailed[] =
    "fileindex-host: event 1 \"index_crashed\" failed: std::runtime_error: status store: ";
// What the store holds before each run: another share, which an update keeps.
constexpr char kBefore[] = "{\"shares\":{\"video\":{\"status\":1,\"time\":5}}}\n";
// What a writer that died left at the temporary file's name.
constexpr char kLeftover[] = "half a sto";
// Far more calls of one kind than a crash makes: a sweep that gets here
// never stopped failing calls.
constexpr long kMostCalls = 200;

// What the state directory holds before each run.
enum class Start {
  kStore,             // the store, with another share
  kStoreAndLeftover,  // the same, and a leftover at the temporary file's name
  kNothing,           // nothing yet: the first crash of a new platform
};

// Whether the runs of a row report failures.
enum class Reported {
  kSome,  // some runs fail, the others succeed
  kNone,  // the store takes the failure for success: every run updates
};

struct FaultCase : testenv::NamedRow<FaultCase> {
  const char* call;
  int error;  // what the failing call says
  int cause;  // whose text ends the report: the error, or what it led to
  Start start;
  Reported reported;
};

class StoreFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  std::string TempFile() const { return platform_.StatusFile() + ".tmp"; }

  static void Plant(const std::string& path, const std::string& text) {
    testenv::WriteFile(path, text);
    // Whatever the umask: the store refuses a file others may write.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0) << path;
  }

  // The report lines of a run: stderr without the plug-in's log lines.
  static std::vector<std::string> Reports(const testenv::HostRun& run) {
    const std::string logHead = "fileindex-host[" + std::to_string(run.pid) + "]: ";
    std::vector<std::string> reports;
    for (const std::string& line : testenv::Lines(run.err)) {
      if (!StartsWith(line, logHead)) {
        reports.push_back(line);
      }
    }
    return reports;
  }

  // The store holds the update whole: the crash recorded, another share kept.
  void ExpectUpdated() const {
    const Json::Value shares = platform_.StatusStore()["shares"];
    const bool other = GetParam().start != Start::kNothing;
    EXPECT_EQ(shares.size(), other ? 2U : 1U);
    EXPECT_EQ(shares["music"]["status"], 3);
    if (other) {
      EXPECT_EQ(shares["video"]["status"], 1);
      EXPECT_EQ(shares["video"]["time"], 5);
    }
  }

  // The state directory as the row starts it.
  void Prepare() const {
    namespace fs = std::filesystem;
    fs::remove(TempFile());
    if (GetParam().start == Start::kNothing) {
      fs::remove(platform_.StatusFile());
      fs::remove(platform_.StateDir() + "/share_status.lock");
      return;
    }
    Plant(platform_.StatusFile(), kBefore);
    if (GetParam().start == Start::kStoreAndLeftover) {
      Plant(TempFile(), kLeftover);
    }
  }

  testenv::Platform platform_;
};

TEST_P(StoreFaultTest, EachFailingCallIsReportedAndTheStoreKeptWhole) {
  const FaultCase& c = GetParam();
  const std::string cause = std::string(": ") + std::strerror(c.cause);
  long failures = 0;
  long k = 0;
  for (; k < kMostCalls; ++k) {
    SCOPED_TRACE(testenv::FailRule(c.call, c.error, 1, k));
    Prepare();
    testenv::HostRun run;
    {
      const testenv::FailingCallsInPrograms failing(testenv::FailRule(c.call, c.error, 1, k),
                                                    "fileindex-host");
      run = testenv::RunHost({testenv::PluginPath(), "index_crashed", kCrash});
      if (!failing.Failed()) {
        // Past the last call: the run was a plain one.
        EXPECT_EQ(run.status, 0) << run.err;
        ExpectUpdated();
        break;
      }
    }
    ASSERT_FALSE(run.killed);
    const std::vector<std::string> reports = Reports(run);
    if (run.status == 0) {
      // A call whose failure costs nothing (a descriptor we read, closed).
      EXPECT_EQ(testenv::Lines(run.out), std::vector<std::string>{kOk});
      EXPECT_TRUE(reports.empty()) << run.err;
      ExpectUpdated();
    } else {
      ++failures;
      ASSERT_EQ(run.status, 1) << "not a reported failure: " << run.err;
      EXPECT_EQ(run.out, "");
      ASSERT_EQ(reports.size(), 1U) << run.err;
      const std::string& report = reports[0];
      EXPECT_TRUE(StartsWith(report, kFailed)) << report;
      EXPECT_NE(report.find(platform_.StateDir() + "/share_status."), std::string::npos)
          << "names no file of the store: " << report;
      EXPECT_TRUE(report.size() >= cause.size() &&
                  report.compare(report.size() - cause.size(), cause.size(), cause) == 0)
          << "ends with no cause \"" << cause << "\": " << report;
      if (report.find(" but cannot flush ") != std::string::npos) {
        // Only the directory's flush failed: the update is in place, and
        // the report says it may not survive a crash.
        ExpectUpdated();
      } else if (c.start == Start::kNothing) {
        EXPECT_FALSE(std::filesystem::exists(platform_.StatusFile())) << report;
      } else {
        EXPECT_EQ(testenv::ReadFile(platform_.StatusFile()), kBefore) << report;
      }
    }
    // Ours removed, a leftover removed or left as it was.
    if (std::filesystem::exists(TempFile())) {
      EXPECT_EQ(c.start, Start::kStoreAndLeftover) << "a temporary file was left";
      EXPECT_EQ(testenv::ReadFile(TempFile()), kLeftover);
    }
  }
  EXPECT_LT(k, kMostCalls) << "the calls never ran out";
  EXPECT_GT(k, 0) << "a crash made no call of " << c.call;
  if (c.reported == Reported::kNone) {
    EXPECT_EQ(failures, 0);
  } else {
    EXPECT_GT(failures, 0) << "no failure of " << c.call << " was reported";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StoreFaultTest,
    ::testing::Values(
        FaultCase{"Fstat", "fstat", EIO, EIO, Start::kStore, Reported::kSome},
        // A look that fails judges nothing: the path to the state directory
        // and the lock are refused, the store's own file is opened again.
        FaultCase{"Fstatat", "fstatat", EIO, EIO, Start::kStore, Reported::kSome},
        FaultCase{"Openat", "openat", EMFILE, EMFILE, Start::kStore, Reported::kSome},
        FaultCase{"Pread", "pread", EIO, EIO, Start::kStore, Reported::kSome},
        FaultCase{"Flock", "flock", ENOLCK, ENOLCK, Start::kStore, Reported::kSome},
        FaultCase{"Fdatasync", "fdatasync", ENOSPC, ENOSPC, Start::kStore, Reported::kSome},
        FaultCase{"Close", "close", EIO, EIO, Start::kStore, Reported::kSome},
        FaultCase{"Renameat", "renameat", EDQUOT, EDQUOT, Start::kStore, Reported::kSome},
        FaultCase{"Fsync", "fsync", EIO, EIO, Start::kStore, Reported::kSome},
        // A file system that cannot flush a directory.
        FaultCase{"FsyncUnsupported", "fsync", EINVAL, EINVAL, Start::kStore, Reported::kNone},
        FaultCase{"UnlinkatOfALeftover", "unlinkat", EACCES, EACCES, Start::kStoreAndLeftover,
                  Reported::kSome},
        // The leftover gone when removed, and back when created.
        FaultCase{"LeftoverComesBack", "unlinkat", ENOENT, EEXIST, Start::kStoreAndLeftover,
                  Reported::kSome},
        // The first crash, which makes the lock file and the store.
        FaultCase{"FstatOfNewFiles", "fstat", EIO, EIO, Start::kNothing, Reported::kSome},
        FaultCase{"OpenatOfNewFiles", "openat", ENOSPC, ENOSPC, Start::kNothing, Reported::kSome},
        FaultCase{"FchmodOfANewLockFile", "fchmod", EIO, EIO, Start::kNothing, Reported::kSome}),
    testenv::RowName());

}  // namespace
