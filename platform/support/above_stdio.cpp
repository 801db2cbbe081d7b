// Descriptors of the stand-ins above the standard streams.
#include "support/above_stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "support/retry.h"

namespace vakoplatform {
namespace {

constexpr int kFirstFree = 3;  // after standard input, output and error

// The reserves' shared state. A plain mutex, statically initialised, so that
// a child of fork() can be given a fresh one.
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t gForkHandler = PTHREAD_ONCE_INIT;
int gUsers = 0;  // reserves alive
int gHeld[3];    // placeholders, gCount of them
int gCount = 0;

// The child of fork() has only the thread that forked, which was in no
// reserve: the others' placeholders are copies it must not keep.
void ForgetReservesInChild() {
  for (int i = 0; i < gCount; ++i) {
    ::close(gHeld[i]);
  }
  gCount = 0;
  gUsers = 0;
  gMutex = PTHREAD_MUTEX_INITIALIZER;
}

void RegisterForkHandler() {
  static_cast<void>(pthread_atfork(nullptr, nullptr, ForgetReservesInChild));
}

class Locked {
 public:
  Locked() noexcept {
    static_cast<void>(pthread_once(&gForkHandler, RegisterForkHandler));
    static_cast<void>(pthread_mutex_lock(&gMutex));
  }
  ~Locked() { static_cast<void>(pthread_mutex_unlock(&gMutex)); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

int OpenPlaceholder() noexcept {
  return RetryOnEintr([] { return ::open("/", O_PATH | O_CLOEXEC); });
}

// Takes every free number of 0-2 with a placeholder. Under gMutex.
void PlacePlaceholders() noexcept {
  pollfd look[kFirstFree] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (RetryOnEintr([&] { return ::poll(look, kFirstFree, 0); }) < 0) {
    return;
  }
  bool anyFree = false;
  for (const pollfd& p : look) {
    anyFree = anyFree || (p.revents & POLLNVAL) != 0;
  }
  // Each placeholder takes the lowest free number; the first at 3 or above
  // says none is left.
  while (anyFree && gCount < kFirstFree) {
    const int placeholder = OpenPlaceholder();
    if (placeholder < 0) {
      return;
    }
    if (placeholder >= kFirstFree) {
      ::close(placeholder);
      return;
    }
    gHeld[gCount++] = placeholder;
  }
}

// Gives up our descriptor `fd` of 0-2. Under gMutex: while a reserve lives
// the number must stay taken, so a placeholder replaces the file there in
// one step (dup2); otherwise it is closed.
void GiveUpLow(int fd) noexcept {
  if (gUsers == 0) {
    ::close(fd);
    return;
  }
  for (;;) {
    const int placeholder = OpenPlaceholder();
    if (placeholder < 0) {
      ::close(fd);
      return;
    }
    if (placeholder < kFirstFree) {
      gHeld[gCount++] = placeholder;  // a number that was free: keep it too
      continue;
    }
    static_cast<void>(::dup2(placeholder, fd));
    ::close(placeholder);
    gHeld[gCount++] = fd;
    return;
  }
}

bool CreatesExclusively(int flags) { return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL); }

// Whether a descriptor opened with `flags` can take a write.
bool Writable(int flags) { return (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY; }

}  // namespace

StdioReserve::StdioReserve() noexcept {
  const Locked lock;
  if (gUsers++ == 0) {
    PlacePlaceholders();
  }
}

StdioReserve::~StdioReserve() {
  const int saved = errno;
  {
    const Locked lock;
    if (--gUsers == 0) {
      for (int i = 0; i < gCount; ++i) {
        ::close(gHeld[i]);
      }
      gCount = 0;
    }
  }
  errno = saved;
}

int MoveAboveStdio(int fd) noexcept {
  if (fd < 0 || fd >= kFirstFree) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
  const int error = errno;
  {
    const Locked lock;
    GiveUpLow(fd);
  }
  errno = error;
  return moved;
}

int MoveAboveStdioAlone(int fd) noexcept {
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
  const auto open = [&] { return ::openat(dirFd, name, flags | O_CLOEXEC, mode); };
  if (!Writable(flags)) {
    return UniqueFd(MoveAboveStdio(RetryOnEintr(open)));
  }
  const StdioReserve reserve;
  // A number of 0-2 can still be free for an instant under the reserve: an
  // open of another thread that fails frees the number it took, and no
  // reserve hears of it. A file this call creates that lands there is
  // given up (its number then stays taken while the reserve lives) and
  // removed with whatever a neighbour wrote into it meanwhile, and made
  // afresh; each round fills one such number, so a few rounds suffice.
  for (int round = 0;; ++round) {
    const int fd = RetryOnEintr(open);
    if (fd < 0 || fd >= kFirstFree || !CreatesExclusively(flags) || round > kFirstFree) {
      return UniqueFd(MoveAboveStdio(fd));
    }
    {
      const Locked lock;
      GiveUpLow(fd);
    }
    static_cast<void>(::unlinkat(dirFd, name, 0));
  }
}

}  // namespace vakoplatform
