// Descriptors of the stand-ins above the standard streams.
#include "support/above_stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/retry.h"

namespace vakoplatform {
namespace {

constexpr int kFirstFree = 3;  // after standard input, output and error

}  // namespace

StdioReserve::StdioReserve() noexcept : held_{-1, -1, -1} {
  for (int fd = 0; fd < kFirstFree; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // Lands on the lowest free number, this one unless another thread took
    // it (or freed a lower one) meanwhile.
    const int placeholder = RetryOnEintr([] { return ::open("/", O_PATH | O_CLOEXEC); });
    if (placeholder < 0) {
      return;  // MoveAboveStdio still keeps what is opened off 0-2
    }
    if (placeholder >= kFirstFree) {
      ::close(placeholder);
      continue;
    }
    held_[count_++] = placeholder;
  }
}

StdioReserve::~StdioReserve() {
  const int saved = errno;
  for (int i = 0; i < count_; ++i) {
    ::close(held_[i]);
  }
  errno = saved;
}

int MoveAboveStdio(int fd) noexcept {
  if (fd < 0 || fd >= kFirstFree) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

UniqueFd OpenAt(int dirFd, const char* name, int flags, mode_t mode) noexcept {
  const StdioReserve reserve;
  const int fd = RetryOnEintr([&] { return ::openat(dirFd, name, flags | O_CLOEXEC, mode); });
  return UniqueFd(MoveAboveStdio(fd));
}

}  // namespace vakoplatform
