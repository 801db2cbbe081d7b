// Laying out and selecting a private stand-in platform; see private_platform.h.
#include "private_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vakohost {
namespace {

namespace fs = std::filesystem;

// Creates a platform directory tree with a link to the notifier, and separately points the process
// environment at such a tree. The two entry points share no state: both derive the same "state"
// and "root" paths from the directory they are given, so UsePlatform also accepts a tree laid out
// by an earlier process. Failures surface as std::runtime_error.
constexpr char kNotifierName[] = "vakokronotify";
// Without a leading slash, because appending an absolute path with operator/ would discard
// DIR/root.
constexpr char kNotifierBelowRoot[] = "usr/vako/bin";

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// A fresh directory only its owner may enter, as a test's private one is.
void MakePrivateDirectory(const fs::path& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    Fail("cannot create " + path.string(), errno);
  }
}

// The notifier of the same build: the build puts its programs side by side.
fs::path NotifierNextToThisProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("cannot find this program's directory: " + error.message());
  }
  fs::path notifier = self.parent_path() / kNotifierName;
  if (access(notifier.c_str(), X_OK) != 0) {
    Fail("no notifier at " + notifier.string(), errno);
  }
  return notifier;
}

fs::path Absolute(const std::string& dir) {
  std::error_code error;
  fs::path path = fs::absolute(dir, error);
  if (error) {
    throw std::runtime_error("cannot make " + dir + " absolute: " + error.message());
  }
  return path;
}

}  // namespace

void LayOutPlatform(const std::string& dir) {
  // Looked up before anything is created, so a missing notifier leaves no half-made platform
  // behind.
  const fs::path notifier = NotifierNextToThisProgram();
  const fs::path top = Absolute(dir);
  // Only DIR itself may exist already; a second run on the same DIR fails at "state".
  if (mkdir(top.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail("cannot create " + top.string(), errno);
  }
  MakePrivateDirectory(top / "state");
  MakePrivateDirectory(top / "root");
  const fs::path bin = top / "root" / kNotifierBelowRoot;
  std::error_code error;
  fs::create_directories(bin, error);
  if (!error) {
    fs::create_symlink(notifier, bin / kNotifierName, error);
  }
  if (error) {
    throw std::runtime_error("cannot install the notifier in " + bin.string() + ": " +
                             error.message());
  }
}

void UsePlatform(const std::string& dir) {
  const fs::path top = Absolute(dir);
  // The final 1 replaces values already set. If the second call fails, the first variable stays
  // changed.
  if (setenv("VAKO_STATE_DIR", (top / "state").c_str(), 1) != 0 ||
      setenv("VAKO_ROOT", (top / "root").c_str(), 1) != 0) {
    Fail("cannot set the platform's environment", errno);
  }
}

}  // namespace vakohost
