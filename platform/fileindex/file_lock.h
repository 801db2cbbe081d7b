// Private to libfileindex.so: the owner of a flock, so every way out of the
// status store releases the lock it took.
#pragma once

#include "support/unique_fd.h"

namespace vakotrovik {
namespace fileindex {

using vakoplatform::UniqueFd;

// Holds an exclusive flock on a descriptor for its lifetime.
class ExclusiveFlock {
 public:
  // Blocks until the lock is held; returns errno through `error` (0 on
  // success), so the caller can name the file in its message.
  ExclusiveFlock(int fd, int& error) noexcept;
  ~ExclusiveFlock();
  ExclusiveFlock(const ExclusiveFlock&) = delete;
  ExclusiveFlock& operator=(const ExclusiveFlock&) = delete;

 private:
  int fd_;  // -1 when the lock was not obtained
};

}  // namespace fileindex
}  // namespace vakotrovik
