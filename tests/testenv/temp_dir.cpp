// The tests' temporary directory; see temp_dir.h.
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testenv {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
  std::string pattern = (base / "vako-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so on success pattern holds the real directory name,
  // which becomes path_.
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot create a directory like " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor; leftovers then stay behind.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace testenv
