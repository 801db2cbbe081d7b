// The status store past 2038, where a 32-bit time_t ends: the store runs
// with the clock in 2100 (a time() of this program that the library's call
// binds to), and the time it records is read back by it and by jsoncpp.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fileindex/status_mgr.h"
#include "testenv/temp_dir.h"
#include "testenv/test_env.h"

namespace {

// The clock every caller in the process sees while set; -1: the real one.
std::atomic<std::time_t> fakeNow{-1};

}  // namespace

// Replaces the C library's time() for the whole process, libfileindex.so
// included. Where a 32-bit target is built with 64-bit time, <time.h> gives
// time() the 64-bit entry point's name, this definition included, so this
// replaces the entry point the library is meant to call; a library built
// with a 32-bit time_t calls the other one, which the test then sees.
// The parameter keeps the C library's name, so the two declarations agree.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's name
extern "C" time_t time(time_t* __timer) noexcept {
  std::time_t now = fakeNow.load();
  if (now < 0) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  if (__timer != nullptr) {
    *__timer = now;
  }
  return now;
}

namespace {

using vakotrovik::fileindex::StatusMgr;

// 2100-01-01T00:00:00Z, past the end of a signed 32-bit time_t.
constexpr Json::Int64 kIn2100 = 4102444800;

Json::Value ReadStore(const std::string& path) {
  return testenv::ParseJson(testenv::ReadFile(path));
}

TEST(StatusStoreTimeTest, TimePast2038IsRecordedAndKeptByLaterUpdates) {
  ASSERT_GE(sizeof(std::time_t), 8U) << "a 32-bit time_t: the store's times end in 2038";
  testenv::TempDir state;
  ASSERT_EQ(setenv("VAKO_STATE_DIR", state.Path().c_str(), 1), 0);
  const std::string file = state.Path() + "/share_status.json";

  fakeNow = static_cast<std::time_t>(kIn2100);
  {
    StatusMgr store;
    store.SetShareStatus("music", 3);
  }
  EXPECT_EQ(ReadStore(file)["shares"]["music"]["time"], kIn2100);

  // A later update reads the entry back and keeps it as it was.
  fakeNow = static_cast<std::time_t>(kIn2100 + 1);
  {
    StatusMgr store;
    store.SetShareStatus("video", 1);
  }
  fakeNow = -1;
  const Json::Value shares = ReadStore(file)["shares"];
  EXPECT_EQ(shares["music"]["time"], kIn2100);
  EXPECT_EQ(shares["music"]["status"], 3);
  EXPECT_EQ(shares["video"]["time"], kIn2100 + 1);
  unsetenv("VAKO_STATE_DIR");
}

}  // namespace
