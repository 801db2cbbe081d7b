// The status store reading a file that grows between the look that measures
// it and the read (a neighbour of the store's user appending to it): the
// look is this program's fstat(), which the library's call binds to, and
// which appends to the store file once it has measured it.
#undef _FORTIFY_SOURCE  // fstat below must be a plain function

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "fileindex/status_mgr.h"
#include "testenv/temp_dir.h"
#include "testenv/test_env.h"

namespace {

constexpr char kStoreName[] = "/share_status.json";

// What the next look at the store file appends to it, or nullptr.
std::atomic<const std::string*> gGrowth{nullptr};

bool IsStoreFile(int fd) {
  char path[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  const std::size_t suffix = sizeof kStoreName - 1;
  return length > 0 && static_cast<std::size_t>(length) >= suffix &&
         std::strcmp(path + length - suffix, kStoreName) == 0;
}

void Append(int fd, const std::string& text) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const int out = open(link.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (out < 0 || write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::abort();  // the test's own step failed: nothing to judge
  }
  close(out);
}

}  // namespace

// Replaces the C library's fstat() for the whole process, libfileindex.so
// included (with 64-bit file offsets on a 32-bit target <sys/stat.h> gives
// it, this definition included, the 64-bit entry point's name). It measures
// as fstat does; the parameters keep the C library's names, so the two
// declarations agree.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's names
extern "C" int fstat(int __fd, struct stat* __buf) noexcept {
  const int result = fstatat(__fd, "", __buf, AT_EMPTY_PATH);
  if (result == 0 && gGrowth.load() != nullptr && S_ISREG(__buf->st_mode) && IsStoreFile(__fd)) {
    if (const std::string* growth = gGrowth.exchange(nullptr)) {
      Append(__fd, *growth);
    }
  }
  return result;
}

namespace {

using vakotrovik::fileindex::StatusMgr;

class StoreGrowthTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(setenv("VAKO_STATE_DIR", state_.Path().c_str(), 1), 0); }
  void TearDown() override {
    gGrowth.store(nullptr);
    unsetenv("VAKO_STATE_DIR");
  }

  // The store file holds `text` until it is measured, `text` and `growth`
  // when it is read.
  void Plant(const std::string& text, const std::string& growth) {
    testenv::WriteFile(file_, text);
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
    growth_ = growth;
    gGrowth.store(&growth_);
  }

  testenv::TempDir state_;
  const std::string file_ = state_.Path() + kStoreName;
  std::string growth_;
};

// Cut at its measured size the text would be no store.
TEST_F(StoreGrowthTest, AStoreThatGrowsWhileReadIsReadWhole) {
  Plant(R"({"shares":{"video":{"status":1,"time":5})",
        R"(,"photo":{"status":2,"time":6},"docs":{"status":4,"time":7}}})");
  StatusMgr store;
  EXPECT_EQ(gGrowth.load(), nullptr) << "the store file was never measured";
  store.SetShareStatus("music", 3);

  const Json::Value shares = testenv::ParseJson(testenv::ReadFile(file_))["shares"];
  EXPECT_EQ(shares.size(), 4U);
  EXPECT_EQ(shares["video"]["status"], 1);
  EXPECT_EQ(shares["photo"]["status"], 2);
  EXPECT_EQ(shares["docs"]["status"], 4);
  EXPECT_EQ(shares["music"]["status"], 3);
}

// Grown past the bound, the file is read only to one byte past it: no more
// is held, and the message says no more was read.
TEST_F(StoreGrowthTest, AStoreThatGrowsPastTheBoundWhileReadIsCorrupt) {
  constexpr std::size_t kBound = std::size_t{16} << 20;
  const std::string text = R"({"shares":{}})";
  Plant(text, std::string(kBound + kBound / 4, ' '));
  std::string error = "<no exception>";
  try {
    StatusMgr store;
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "status store: " + file_ +
                       " is corrupt: it holds at least 16777217 bytes, more than the 16777216 a "
                       "store may hold");
  EXPECT_EQ(gGrowth.load(), nullptr) << "the store file was never measured";
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), text.size() + kBound + kBound / 4)
      << "the file is left as it is";
}

}  // namespace
