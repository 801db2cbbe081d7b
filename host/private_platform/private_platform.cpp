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

#include "support/vako_root.h"

namespace vakohost {
namespace {

namespace fs = std::filesystem;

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
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    Fail(path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    throw std::runtime_error(path + " is not a directory");
  }
}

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

// `text` in single quotes for sh, each quote in it closed, escaped and
// reopened.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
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
  if (mkdir(top.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail("cannot create " + top.string(), errno);
  }
  PrivatePlatform platform = PlatformAt(top);
  MakePrivateDirectory(platform.stateDir);
  MakePrivateDirectory(platform.root);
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
  return platform;
}

PrivatePlatform FindPlatform(const std::string& dir) {
  PrivatePlatform platform = PlatformAt(Absolute(dir));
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
