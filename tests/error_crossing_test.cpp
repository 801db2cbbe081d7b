// An Error thrown in the plug-in is caught by its type in the caller. This
// binary links the plug-in, so it also proves at link time that the type
// information of vakotrovik::Error is exported.
#include <gtest/gtest.h>

#include <typeinfo>

#include "common/error.h"
#include "testenv/test_env.h"
#include "vakohost/plugin.h"

namespace {

TEST(ErrorCrossingTest, IsCaughtByTypeAfterLeavingHandler) {
  const vakohost::Plugin plugin(testenv::PluginPath());
  const Json::Value data(Json::objectValue);
  try {
    plugin.Handler()("index_crashed", data);
    FAIL() << "no exception";
  } catch (const vakotrovik::Error& e) {
    EXPECT_EQ(e.GetCode(), vakotrovik::Error::INVALID_PARAMETER);
    EXPECT_STREQ(e.what(), "Missing property: path, data={}");
    EXPECT_EQ(typeid(e), typeid(vakotrovik::Error));
  }
}

}  // namespace
