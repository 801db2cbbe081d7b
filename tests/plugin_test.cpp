// The loader's ownership of a plug-in: a moved plug-in stays loaded under
// its new owner, and an owner given another plug-in unloads its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "testenv/test_env.h"
#include "vakohost/plugin.h"

namespace {

using testenv::IsLoaded;

Json::Value Payload() {
  Json::Value data(Json::objectValue);
  data["path"] = "/volume1/music/a.flac";
  return data;
}

TEST(PluginTest, MovedPluginStaysLoadedUnderItsNewOwner) {
  const testenv::Platform platform;
  const std::string path = testenv::PluginPath();
  vakohost::Plugin first(path);
  void* const handle = first.Handle();
  {
    const vakohost::Plugin second(std::move(first));
    EXPECT_EQ(second.Handle(), handle);
    EXPECT_EQ(second.Path(), path);
    EXPECT_EQ(first.Handle(), nullptr);   // NOLINT(bugprone-use-after-move): what a move leaves
    EXPECT_EQ(first.Handler(), nullptr);  // NOLINT(bugprone-use-after-move)
    second.Handler()("index_rebuilt", Payload());
  }
  EXPECT_FALSE(IsLoaded(path)) << "the moved-from owner kept a hold on the plug-in";
}

TEST(PluginTest, AssignedPluginUnloadsTheOneItHeld) {
  const testenv::Platform platform;
  const std::string path = testenv::PluginPath();
  const std::string otherPath = testenv::LibDir() + "/host_test_plugin.so";
  vakohost::Plugin owner(path);
  vakohost::Plugin& same = owner;
  owner = std::move(same);
  ASSERT_TRUE(IsLoaded(path)) << "assigned to itself, it let the plug-in go";
  owner.Handler()("index_rebuilt", Payload());

  vakohost::Plugin other(otherPath);
  void* const otherHandle = other.Handle();
  owner = std::move(other);
  EXPECT_FALSE(IsLoaded(path)) << "the plug-in it held is still loaded";
  EXPECT_EQ(owner.Handle(), otherHandle);
  EXPECT_EQ(owner.Path(), otherPath);
  EXPECT_EQ(other.Handle(), nullptr);  // NOLINT(bugprone-use-after-move): what a move leaves
}

}  // namespace
