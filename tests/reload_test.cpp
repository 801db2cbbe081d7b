// The service reloads plug-ins: after dlclose the library must really be
// gone, and a fresh load must work as the first did.
#include <gtest/gtest.h>

#include <string>

#include "testenv/test_env.h"
#include "vakohost/plugin.h"

namespace {

using testenv::IsLoaded;

TEST(ReloadTest, UnloadsAtDlcloseAndLoadsAgain) {
  const testenv::Platform platform;
  const std::string path = testenv::PluginPath();
  Json::Value data(Json::objectValue);
  data["path"] = "/volume1/music/a.flac";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      const vakohost::Plugin plugin(path);
      ASSERT_TRUE(IsLoaded(path));
      plugin.Handler()("index_rebuilt", data);
    }
    EXPECT_FALSE(IsLoaded(path)) << "something pins the library in memory";
  }
}

}  // namespace
