// Where the stand-ins keep their files.
#include "support/state_dir.h"

#include <cstdlib>

namespace vakoplatform {
namespace {

constexpr char kStateDirVariable[] = "VAKO_STATE_DIR";
constexpr char kDefaultStateDir[] = "/var/lib/vako";

}  // namespace

std::string StateDir() {
  const char* dir = std::getenv(kStateDirVariable);
  std::string result = (dir != nullptr && *dir != '\0') ? dir : kDefaultStateDir;
  while (result.size() > 1 && result.back() == '/') {
    result.pop_back();
  }
  return result;
}

std::string InDir(const std::string& dir, const char* name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

}  // namespace vakoplatform
