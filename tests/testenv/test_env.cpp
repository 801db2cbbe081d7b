// Test environment for the plug-in; see test_env.h.
#include "test_env.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <json/reader.h>

namespace testenv {
namespace fs = std::filesystem;

std::string PluginPath() { return VAKO_TEST_PLUGIN; }
std::string NotifierPath() { return VAKO_TEST_NOTIFIER; }
std::string BinDir() { return VAKO_TEST_BIN_DIR; }
std::string LibDir() { return VAKO_TEST_LIB_DIR; }

const char kNotifierLaunchPath[] = "/usr/vako/bin/vakokronotify";

const std::vector<std::string>& NotifierArgs() {
  static const std::vector<std::string> args = {
      "-c",
      "VAKO.Trovik.Application",
      "-b",
      "true",
      "-e",
      "false",
      "@administrators",
      "app:displayname",
      "error:index_db_corrupt",
      "<a data-vako-app=\"VAKO.Trovik.Application\" data-vako-fn=\"preference\">",
      "</a>",
  };
  return args;
}

Platform::Platform(const std::string& parent) : state_(parent), root_(parent) {
  // Joined as strings because the launch path starts with a slash: fs::path's operator/ would drop
  // the root and yield the absolute path alone.
  const fs::path notifier = Root() + kNotifierLaunchPath;
  fs::create_directories(notifier.parent_path());
  fs::create_symlink(NotifierPath(), notifier);
  // The environment belongs to the whole process and is inherited by programs it starts, so two
  // Platforms alive at once would share the later one's directories.
  setenv("VAKO_STATE_DIR", StateDir().c_str(), 1);
  setenv("VAKO_ROOT", Root().c_str(), 1);
}

Platform::~Platform() {
  // Removes the variables whatever they held before construction, so an earlier value does not
  // come back.
  unsetenv("VAKO_STATE_DIR");
  unsetenv("VAKO_ROOT");
}

// A file that cannot be opened reads as empty text; Notifications relies on this while there is no
// spool file yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty lines inside the text are kept, but a final line end adds none: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD yields a handle only if the library is already resident, and that handle counts as
  // a reference, which dlclose gives back.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &value, &errors)) {
    throw std::runtime_error("not JSON: " + errors + ": " + text);
  }
  return value;
}

Json::Value Platform::StatusStore() const {
  if (!fs::exists(StatusFile())) {
    return Json::Value();
  }
  return ParseJson(ReadFile(StatusFile()));
}

int Platform::Status(const std::string& share) const {
  const Json::Value store = StatusStore();
  // On a const value, a missing "shares" reads as null and find on null gives nullptr, so an
  // absent store file also ends in -1.
  const Json::Value* entry = store["shares"].find(share.data(), share.data() + share.size());
  return entry == nullptr ? -1 : (*entry)["status"].asInt();
}

// Rereads the whole spool file about every 20 ms. On timeout it returns what is there instead of
// throwing, so the caller must check the size, which may also exceed expected. The file is read at
// least once, even with a deadline of 0.
std::vector<Json::Value> Platform::Notifications(std::size_t expected, int deadlineSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
  for (;;) {
    std::vector<Json::Value> records;
    std::istringstream lines(ReadFile(SpoolFile()));
    for (std::string line; std::getline(lines, line);) {
      records.push_back(ParseJson(line));
    }
    if (records.size() >= expected || std::chrono::steady_clock::now() > deadline) {
      return records;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testenv
