// Laying out, finding and selecting a private stand-in platform; see
// vakohost/private_platform.h.
#include "vakohost/private_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "support/vako_root.h"

namespace vakohost {
namespace {

namespace fs = std::filesystem;

// Creates, checks and exports the directory tree a plug-in run uses. LayOutPlatform and
// FindPlatform both return a PrivatePlatform with absolute paths, the first making the directories
// and the second requiring them. That value then goes to UsePlatform, which changes this process's
// environment, or to ShellAssignments, which only renders text. NotifierUnderRoot takes no
// PrivatePlatform: it reads the environment at the time of the call, so call UsePlatform before
// it.
constexpr char kNotifierName[] = "vakokronotify";

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// A fresh directory only its owner may enter: the state directory must be
// writable by its owner alone.
void MakePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    Fail("cannot create " + path, errno);
  }
}

void RequireDirectory(const std::string& path) {
  // stat follows symbolic links, so a link to a directory is accepted.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    Fail(path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    throw std::runtime_error(path + " is not a directory");
  }
}

// The one place that names the two subdirectories, which keeps creating and finding a platform in
// agreement.
PrivatePlatform PlatformAt(const fs::path& top) {
  return {(top / "state").string(), (top / "root").string()};
}

fs::path Absolute(const std::string& dir) {
  std::error_code error;
  fs::path path = fs::absolute(dir, error);
  if (error) {
    throw std::runtime_error("cannot make " + dir + " absolute: " + error.message());
  }
  return path;
}

// What a layout made, taken back unless it is kept: a layout that failed
// half-way would pass for a platform (and stand in the way of the next
// try). Only what this layout created is removed.
class MadeDirectories {
 public:
  MadeDirectories() = default;
  MadeDirectories(const MadeDirectories&) = delete;
  MadeDirectories& operator=(const MadeDirectories&) = delete;
  ~MadeDirectories() {
    std::error_code ignored;
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      fs::remove_all(*made, ignored);
    }
  }
  void Add(fs::path path) { made_.push_back(std::move(path)); }
  void Keep() { made_.clear(); }

 private:
  std::vector<fs::path> made_;
};

// `text` in single quotes for sh, each quote in it closed, escaped and
// reopened.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes in sh, so it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

PrivatePlatform LayOutPlatform(const std::string& dir, const std::string& notifier) {
  const fs::path top = Absolute(dir);
  MadeDirectories made;
  if (mkdir(top.c_str(), 0700) == 0) {
    made.Add(top);
  } else if (errno != EEXIST) {
    Fail("cannot create " + top.string(), errno);
  }
  PrivatePlatform platform = PlatformAt(top);
  MakePrivateDirectory(platform.stateDir);
  made.Add(platform.stateDir);
  MakePrivateDirectory(platform.root);
  made.Add(platform.root);
  const fs::path link = platform.Notifier();
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  if (!error) {
    fs::create_symlink(notifier, link, error);
  }
  if (error) {
    throw std::runtime_error("cannot install the notifier in " + link.parent_path().string() +
                             ": " + error.message());
  }
  made.Keep();
  return platform;
}

PrivatePlatform FindPlatform(const std::string& dir) {
  PrivatePlatform platform = PlatformAt(Absolute(dir));
  // Checked first, so when both directories are missing the message names "state".
  RequireDirectory(platform.stateDir);
  RequireDirectory(platform.root);
  return platform;
}

void UsePlatform(const PrivatePlatform& platform) {
  if (setenv(kStateDirVariable, platform.stateDir.c_str(), 1) != 0 ||
      setenv(kRootVariable, platform.root.c_str(), 1) != 0) {
    Fail("cannot set the platform's environment", errno);
  }
}

std::string ShellAssignments(const PrivatePlatform& platform) {
  // Exported: what a script runs after the eval (its own tests, another
  // host) must find the same platform.
  return std::string("export ") + kStateDirVariable + "=" + ShellQuoted(platform.stateDir) +
         "\nexport " + kRootVariable + "=" + ShellQuoted(platform.root) + "\n";
}

std::string NotifierUnderRoot() { return vakoplatform::UnderVakoRoot(kNotifierBelowRoot); }

std::string NotifierBesideThisProgram() {
  std::error_code error;
  // The link names the running executable itself, so the result depends on neither argv[0] nor the
  // working directory.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("cannot find this program's directory: " + error.message());
  }
  const fs::path notifier = self.parent_path() / kNotifierName;
  if (access(notifier.c_str(), X_OK) != 0) {
    Fail("no notifier at " + notifier.string(), errno);
  }
  return notifier.string();
}

}  // namespace vakohost
