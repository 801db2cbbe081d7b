// Owning wrapper of a file descriptor, private to fileindex-host.
#include "unique_fd.h"

#include <unistd.h>

namespace fihost {

UniqueFd::UniqueFd() : fd_(-1) {}

UniqueFd::UniqueFd(int fd) : fd_(fd) {}

UniqueFd::~UniqueFd() { Reset(); }

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset(other.fd_);
    other.fd_ = -1;
  }
  return *this;
}

int UniqueFd::Get() const { return fd_; }

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close reports EINTR, so a
    // retry could close a descriptor that has just been handed out again.
    static_cast<void>(close(fd_));
  }
  fd_ = fd;
}

}  // namespace fihost
