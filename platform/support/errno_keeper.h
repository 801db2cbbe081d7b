// Keeps errno across a scope: library calls that probe files on a caller's
// behalf must not leave their own errno for the caller to find.
#pragma once

#include <cerrno>

namespace vakoplatform {

// Restores errno to its value at construction when it goes.
class ErrnoKeeper {
 public:
  ErrnoKeeper() noexcept : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

}  // namespace vakoplatform
