// An owned file descriptor.
#include "support/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace vakoplatform {

UniqueFd::UniqueFd() noexcept : fd_(-1) {}

UniqueFd::UniqueFd(int fd) noexcept : fd_(fd) {}

UniqueFd::~UniqueFd() { Close(); }

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset(other.fd_);
    other.fd_ = -1;
  }
  return *this;
}

int UniqueFd::Get() const noexcept { return fd_; }

bool UniqueFd::Valid() const noexcept { return fd_ >= 0; }

void UniqueFd::Reset(int fd) noexcept {
  static_cast<void>(Close());
  fd_ = fd;
}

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

}  // namespace vakoplatform
