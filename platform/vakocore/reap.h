// Waiting for a process of our own.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "support/retry.h"

namespace vakocore {

// Waits for `pid`; returns 0 and its wait status, or the errno of waitpid.
inline int Reap(pid_t pid, int& status) {
  return vakoplatform::RetryOnEintr([&] { return waitpid(pid, &status, 0); }) == pid ? 0 : errno;
}

// A wait status as an exit status: 0..255, or 128 + the signal that ended it.
inline int ExitStatusOf(int status) {
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

}  // namespace vakocore
