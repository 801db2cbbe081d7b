// Descriptors of the stand-ins above the standard streams: a service may run
// with 0, 1 or 2 closed, and a file of ours there would take in whatever
// another thread of the process writes to its standard output or error.
// Nothing here allocates.
//
// What is guaranteed: a file that OpenAt creates (O_CREAT|O_EXCL) holds no
// byte written through 0, 1 or 2; other writable descriptors of ours are
// kept off 0-2 as far as a process allows. The reserves of the threads of
// one library share their placeholders, so the end of one never frees a
// number another is relying on; a read-only descriptor that lands on 0-2
// for an instant (it takes no write, and we read only at offsets of our
// own) gives its number back as a placeholder while any reserve lives. What
// no reserve can see is a number freed by an open that fails, or by a
// thread of the caller that closes one of 0-2 itself: a new file that lands
// there is removed, with whatever reached it, and made afresh.
#pragma once

#include <sys/types.h>

#include "support/unique_fd.h"

namespace vakoplatform {

// While it lives, each of the descriptors 0-2 that was closed holds a
// placeholder: an O_PATH descriptor of "/", on which read and write fail with
// EBADF as on a closed one. A descriptor made meanwhile (open, pipe2, socket)
// then lands at 3 or above. The placeholders are shared by every reserve of
// this library that lives at the same time and closed when the last ends,
// errno kept; a child of fork() starts with none. The one look at 0-2 is
// made by the first of them. A thread that dup2()s onto one of 0-2 while a
// reserve lives loses that descriptor when the last reserve ends.
class StdioReserve {
 public:
  StdioReserve() noexcept;
  ~StdioReserve();
  StdioReserve(const StdioReserve&) = delete;
  StdioReserve& operator=(const StdioReserve&) = delete;
};

// `fd` itself when it is -1 or 3 and above; otherwise a close-on-exec
// duplicate of it at 3 or above (F_DUPFD_CLOEXEC), and `fd` given up: kept
// as a placeholder while a reserve lives, closed otherwise. -1, errno set,
// when no duplicate can be made; `fd` is given up then too.
int MoveAboveStdio(int fd) noexcept;

// MoveAboveStdio for a process with one thread, such as a child of fork():
// `fd` is simply closed. Async-signal-safe.
int MoveAboveStdioAlone(int fd) noexcept;

// The one way the stand-ins open files: openat(dirFd, name, flags |
// O_CLOEXEC, mode), retried when interrupted, and moved above the standard
// streams, so the result is never 0, 1 or 2. A descriptor that can take a
// write is opened under a StdioReserve, and a file it creates exclusively
// that lands on 0-2 anyway is removed and created again; one that cannot
// take a write (read-only, O_PATH) is opened at once and moved should it
// land on 0-2. Holds nothing on failure, errno then the open's.
UniqueFd OpenAt(int dirFd, const char* name, int flags, mode_t mode = 0) noexcept;

}  // namespace vakoplatform
