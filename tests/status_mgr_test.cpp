// Tests of the status store of libfileindex.so, observed the way its users
// see it: through StatusMgr and by reading share_status.json with jsoncpp.
#include "fileindex/status_mgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testenv/file_size_cap.h"
#include "testenv/forked_child.h"
#include "testenv/named_row.h"
#include "testenv/stack_thread.h"
#include "testenv/stdio_neighbour.h"
#include "testenv/temp_dir.h"
#include "testenv/test_env.h"

namespace {

using vakotrovik::fileindex::StatusMgr;
using namespace std::string_literals;

constexpr char kStore[] = "share_status.json";
constexpr char kTemp[] = "share_status.json.tmp";

// The open descriptors of this process; the count's own directory stream is
// in every count alike.
std::vector<int> OpenFds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) {
    ADD_FAILURE() << "cannot list /proc/self/fd";
    return fds;
  }
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') {
      fds.push_back(static_cast<int>(std::strtol(e->d_name, nullptr, 10)));
    }
  }
  closedir(d);
  return fds;
}

// What the constructor or SetShareStatus threw, or a marker text.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  } catch (...) {
    return "<not a std::runtime_error>";
  }
  return "<no exception>";
}

// Each test gets a state directory of its own.
class StatusStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(setenv("VAKO_STATE_DIR", dir_.c_str(), 1), 0); }
  void TearDown() override { unsetenv("VAKO_STATE_DIR"); }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  std::string ReadText(const std::string& name) const { return testenv::ReadFile(PathOf(name)); }

  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
  }

  // The store file as a strict jsoncpp reader sees it.
  Json::Value ReadStore() const {
    const std::string text = ReadText(kStore);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        << errors << "\n"
        << text;
    return root;
  }

  bool Exists(const std::string& name) const {
    struct stat st {};
    return lstat(PathOf(name).c_str(), &st) == 0;
  }

  testenv::TempDir temp_;
  const std::string dir_ = temp_.Path();
};

TEST_F(StatusStoreTest, RecordsStatusAndTimeInANewStore) {
  StatusMgr store;
  const Json::Int64 before = std::time(nullptr);
  store.SetShareStatus("music", 3);
  const Json::Int64 after = std::time(nullptr);

  const Json::Value root = ReadStore();
  ASSERT_TRUE(root["shares"].isObject());
  EXPECT_EQ(root["shares"].size(), 1U);
  const Json::Value& music = root["shares"]["music"];
  EXPECT_EQ(music["status"], 3);
  ASSERT_TRUE(music["time"].isInt64());
  EXPECT_GE(music["time"].asInt64(), before);
  EXPECT_LE(music["time"].asInt64(), after);
  EXPECT_FALSE(Exists(kTemp));
}

TEST_F(StatusStoreTest, UpdateKeepsOtherSharesAndTopLevelMembers) {
  WriteText(kStore, R"({"note":"kept","shares":{"video":{"status":1,"time":5}}})");
  StatusMgr store;
  store.SetShareStatus("music", 3);
  store.SetShareStatus("music", 4);

  const Json::Value root = ReadStore();
  EXPECT_EQ(root["note"], "kept");
  EXPECT_EQ(root["shares"].size(), 2U);
  EXPECT_EQ(root["shares"]["music"]["status"], 4);
  EXPECT_EQ(root["shares"]["video"]["status"], 1);
  EXPECT_EQ(root["shares"]["video"]["time"], 5);
}

TEST_F(StatusStoreTest, EachUpdateStartsFromWhatOtherStoresWrote) {
  StatusMgr first;
  StatusMgr second;
  first.SetShareStatus("music", 3);
  second.SetShareStatus("video", 2);
  first.SetShareStatus("photo", 1);

  StatusMgr reopened;  // and the result is a valid store
  const Json::Value shares = ReadStore()["shares"];
  EXPECT_EQ(shares.size(), 3U);
  EXPECT_EQ(shares["music"]["status"], 3);
  EXPECT_EQ(shares["video"]["status"], 2);
  EXPECT_EQ(shares["photo"]["status"], 1);
}

// The store file removed after it was read: the update starts from what the
// file holds now, which is nothing.
TEST_F(StatusStoreTest, AStoreRemovedAfterItWasReadStartsAgain) {
  WriteText(kStore, R"({"shares":{"video":{"status":1,"time":5}}})");
  ASSERT_EQ(chmod(PathOf(kStore).c_str(), 0644), 0);
  StatusMgr store;
  ASSERT_EQ(unlink(PathOf(kStore).c_str()), 0);
  store.SetShareStatus("music", 3);
  const Json::Value shares = ReadStore()["shares"];
  EXPECT_EQ(shares.size(), 1U);
  EXPECT_EQ(shares["music"]["status"], 3);
}

// The store file changed in place after it was read, not replaced as our
// writers do (a copy restored over it with its old times, say): the update
// starts from what the file holds now, whichever of its size and times
// tells the change.
enum class Times {
  kAsWritten,            // what the write left
  kLaterSecond,          // the modification time a second later
  kSameSecond,           // the modification time a nanosecond apart
  kRestoredSameSecond,   // the modification time restored, the change a tick later
  kRestoredLaterSecond,  // the same, the change in a later second
};

struct InPlaceCase : testenv::NamedRow<InPlaceCase> {
  const char* text;  // what the file holds afterwards
  Times times;
};

class InPlaceChangeTest : public StatusStoreTest,
                          public ::testing::WithParamInterface<InPlaceCase> {
 protected:
  // The file's status, as the store saw it when it read the file.
  struct stat Look() const {
    struct stat st {};
    EXPECT_EQ(stat(PathOf(kStore).c_str(), &st), 0);
    return st;
  }

  // Writes the row's text into the file in place and sets its times.
  void Change(const struct stat& read) const {
    const int fd = open(PathOf(kStore).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = GetParam().text;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    timespec times[2] = {read.st_atim, read.st_mtim};
    switch (GetParam().times) {
      case Times::kAsWritten:
        times[1].tv_nsec = UTIME_OMIT;
        break;
      case Times::kLaterSecond:
        times[1].tv_sec += 1;
        break;
      case Times::kSameSecond:
        times[1].tv_nsec = read.st_mtim.tv_nsec == 0 ? 1 : read.st_mtim.tv_nsec - 1;
        break;
      case Times::kRestoredSameSecond:
      case Times::kRestoredLaterSecond:
        break;
    }
    EXPECT_EQ(futimens(fd, times), 0);
    close(fd);
  }
};

TEST_P(InPlaceChangeTest, TheUpdateStartsFromWhatTheFileHoldsNow) {
  const InPlaceCase& row = GetParam();
  // The file's change time moves on the clock's ticks, at most 10 ms apart:
  // a change within the tick of the read would leave every time as it was.
  constexpr auto kTick = std::chrono::milliseconds(20);
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "no change in the second of the read";
    WriteText(kStore, R"({"shares":{"video":{"status":1,"time":5}}})");
    ASSERT_EQ(chmod(PathOf(kStore).c_str(), 0644), 0);
    StatusMgr store;
    const struct stat read = Look();
    std::this_thread::sleep_for(kTick);
    if (row.times == Times::kRestoredLaterSecond) {
      while (std::time(nullptr) <= read.st_ctim.tv_sec) {
        std::this_thread::sleep_for(kTick);
      }
    }
    Change(read);
    const struct stat changed = Look();
    ASSERT_EQ(changed.st_ino, read.st_ino);
    if (changed.st_size == read.st_size && changed.st_mtim.tv_sec == read.st_mtim.tv_sec &&
        changed.st_mtim.tv_nsec == read.st_mtim.tv_nsec &&
        changed.st_ctim.tv_sec == read.st_ctim.tv_sec &&
        changed.st_ctim.tv_nsec == read.st_ctim.tv_nsec) {
      GTEST_SKIP() << "this file system keeps times too coarse to tell this change by them";
    }
    if (row.times == Times::kRestoredSameSecond && changed.st_ctim.tv_sec != read.st_ctim.tv_sec) {
      continue;  // the second passed meanwhile
    }
    if (row.times == Times::kRestoredSameSecond || row.times == Times::kRestoredLaterSecond) {
      ASSERT_EQ(changed.st_size, read.st_size);
      ASSERT_EQ(changed.st_mtim.tv_sec, read.st_mtim.tv_sec);
      ASSERT_EQ(changed.st_mtim.tv_nsec, read.st_mtim.tv_nsec);
    }

    store.SetShareStatus("music", 3);
    const Json::Value shares = ReadStore()["shares"];
    EXPECT_EQ(shares.size(), 2U);
    EXPECT_EQ(shares["music"]["status"], 3);
    EXPECT_EQ(shares["photo"]["status"], 2) << "the change was lost";
    return;
  }
}

// Each text but the first has the size of the one read.
INSTANTIATE_TEST_SUITE_P(
    Changes, InPlaceChangeTest,
    ::testing::Values(
        InPlaceCase{"Grown", R"({"shares":{"photo":{"status":2,"time":60}}})", Times::kAsWritten},
        InPlaceCase{"SameSizeLaterSecond", R"({"shares":{"photo":{"status":2,"time":6}}})",
                    Times::kLaterSecond},
        InPlaceCase{"SameSizeSameSecond", R"({"shares":{"photo":{"status":2,"time":6}}})",
                    Times::kSameSecond},
        InPlaceCase{"TimesRestoredSameSecond", R"({"shares":{"photo":{"status":2,"time":6}}})",
                    Times::kRestoredSameSecond},
        InPlaceCase{"TimesRestoredLaterSecond", R"({"shares":{"photo":{"status":2,"time":6}}})",
                    Times::kRestoredLaterSecond}),
    testenv::RowName());

TEST_F(StatusStoreTest, ReleasesItsDescriptorsAndMarksThemCloseOnExec) {
  const std::size_t before = OpenFds().size();
  {
    StatusMgr store;
    store.SetShareStatus("music", 3);
    int ours = 0;
    for (const int fd : OpenFds()) {
      char target[4096] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
          std::string(target).rfind(dir_, 0) == 0) {
        ++ours;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
      }
    }
    EXPECT_GT(ours, 0);
  }
  EXPECT_EQ(OpenFds().size(), before);
}

TEST_F(StatusStoreTest, EmptyVariableMeansTheDefaultDirectory) {
  struct stat st {};
  if (stat("/var/lib/vako", &st) == 0) {
    GTEST_SKIP() << "/var/lib/vako exists; the store there is not ours to touch";
  }
  ASSERT_EQ(setenv("VAKO_STATE_DIR", "", 1), 0);
  EXPECT_EQ(ErrorOf([] { StatusMgr store; }),
            "status store: cannot open /var/lib/vako/share_status.json: cannot use state directory "
            "/var/lib/vako: No such file or directory");
}

using testenv::kNobody;

// Root writes to any directory, so as root the store is opened by nobody,
// in a directory of nobody's.
TEST_F(StatusStoreTest, UnwritableStateDirectoryIsRefused) {
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  const std::string expected = "status store: cannot open " + dir_ +
                               "/share_status.json: cannot use state directory " + dir_ +
                               ": Permission denied";
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(testenv::RunForked(
                  [&] {
                    const std::string error = ErrorOf([] { StatusMgr store; });
                    if (error == expected) {
                      return 0;
                    }
                    std::fprintf(stderr, "as nobody: %s\n", error.c_str());
                    return 1;
                  },
                  testenv::ChildUser::kAsNobody),
              0);
  } else {
    EXPECT_EQ(ErrorOf([] { StatusMgr store; }), expected);
  }
  chmod(dir_.c_str(), 0755);
}

// A program whose real user is another (set-user-ID, or after setresuid)
// makes its files as the effective one: writability is judged for that.
TEST_F(StatusStoreTest, StateDirectoryIsJudgedForTheEffectiveUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to take another real user";
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(
      testenv::RunForked([] {
        if (setresuid(kNobody, 0, 0) != 0) {
          return 2;
        }
        return ErrorOf([] { StatusMgr().SetShareStatus("music", 3); }) == "<no exception>" ? 0 : 1;
      }),
      0);
  EXPECT_EQ(ReadStore()["shares"]["music"]["status"], 3);
}

// In a state directory others may read, another user must not be able to
// open the lock file, since holding it, even shared, stalls every update.
TEST_F(StatusStoreTest, LockFileIsPrivateToTheStoresUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as a second user";
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  StatusMgr store;
  const std::string lock = PathOf("share_status.lock");
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  // 0: refused as it must be; 1: the neighbour holds a shared lock.
  EXPECT_EQ(testenv::RunForked(
                [&] {
                  const int fd = open(lock.c_str(), O_RDONLY);
                  return fd < 0 && errno == EACCES ? 0 : flock(fd, LOCK_SH | LOCK_NB) == 0 ? 1 : 2;
                },
                testenv::ChildUser::kAsNobody),
            0);
  store.SetShareStatus("music", 3);
}

TEST_F(StatusStoreTest, LockFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the lock file to another user";
  }
  const std::string lock = PathOf("share_status.lock");
  WriteText("share_status.lock", "");
  ASSERT_EQ(chown(lock.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(ErrorOf([] { StatusMgr store; }),
            "status store: cannot open " + lock + ": it belongs to uid 65534, not to uid 0");
}

// A lock held past the bound (here by a process that took it and stopped)
// fails the update with an error naming the lock file, instead of blocking
// the caller for ever; the store is left as it was.
TEST_F(StatusStoreTest, LockHeldPastTheBoundFailsTheUpdateNamingTheFile) {
  StatusMgr store;
  store.SetShareStatus("music", 3);
  const std::string storeText = ReadText(kStore);
  const std::string lock = PathOf("share_status.lock");
  testenv::HoldingChild holder([&] {
    const int fd = open(lock.c_str(), O_RDONLY);
    return fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'x' : 'n';
  });
  ASSERT_EQ(holder.Answer(), 'x') << "the holder did not take the lock";

  const auto start = std::chrono::steady_clock::now();
  const std::string error = ErrorOf([&] { store.SetShareStatus("video", 1); });
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.End();

  EXPECT_EQ(error, "status store busy: " + lock + " stayed locked for 10 s");
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_EQ(ReadText(kStore), storeText);
  EXPECT_FALSE(Exists(kTemp));
  // The holder gone, the same store works again.
  store.SetShareStatus("video", 1);
  EXPECT_EQ(ReadStore()["shares"]["video"]["status"], 1);
}

// The lock file removed while one holder has it, and a second holder on the
// file made at its name since: a store that was waiting for the first must
// not take the removed file's lock for its own, but wait for the second.
TEST_F(StatusStoreTest, ALockFileRemovedWhileHeldIsNoticedByItsWaiters) {
  StatusMgr store;
  const std::string lock = PathOf("share_status.lock");
  const auto take = [&] {
    const int fd = open(lock.c_str(), O_RDONLY | O_CREAT, 0600);
    return fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'x' : 'n';
  };
  testenv::HoldingChild first(take);
  ASSERT_EQ(first.Answer(), 'x');
  std::atomic<bool> done{false};
  std::string error;
  std::thread writer([&] {
    error = ErrorOf([&] { store.SetShareStatus("music", 3); });
    done.store(true);
  });
  // The writer is waiting for the first holder by now, or soon.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(unlink(lock.c_str()), 0);
  testenv::HoldingChild second(take);
  ASSERT_EQ(second.Answer(), 'x');
  first.End();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "updated while another held the lock file at its name";
  second.End();
  writer.join();
  EXPECT_EQ(error, "<no exception>");
  EXPECT_EQ(ReadStore()["shares"]["music"]["status"], 3);
}

// The lock file replaced, between updates, by a link to a file elsewhere:
// the next update does not lock through it but fails naming it, leaves the
// store and the link's target alone, and works again once the name is
// free.
TEST_F(StatusStoreTest, ALockFileReplacedByALinkFailsTheUpdateNamingIt) {
  StatusMgr store;
  store.SetShareStatus("music", 3);
  const std::string storeText = ReadText(kStore);
  const std::string lock = PathOf("share_status.lock");
  WriteText("elsewhere", "keep");
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink(PathOf("elsewhere").c_str(), lock.c_str()), 0);

  EXPECT_EQ(ErrorOf([&] { store.SetShareStatus("video", 1); }),
            "status store: cannot open " + lock + ": it is a symbolic link");
  EXPECT_EQ(ReadText(kStore), storeText);
  EXPECT_EQ(ReadText("elsewhere"), "keep");
  EXPECT_FALSE(Exists(kTemp));

  ASSERT_EQ(unlink(lock.c_str()), 0);
  store.SetShareStatus("video", 1);
  EXPECT_EQ(ReadStore()["shares"]["video"]["status"], 1);
}

// A share name is any byte string; the store must give it back unchanged.
struct NameCase : testenv::NamedRow<NameCase> {
  std::string share;
};

class ShareNameTest : public StatusStoreTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ShareNameTest, RoundTripsByteForByte) {
  const std::string& share = GetParam().share;
  StatusMgr().SetShareStatus(share, 7);
  StatusMgr().SetShareStatus("other", 1);  // a reopened store reads it back

  const Json::Value shares = ReadStore()["shares"];
  ASSERT_EQ(shares.size(), 2U);
  const std::vector<std::string> names = shares.getMemberNames();
  EXPECT_TRUE(names[0] == share || names[1] == share);
  const Json::Value* entry = shares.find(share.data(), share.data() + share.size());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ((*entry)["status"], 7);
}

INSTANTIATE_TEST_SUITE_P(Names, ShareNameTest,
                         ::testing::Values(NameCase{"NulInside", "a\0b"s},
                                           NameCase{"OnlyNul", "\0"s},
                                           NameCase{"NotUtf8", "\xff\xfe\x80 \xc3"},
                                           NameCase{"Utf8", "m\xc3\xbcsic"},
                                           NameCase{"JsonSpecials", "q\"b\\s/\n\t\x01\x7f"},
                                           NameCase{"Longest", std::string(255, '\x01')}),
                         testenv::RowName());

// Holds the lock file at `path` through a description of its own, as another
// process would.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~LockHolder() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool Holds() const { return fd_ >= 0 && flock(fd_, LOCK_EX) == 0; }

 private:
  int fd_;
};

// Names the store refuses, before it takes its lock: held by another, the
// refusal is immediate.
struct RefusedNameCase : testenv::NamedRow<RefusedNameCase> {
  std::string share;
  const char* why;
};

class RefusedNameTest : public StatusStoreTest,
                        public ::testing::WithParamInterface<RefusedNameCase> {};

TEST_P(RefusedNameTest, IsRefusedAtOnceAndNothingWritten) {
  StatusMgr store;
  const LockHolder holder(PathOf("share_status.lock"));
  ASSERT_TRUE(holder.Holds());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { store.SetShareStatus(GetParam().share, 3); }),
            "status store: cannot update " + PathOf(kStore) + ": " + GetParam().why);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited";
  EXPECT_FALSE(Exists(kStore));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(
        RefusedNameCase{"Empty", "", "the share name is empty (the path lies in no share)"},
        RefusedNameCase{"LongerThanAFileName", std::string(256, 'x'),
                        "the share name has 256 bytes, more than the 255 a share name may have"}),
    testenv::RowName());

// A store holding as many shares as it may: a share it holds is still
// updated, a new one refused without waiting for a lock that another holds.
TEST_F(StatusStoreTest, AFullStoreRefusesANewShareAtOnceAndKeepsTheOthers) {
  constexpr int kBound = 1024;
  std::string text = "{\"shares\":{";
  for (int i = 0; i < kBound; ++i) {
    text += (i == 0 ? "\"s" : ",\"s") + std::to_string(i) + "\":{\"status\":1,\"time\":1}";
  }
  WriteText(kStore, text + "}}");
  StatusMgr store;
  store.SetShareStatus("s7", 3);
  EXPECT_EQ(ReadStore()["shares"]["s7"]["status"], 3);

  const LockHolder holder(PathOf("share_status.lock"));
  ASSERT_TRUE(holder.Holds());
  const std::string before = ReadText(kStore);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { StatusMgr().SetShareStatus("new", 3); }),
            "status store: cannot update " + PathOf(kStore) +
                ": it holds 1024 shares, as many as a store may, and share \"new\" is not one "
                "of them");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited";
  EXPECT_EQ(ReadText(kStore), before);
}

// What another user would have the store believe.
constexpr char kForgedStore[] = R"({"shares":{"music":{"status":9,"time":1}}})";

// Makes `dir`/state with `mode` exactly the state directory.
void UseStateDir(const std::string& dir, mode_t mode) {
  const std::string state = dir + "/state";
  ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(chmod(state.c_str(), mode), 0);
  ASSERT_EQ(setenv("VAKO_STATE_DIR", state.c_str(), 1), 0);
}

std::string RefusedStateDir(const std::string& dir, const std::string& mode) {
  return "status store: cannot open " + dir +
         "/state/share_status.json: cannot use state directory " + dir +
         "/state: it is writable by its group or by others " + mode;
}

// `name` in `dir` as a second name of a file "elsewhere" of `mode`.
void PlantLinked(const std::string& dir, const char* name, mode_t mode) {
  std::ofstream(dir + "/elsewhere") << kForgedStore;
  ASSERT_EQ(chmod((dir + "/elsewhere").c_str(), mode), 0);
  ASSERT_EQ(link((dir + "/elsewhere").c_str(), (dir + "/" + name).c_str()), 0);
}

// A state directory or store file the constructor must refuse, with the
// message it must give.
struct OpenCase : testenv::NamedRow<OpenCase> {
  std::function<void(const std::string& dir)> prepare;
  std::function<std::string(const std::string& dir)> message;
  bool needsRoot = false;  // to give a file or directory to another user
};

class OpenErrorTest : public StatusStoreTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenErrorTest, ThrowsNamingTheFileAndLeaksNoDescriptor) {
  if (GetParam().needsRoot && geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file or directory to another user";
  }
  GetParam().prepare(dir_);
  const std::size_t before = OpenFds().size();
  EXPECT_EQ(ErrorOf([] { StatusMgr store; }), GetParam().message(dir_));
  EXPECT_EQ(OpenFds().size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, OpenErrorTest,
    ::testing::Values(
        OpenCase{
            "MissingDirectory",
            [](const std::string& dir) { setenv("VAKO_STATE_DIR", (dir + "/missing").c_str(), 1); },
            [](const std::string& dir) {
              return "status store: cannot open " + dir +
                     "/missing/share_status.json: cannot use state directory " + dir +
                     "/missing: No such file or directory";
            }},
        OpenCase{"StatePathIsAFile",
                 [](const std::string& dir) {
                   std::ofstream(dir + "/file") << "x";
                   setenv("VAKO_STATE_DIR", (dir + "/file").c_str(), 1);
                 },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir +
                          "/file/share_status.json: cannot use state directory " + dir +
                          "/file: Not a directory";
                 }},
        OpenCase{
            "StoreIsADirectory",
            [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/" + kStore).c_str(), 0755), 0); },
            [](const std::string& dir) {
              return "status store: cannot open " + dir + "/" + kStore + ": Is a directory";
            }},
        OpenCase{"StoreIsAFifo",
                 [](const std::string& dir) {
                   ASSERT_EQ(mkfifo((dir + "/" + kStore).c_str(), 0644), 0);
                 },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir + "/" + kStore +
                          ": it is not a regular file";
                 }},
        OpenCase{"LockIsADirectory",
                 [](const std::string& dir) {
                   ASSERT_EQ(mkdir((dir + "/share_status.lock").c_str(), 0755), 0);
                 },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir + "/share_status.lock: Is a directory";
                 }},
        // The state directory's rule: where another user may write (sticky
        // or not: they could still plant our files before the first run) or
        // own the directory, nothing of ours is safe.
        OpenCase{"DirectoryWritableByGroup", [](const std::string& dir) { UseStateDir(dir, 0770); },
                 [](const std::string& dir) { return RefusedStateDir(dir, "(mode 0770)"); }},
        OpenCase{"DirectoryWritableByAll", [](const std::string& dir) { UseStateDir(dir, 0777); },
                 [](const std::string& dir) { return RefusedStateDir(dir, "(mode 0777)"); }},
        OpenCase{"DirectoryWritableByAllAndSticky",
                 [](const std::string& dir) { UseStateDir(dir, 01777); },
                 [](const std::string& dir) { return RefusedStateDir(dir, "(mode 1777)"); }},
        OpenCase{"DirectoryOfAnotherUser",
                 [](const std::string& dir) {
                   UseStateDir(dir, 0755);
                   ASSERT_EQ(chown((dir + "/state").c_str(), kNobody, kNobody), 0);
                 },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir +
                          "/state/share_status.json: cannot use state directory " + dir +
                          "/state: it belongs to uid 65534, not to uid 0";
                 },
                 true},
        OpenCase{"DirectoryIsASymbolicLink",
                 [](const std::string& dir) {
                   ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
                   ASSERT_EQ(symlink("real", (dir + "/link").c_str()), 0);
                   setenv("VAKO_STATE_DIR", (dir + "/link").c_str(), 1);
                 },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir +
                          "/link/share_status.json: cannot use state directory " + dir +
                          "/link: it is a symbolic link";
                 }},
        // A second name for a file is a way in from elsewhere: the lock
        // would be chmod'ed, the store read, through it.
        OpenCase{"LockIsHardLinked",
                 [](const std::string& dir) { PlantLinked(dir, "share_status.lock", 0644); },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir +
                          "/share_status.lock: it has 2 hard links, not 1";
                 }},
        OpenCase{"StoreIsHardLinked",
                 [](const std::string& dir) { PlantLinked(dir, kStore, 0644); },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir + "/" + kStore +
                          ": it has 2 hard links, not 1";
                 }},
        OpenCase{"StoreWritableByOthers",
                 [](const std::string& dir) {
                   std::ofstream(dir + "/" + kStore) << kForgedStore;
                   ASSERT_EQ(chmod((dir + "/" + kStore).c_str(), 0666), 0);
                 },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir + "/" + kStore +
                          ": it is writable by its group or by others (mode 0666)";
                 }},
        OpenCase{"StoreOfAnotherUser",
                 [](const std::string& dir) {
                   std::ofstream(dir + "/" + kStore) << kForgedStore;
                   ASSERT_EQ(chown((dir + "/" + kStore).c_str(), kNobody, kNobody), 0);
                 },
                 [](const std::string& dir) {
                   return "status store: cannot open " + dir + "/" + kStore +
                          ": it belongs to uid 65534, not to uid 0";
                 },
                 true}),
    testenv::RowName());

// Another user's file moved over the store after it was opened (say while
// the directory was open to others) is never read, nor replaced.
TEST_F(StatusStoreTest, AForeignFileAtTheStoresNameIsNotAdopted) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  StatusMgr store;
  store.SetShareStatus("music", 3);
  WriteText("forged", kForgedStore);
  ASSERT_EQ(chown(PathOf("forged").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(rename(PathOf("forged").c_str(), PathOf(kStore).c_str()), 0);

  EXPECT_EQ(
      ErrorOf([&] { store.SetShareStatus("video", 1); }),
      "status store: cannot open " + PathOf(kStore) + ": it belongs to uid 65534, not to uid 0");
  EXPECT_EQ(ReadText(kStore), kForgedStore);
  struct stat st {};
  ASSERT_EQ(stat(PathOf(kStore).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
}

// Store files that are not a valid store: refused when opening, and never
// overwritten by a store opened before the damage.
struct CorruptCase : testenv::NamedRow<CorruptCase> {
  std::string text;
};

class CorruptStoreTest : public StatusStoreTest,
                         public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptStoreTest, IsRefusedAndLeftAlone) {
  StatusMgr openedBefore;
  WriteText(kStore, GetParam().text);
  const std::string prefix = "status store: " + PathOf(kStore) + " is corrupt: ";
  const std::size_t fds = OpenFds().size();

  const std::string opening = ErrorOf([] { StatusMgr store; });
  EXPECT_EQ(opening.rfind(prefix, 0), 0U) << opening;
  EXPECT_GT(opening.size(), prefix.size()) << "no cause given";
  EXPECT_EQ(opening.find('\n'), std::string::npos) << opening;
  EXPECT_EQ(OpenFds().size(), fds);

  const std::string updating = ErrorOf([&] { openedBefore.SetShareStatus("music", 3); });
  EXPECT_EQ(updating.rfind(prefix, 0), 0U) << updating;
  EXPECT_EQ(ReadText(kStore), GetParam().text);
  EXPECT_FALSE(Exists(kTemp));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CorruptStoreTest,
    ::testing::Values(
        CorruptCase{"EmptyFile", ""}, CorruptCase{"NotJson", "music=3\n"},
        CorruptCase{"Truncated", R"({"shares":{"music":{"status":3,)"},
        CorruptCase{"TrailingText", R"({"shares":{}} and more)"},
        CorruptCase{"TopLevelArray", "[]"}, CorruptCase{"NoShares", "{}"},
        CorruptCase{"SharesNotAnObject", R"({"shares":[]})"},
        CorruptCase{"EntryNotAnObject", R"({"shares":{"music":3}})"},
        CorruptCase{"StatusAsText", R"({"shares":{"music":{"status":"3","time":1}}})"},
        CorruptCase{"TimeMissing", R"({"shares":{"music":{"status":3}}})"},
        CorruptCase{"TimeAsText", R"({"shares":{"music":{"status":3,"time":"1"}}})"},
        CorruptCase{"DuplicateShare",
                    R"({"shares":{"m":{"status":1,"time":1},"m":{"status":2,"time":1}}})"},
        CorruptCase{"NestedTooDeep", std::string(5000, '[') + std::string(5000, ']')},
        // The reader stops at a NUL and would take what stands before it.
        CorruptCase{"NulAfterTheStore", "{\"shares\":{}}\0 and more"s},
        CorruptCase{"NulInsideAString", "{\"shares\":{},\"note\":\"a\0b\"}"s},
        CorruptCase{"EntryWithAnotherMember",
                    R"({"shares":{"music":{"status":3,"time":1,"owner":"x"}}})"},
        // Deeper than the format anywhere, kept members included.
        CorruptCase{"KeptMemberNestedBeyondTheFormat",
                    R"({"note":{"a":{"b":{"c":1}}},"shares":{}})"}),
    testenv::RowName());

// The cause names the share whose entry is bad as JSON text, all of it: a
// NUL byte inside the name does not end it.
TEST_F(StatusStoreTest, CorruptEntryIsNamedByTheWholeShareName) {
  const std::string tail = " is not an object with an integer \"status\" and \"time\"";
  const std::string prefix = "status store: " + PathOf(kStore) + " is corrupt: the entry of share ";
  WriteText(kStore, R"({"shares":{"a\u0000b":3}})");
  EXPECT_EQ(ErrorOf([] { StatusMgr store; }), prefix + R"("a\u0000b")" + tail);
  WriteText(kStore, R"({"shares":{"m\u00fcsic":{"status":1}}})");
  EXPECT_EQ(ErrorOf([] { StatusMgr store; }), prefix + R"("m\u00fcsic")" + tail);
  WriteText(kStore, R"({"shares":{"a\u0000b":{"status":1,"time":1,"x\u0000y":0}}})");
  EXPECT_EQ(ErrorOf([] { StatusMgr store; }),
            prefix + R"("a\u0000b" has a member "x\u0000y" besides "status" and "time")");
}

// A store nested about 156 deep used to end a thread on a small stack, as a
// service's worker threads have, instead of being refused. In a child, so
// that a crash ends only the child.
TEST_F(StatusStoreTest, DeepStoreIsCorruptEvenOnASmallStack) {
  // 64 KiB, or the smallest stack a thread may have where that is more
  // (128 KiB on aarch64); a reader without a depth limit runs out of a 64 KiB
  // stack at about 156 levels, so the nesting grows with the stack.
  const std::size_t smallStack = std::max<std::size_t>(
      std::size_t{64} * 1024, static_cast<std::size_t>(sysconf(_SC_THREAD_STACK_MIN)));
  const std::size_t depth = 156 * smallStack / (std::size_t{64} * 1024);
  WriteText(kStore,
            "{\"shares\":{},\"note\":" + std::string(depth, '[') + std::string(depth, ']') + "}");
  const std::string prefix = "status store: " + PathOf(kStore) + " is corrupt: ";
  EXPECT_EQ(testenv::RunForked([&] {
              std::string error;
              auto open = [&] { error = ErrorOf([] { StatusMgr store; }); };
              if (!testenv::RunOnStack(smallStack, open)) {
                return 2;
              }
              return error.rfind(prefix, 0) == 0 ? 0 : 1;
            }),
            0)
      << "1: not refused as corrupt, 2: no thread with that stack";
}

// No store of real shares comes near 16 MiB; a larger file is refused before
// a byte of it is read, so a sparse file of gigabytes costs nothing, and an
// update that would grow the store past the bound is refused too.
constexpr std::size_t kStoreBound = std::size_t{16} << 20;

// A valid store of exactly `size` bytes: its shares and a padding member.
std::string StoreOfSize(std::size_t size) {
  const std::string head = R"({"shares":{"video":{"status":1,"time":5}},"pad":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(StatusStoreTest, StoreLargerThanTheBoundIsCorrupt) {
  const std::string prefix = "status store: " + PathOf(kStore) + " is corrupt: it holds ";
  WriteText(kStore, StoreOfSize(kStoreBound + 1));
  EXPECT_EQ(ErrorOf([] { StatusMgr store; }),
            prefix + "16777217 bytes, more than the 16777216 a store may hold");

  // Valid but for its size, and never read: "{}" then a hole.
  { std::ofstream(PathOf(kStore), std::ios::trunc) << R"({"shares":{}})"; }
  constexpr off_t kSparse = off_t{3} << 30;
  ASSERT_EQ(truncate(PathOf(kStore).c_str(), kSparse), 0);
  EXPECT_EQ(ErrorOf([] { StatusMgr store; }),
            prefix + "3221225472 bytes, more than the 16777216 a store may hold");
}

TEST_F(StatusStoreTest, UpdateThatWouldPassTheBoundIsRefused) {
  const std::string text = StoreOfSize(kStoreBound);
  WriteText(kStore, text);
  StatusMgr store;  // at the bound it is still a store
  const std::string error = ErrorOf([&] { store.SetShareStatus("music", 3); });
  EXPECT_EQ(
      error.rfind("status store: cannot update " + PathOf(kStore) + ": the store would hold ", 0),
      0U)
      << error;
  EXPECT_EQ(ReadText(kStore), text);
  EXPECT_FALSE(Exists(kTemp));
}

// Something not ours where the temporary file goes: the update must fail,
// without touching it, following it or changing the store.
struct BlockedTempCase : testenv::NamedRow<BlockedTempCase> {
  std::function<void(const std::string& dir)> block;
  const char* cause;
};

class BlockedTempTest : public StatusStoreTest,
                        public ::testing::WithParamInterface<BlockedTempCase> {};

TEST_P(BlockedTempTest, UpdateFailsAndChangesNothing) {
  StatusMgr store;
  store.SetShareStatus("music", 3);
  const std::string storeText = ReadText(kStore);
  WriteText("outside", "keep");
  GetParam().block(dir_);
  const std::size_t fds = OpenFds().size();

  EXPECT_EQ(ErrorOf([&] { store.SetShareStatus("video", 1); }),
            "status store: cannot create " + PathOf(kTemp) + ": " + GetParam().cause);
  EXPECT_EQ(OpenFds().size(), fds);
  EXPECT_EQ(ReadText(kStore), storeText);
  EXPECT_EQ(ReadText("outside"), "keep");
  EXPECT_TRUE(Exists(kTemp));

  // Once the obstacle is gone the same store works again.
  std::filesystem::remove_all(PathOf(kTemp));
  store.SetShareStatus("video", 1);
  EXPECT_EQ(ReadStore()["shares"]["video"]["status"], 1);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, BlockedTempTest,
                         ::testing::Values(BlockedTempCase{"Directory",
                                                           [](const std::string& dir) {
                                                             const std::string temp =
                                                                 dir + "/" + kTemp;
                                                             ASSERT_EQ(mkdir(temp.c_str(), 0755),
                                                                       0);
                                                             std::ofstream(temp + "/inside") << "x";
                                                           },
                                                           "Is a directory"}),
                         testenv::RowName());

// Anything else at the temporary file's name is a leftover of ours (only the
// holder of the lock writes there): it is removed, never followed, and the
// update goes through.
class StaleTempTest : public StatusStoreTest,
                      public ::testing::WithParamInterface<BlockedTempCase> {};

TEST_P(StaleTempTest, IsRemovedWithoutFollowingAndTheUpdateDone) {
  StatusMgr store;
  store.SetShareStatus("music", 3);
  WriteText("outside", "keep");
  GetParam().block(dir_);

  store.SetShareStatus("video", 1);
  EXPECT_EQ(ReadStore()["shares"]["video"]["status"], 1);
  EXPECT_EQ(ReadStore()["shares"]["music"]["status"], 3);
  EXPECT_EQ(ReadText("outside"), "keep");
  EXPECT_FALSE(Exists(kTemp));
  EXPECT_FALSE(Exists("nowhere"));
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, StaleTempTest,
    ::testing::Values(BlockedTempCase{"SymlinkToAFile",
                                      [](const std::string& dir) {
                                        ASSERT_EQ(symlink((dir + "/outside").c_str(),
                                                          (dir + "/" + kTemp).c_str()),
                                                  0);
                                      },
                                      ""},
                      BlockedTempCase{"DanglingSymlink",
                                      [](const std::string& dir) {
                                        ASSERT_EQ(symlink((dir + "/nowhere").c_str(),
                                                          (dir + "/" + kTemp).c_str()),
                                                  0);
                                      },
                                      ""},
                      BlockedTempCase{"Fifo",
                                      [](const std::string& dir) {
                                        ASSERT_EQ(mkfifo((dir + "/" + kTemp).c_str(), 0644), 0);
                                      },
                                      ""}),
    testenv::RowName());

TEST_F(StatusStoreTest, DirectoryAtTempNameKeepsItsContents) {
  StatusMgr store;
  const std::string temp = PathOf(kTemp);
  ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
  WriteText(std::string(kTemp) + "/inside", "x");
  EXPECT_NE(ErrorOf([&] { store.SetShareStatus("music", 3); }), "<no exception>");
  EXPECT_EQ(ReadText(std::string(kTemp) + "/inside"), "x");
  EXPECT_FALSE(Exists(kStore));
}

TEST_F(StatusStoreTest, FailedWriteRemovesItsTempFileAndKeepsTheStore) {
  StatusMgr store;
  for (int i = 0; i < 100; ++i) {
    store.SetShareStatus("share" + std::to_string(i), i);
  }
  const std::string storeText = ReadText(kStore);
  const std::size_t fds = OpenFds().size();
  {
    const testenv::FileSizeCap cap(storeText.size() / 2);
    EXPECT_EQ(ErrorOf([&] { store.SetShareStatus("music", 3); }),
              "status store: cannot write " + PathOf(kTemp) + ": File too large");
  }
  EXPECT_EQ(ReadText(kStore), storeText);
  EXPECT_FALSE(Exists(kTemp));
  EXPECT_EQ(OpenFds().size(), fds);
}

TEST_F(StatusStoreTest, TempFileLeftByADeadWriterIsReplaced) {
  WriteText(kTemp, "half a store");
  StatusMgr store;
  store.SetShareStatus("music", 3);
  EXPECT_EQ(ReadStore()["shares"]["music"]["status"], 3);
  EXPECT_FALSE(Exists(kTemp));
}

// A service may run with 0-2 closed. The store's files must then stay off
// them, or what another thread writes to its standard output or error lands
// in the store: in a child, whose exit status says what went wrong.
TEST_F(StatusStoreTest, WritesToClosedStandardStreamsNeverReachTheStore) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer reports the neighbour's writes to descriptors that another "
                  "thread opens as a race on them: the very race this test stages";
#endif
  constexpr int kUpdates = 100;
  const int status = testenv::RunForked([&] {
    testenv::CloseStandardStreams();
    const testenv::StdioNeighbour neighbour;
    int fault = 0;
    try {
      StatusMgr store;
      for (int u = 0; u < kUpdates; ++u) {
        store.SetShareStatus("s" + std::to_string(u), u);
      }
      for (const int fd : OpenFds()) {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (fd < 3 && readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind(dir_, 0) == 0) {
          fault = 2;  // a file of the store on a standard stream
        }
      }
    } catch (const std::exception&) {
      fault = 1;  // an update failed
    }
    return fault;
  });
  EXPECT_EQ(status, 0) << "1: an update failed, 2: a descriptor of the store below 3";
  const Json::Value shares = ReadStore()["shares"];
  EXPECT_EQ(shares.size(), static_cast<Json::ArrayIndex>(kUpdates));
  EXPECT_EQ(ReadText(kStore).find("neighbour"), std::string::npos);
}

// Many threads open a store for each update, as the service does, with
// standard output and error closed and a neighbour writing to them: the
// reserves of two threads overlap all the time, and the end of one must not
// free a number that another's new temporary file then takes.
TEST_F(StatusStoreTest, ConcurrentOpensNeverTakeANeighboursWrite) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer reports the neighbour's writes to descriptors that another "
                  "thread opens as a race on them: the very race this test stages";
#endif
  constexpr int kThreads = 12;
  constexpr int kUpdates = 80;  // kThreads * kUpdates shares, within a store's bound
  const int status = testenv::RunForked([&] {
    testenv::CloseStandardStreams();
    if (open("/dev/null", O_RDONLY) != 0) {  // new descriptors then start at 1
      return 3;
    }
    const testenv::StdioNeighbour neighbour;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int u = 0; u < kUpdates && failed.load() == 0; ++u) {
          try {
            StatusMgr().SetShareStatus("s" + std::to_string(t) + "-" + std::to_string(u), u);
          } catch (const std::exception& e) {
            if (failed.exchange(1) == 0) {
              std::ofstream(PathOf("error")) << e.what();
            }
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    return failed.load();
  });
  EXPECT_EQ(status, 0) << "1: an update failed: " << (Exists("error") ? ReadText("error") : "");
  EXPECT_EQ(ReadText(kStore).find("neighbour"), std::string::npos);
  EXPECT_EQ(ReadStore()["shares"].size(), static_cast<Json::ArrayIndex>(kThreads * kUpdates));
}

// Concurrent writers, each on shares of its own: a lost update shows as a
// missing share.
constexpr int kWriters = 8;
constexpr int kUpdatesPerWriter = 50;

std::string ShareOf(const char* kind, int writer, int update) {
  return kind + std::to_string(writer) + "-" + std::to_string(update);
}

void ExpectAllShares(const Json::Value& shares, const char* kind, int writers) {
  EXPECT_EQ(shares.size(), static_cast<Json::ArrayIndex>(writers * kUpdatesPerWriter));
  for (int w = 0; w < writers; ++w) {
    for (int u = 0; u < kUpdatesPerWriter; ++u) {
      const std::string share = ShareOf(kind, w, u);
      EXPECT_EQ(shares[share]["status"], u) << share;
    }
  }
}

struct ThreadCase : testenv::NamedRow<ThreadCase> {
  bool sharedStore;
};

class ConcurrentThreadsTest : public StatusStoreTest,
                              public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(ConcurrentThreadsTest, LoseNoUpdate) {
  StatusMgr shared;
  std::mutex errorsMutex;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      try {
        std::unique_ptr<StatusMgr> own;
        if (!GetParam().sharedStore) {
          own = std::make_unique<StatusMgr>();
        }
        StatusMgr& store = own ? *own : shared;
        for (int u = 0; u < kUpdatesPerWriter; ++u) {
          store.SetShareStatus(ShareOf("t", w, u), u);
        }
      } catch (const std::exception& e) {
        const std::lock_guard<std::mutex> lock(errorsMutex);
        errors.emplace_back(e.what());
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
  ExpectAllShares(ReadStore()["shares"], "t", kWriters);
}

INSTANTIATE_TEST_SUITE_P(Stores, ConcurrentThreadsTest,
                         ::testing::Values(ThreadCase{"StorePerThread", false},
                                           ThreadCase{"OneStoreForAll", true}),
                         testenv::RowName());

TEST_F(StatusStoreTest, ConcurrentProcessesLoseNoUpdate) {
  constexpr int kProcesses = 4;
  // Only the library runs in the children.
  const std::vector<int> statuses = testenv::RunInChildren(kProcesses, [](int p) {
    StatusMgr store;
    for (int u = 0; u < kUpdatesPerWriter; ++u) {
      store.SetShareStatus(ShareOf("p", p, u), u);
    }
  });
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(statuses[static_cast<std::size_t>(p)], 0) << "child " << p << " failed";
  }
  ExpectAllShares(ReadStore()["shares"], "p", kProcesses);
}

// The service opens a store for each update, unlocked, while others replace
// the file: a store file renamed away between our open and our look at it
// is a replaced store, not a broken one.
TEST_F(StatusStoreTest, ConcurrentOpeningWhileOthersUpdateNeverFails) {
  constexpr int kOpeners = 3;
  constexpr int kMostOpens = 100000;  // should the writer never finish
  const std::string done = PathOf("writer-done");
  const std::vector<int> statuses = testenv::RunInChildren(1 + kOpeners, [&](int p) {
    if (p == 0) {
      StatusMgr store;
      for (int u = 0; u < 1000; ++u) {
        store.SetShareStatus("music", u);
      }
      std::ofstream(done) << "";
      return;
    }
    struct stat st {};
    for (int i = 0; i < kMostOpens && stat(done.c_str(), &st) != 0; ++i) {
      const StatusMgr store;
    }
  });
  for (int p = 0; p <= kOpeners; ++p) {
    EXPECT_EQ(statuses[static_cast<std::size_t>(p)], 0) << "child " << p << " failed";
  }
}

}  // namespace
