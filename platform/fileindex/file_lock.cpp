// The flock owner of libfileindex.so.
#include "file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace vakotrovik {
namespace fileindex {

ExclusiveFlock::ExclusiveFlock(int fd, int& error) noexcept : fd_(-1) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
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
