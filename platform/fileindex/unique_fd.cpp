// Descriptor and flock owners of libfileindex.so.
#include "unique_fd.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vakotrovik {
namespace fileindex {

UniqueFd::UniqueFd() noexcept : fd_(-1) {}

UniqueFd::UniqueFd(int fd) noexcept : fd_(fd) {}

UniqueFd::~UniqueFd() { Close(); }

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int UniqueFd::Get() const noexcept { return fd_; }

bool UniqueFd::Valid() const noexcept { return fd_ >= 0; }

int UniqueFd::Close() noexcept {
  if (fd_ < 0) {
    return 0;
  }
  const int fd = fd_;
  fd_ = -1;
  // No retry on EINTR: the descriptor is gone already and its number may
  // belong to another thread's file by now.
  if (::close(fd) != 0 && errno != EINTR) {
    return errno;
  }
  return 0;
}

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
