// The stand-ins' lock files: private to their user, and locked with a
// bounded wait.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "support/unique_fd.h"

namespace vakoplatform {

// How long the stand-ins wait for one of their locks. Honest holders keep a
// lock for one read-modify-write of a small file (milliseconds; under heavy
// contention on a slow disk well below a second), so a wait this long means
// a holder that is stuck or not ours, and the caller gets an error instead
// of a thread blocked without end.
constexpr std::chrono::milliseconds kLockWaitBound{10000};

// Opens the lock file `name` in the state directory `dirFd` for reading,
// under the state directory's rule (OpenStateFile), creating it with mode
// 0600 when missing. flock needs nothing but an open descriptor, so whoever
// can open a lock file can stall its users: one that keeps the rule but that
// others may read (left by an older version) is made private; one that
// breaks the rule is refused and left as it is. On failure the result holds
// no descriptor and `problem` says why, e.g. "Is a directory", "it has 2
// hard links, not 1" or "it belongs to uid 65534, not to uid 0".
// `info`, when given, receives what fstat said of the file.
UniqueFd OpenPrivateLockFile(int dirFd, const char* name, std::string& problem,
                             struct stat* info = nullptr);

// "<lockPath> stayed locked for 10 s": why a wait for the lock at
// `lockPath` ended after kLockWaitBound.
std::string LockWaitExceeded(const std::string& lockPath);

// Holds an exclusive flock on a descriptor for its lifetime; releases it on
// destruction.
class ExclusiveFlock {
 public:
  // Waits at most `bound` for the lock. `error` is 0 when it is held,
  // ETIMEDOUT when the bound passed, or flock's errno, so the caller can name
  // the file in its message.
  ExclusiveFlock(int fd, std::chrono::milliseconds bound, int& error) noexcept;
  ~ExclusiveFlock();
  // Leaves the lock held past the end of this object, for a caller that
  // lets it go itself.
  void Keep() noexcept { fd_ = -1; }
  ExclusiveFlock(const ExclusiveFlock&) = delete;
  ExclusiveFlock& operator=(const ExclusiveFlock&) = delete;

 private:
  int fd_ = -1;  // -1 when the lock was not obtained
};

}  // namespace vakoplatform
