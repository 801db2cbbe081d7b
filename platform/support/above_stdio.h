// Descriptors of the stand-ins above the standard streams: a service may run
// with 0, 1 or 2 closed, and a file of ours there would take in whatever
// another thread of the process writes to its standard output or error.
// Everything here allocates nothing and makes only async-signal-safe calls,
// so it serves between fork and exec too. For a pipe:
//   { const StdioReserve reserve; pipe2(ends, O_CLOEXEC); }
//   ends[0] = MoveAboveStdio(ends[0]); ends[1] = MoveAboveStdio(ends[1]);
#pragma once

#include <sys/types.h>

#include "support/unique_fd.h"

namespace vakoplatform {

// While it lives, each of the descriptors 0-2 that was closed holds a
// placeholder: an O_PATH descriptor of "/", on which read and write fail with
// EBADF as on a closed one. A descriptor made meanwhile (open, pipe2, socket),
// by this thread or another, then lands at 3 or above, and no write meant for
// a standard stream reaches it even for an instant. The placeholders are
// closed on destruction, errno kept. Two races are left, both narrow since a
// reserve lives for one system call: a thread that dup2()s onto one of 0-2
// meanwhile loses that descriptor when the reserve ends; and when another
// thread's reserve ends between this one's look at 0-2 and its open, the
// descriptor may sit on 0-2 for an instant before MoveAboveStdio moves it.
class StdioReserve {
 public:
  StdioReserve() noexcept;
  ~StdioReserve();
  StdioReserve(const StdioReserve&) = delete;
  StdioReserve& operator=(const StdioReserve&) = delete;

 private:
  int held_[3];
  int count_ = 0;
};

// `fd` itself when it is -1 or 3 and above; otherwise a close-on-exec
// duplicate of it at 3 or above (F_DUPFD_CLOEXEC), `fd` closed. -1, errno
// set, when no duplicate can be made; `fd` is closed then too. For a
// descriptor made while another thread closed one of 0-2 under a reserve.
int MoveAboveStdio(int fd) noexcept;

// The one way the stand-ins open files: openat(dirFd, name, flags |
// O_CLOEXEC, mode), retried when interrupted, under a StdioReserve and moved
// above the standard streams, so the result is never 0, 1 or 2. Holds
// nothing on failure, errno then the open's.
UniqueFd OpenAt(int dirFd, const char* name, int flags, mode_t mode = 0) noexcept;

}  // namespace vakoplatform
