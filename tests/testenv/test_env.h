// What the plug-in's tests need around them: a private state directory and
// root for the stand-in platform, where the build put the plug-in and the
// stand-ins, and readers of the stand-ins' persistent effects. The plug-in
// itself is loaded with vakohost::Plugin (host/plugin.h).
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace testenv {

// The stand-in platform for one test: VAKO_STATE_DIR and VAKO_ROOT point at
// private directories, and the built notifier is installed below the root
// where the plug-in launches it. Restores the environment on destruction.
class Platform {
 public:
  // Its directories below `parent`, or below the system's temporary
  // directory when that is empty.
  explicit Platform(const std::string& parent = "");
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  const std::string& StateDir() const { return state_.Path(); }
  const std::string& Root() const { return root_.Path(); }
  std::string StatusFile() const { return StateDir() + "/share_status.json"; }
  std::string SpoolFile() const { return StateDir() + "/notifications.jsonl"; }

  // The status recorded for `share`, or -1 when none is.
  int Status(const std::string& share) const;
  // The status store's whole file, or null when it does not exist.
  Json::Value StatusStore() const;
  // The notification records, waiting up to `deadlineSeconds` for at least
  // `expected` of them (the notifier runs detached).
  std::vector<Json::Value> Notifications(std::size_t expected, int deadlineSeconds = 20) const;

 private:
  TempDir state_;
  TempDir root_;
};

std::string ReadFile(const std::string& path);
// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);
// Whether the library at `path` is loaded in this process.
bool IsLoaded(const std::string& path);
Json::Value ParseJson(const std::string& text);

// Where the plug-in launches the notifier (below the platform's root), and
// the arguments it gives it: the product's, for the checks to compare with.
extern const char kNotifierLaunchPath[];
const std::vector<std::string>& NotifierArgs();

// Where this build put the plug-in and the stand-ins' programs and
// libraries, compiled in: a test program needs no environment to find them.
std::string PluginPath();
std::string NotifierPath();
std::string BinDir();
std::string LibDir();

}  // namespace testenv
