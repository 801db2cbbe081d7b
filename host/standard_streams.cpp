// Guarding the standard descriptors; see standard_streams.h.
#include "standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstring>
#include <string>

#include "report.h"

namespace vakohost {
namespace {

bool closedAtStart[3] = {false, false, false};

void IgnoreBrokenPipe(int) {}

}  // namespace

bool OpenStandardDescriptors() {
  constexpr const char* kNames[] = {"standard input", "standard output", "standard error"};
  for (int fd = 0; fd < 3; ++fd) {
    // F_GETFD fails for nothing but a closed descriptor.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {  // GCOVR_EXCL_BR_LINE
      continue;
    }
    // The lowest free descriptor is this one: the lower ones are open.
    // Flags known when compiled: a fortified build then calls open itself.
    const int opened = fd == 0 ? open("/dev/null", O_RDONLY) : open("/dev/null", O_WRONLY);
    if (opened != fd) {
      const int error = errno;
      // On standard error, unless that is the one closed.
      PrintLine(stderr, std::string(kProgram) + ": cannot open /dev/null for the closed " +
                            kNames[fd] + ": " + std::strerror(error));
      return false;
    }
    closedAtStart[fd] = true;
  }
  return true;
}

bool CatchBrokenPipes() {
  // A handler rather than SIG_IGN: an ignored signal stays ignored in the
  // programs the plug-in launches, a caught one is back to its default.
  struct sigaction action {};
  action.sa_handler = IgnoreBrokenPipe;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool ClosedAtStart(int fd) { return fd >= 0 && fd < 3 && closedAtStart[fd]; }

int WriteWaiting(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    // GCOVR_EXCL_START: Linux's write of at least one byte gives a count
    // or an error, never 0; a device that gave 0 must not be retried for
    // ever.
    if (written == 0) {
      return EIO;
    }
    // GCOVR_EXCL_STOP
    // EWOULDBLOCK is EAGAIN on Linux: the second test never decides.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {  // GCOVR_EXCL_BR_LINE
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) {
        return errno;
      }
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace vakohost
