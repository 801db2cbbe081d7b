// The tests' one temporary directory: made fresh, removed with everything in
// it when it goes out of scope.
#pragma once

#include <string>

namespace testenv {

class TempDir {
 public:
  // Below `parent`, or below the system's temporary directory ($TMPDIR,
  // else /tmp) when it is empty. Throws std::runtime_error.
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testenv
