// The flock owner of libfileindex.so.
#include "file_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "support/retry.h"

namespace vakotrovik {
namespace fileindex {

// Takes a blocking exclusive flock on a descriptor the caller keeps open, recording it in fd_ only
// on success so the destructor never unlocks after a failure.
ExclusiveFlock::ExclusiveFlock(int fd, int& error) noexcept : fd_(-1) {
  if (vakoplatform::RetryOnEintr([&] { return ::flock(fd, LOCK_EX); }) != 0) {
    error = errno;
    return;
  }
  error = 0;
  fd_ = fd;
}

ExclusiveFlock::~ExclusiveFlock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
  }
}

}  // namespace fileindex
}  // namespace vakotrovik
